// main/demo.cpp: the program's control flow, from the sound setup to the closing message.
// Failures are not passed up: the sound system's end the process in fatal_sound_error, the parts'
// own end it where they happen.

#include "main/demo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/text_screen.h"
#include "main/frame_clock.h"
#include "main/keyboard.h"
#include "main/machine_services.h"
#include "main/random.h"
#include "main/sound_failure.h"
#include "parts/part_sequence.h"
#include "sound/sound.h"

namespace {

// Null until a load succeeds. demo_reset only clears the pointer, as the sound system has freed
// the module by then.
SoundModule* music_module = nullptr;
// Set once in demo_setup and left alone by demo_reset, so a run that starts again has its rate
// without the setup screens.
std::uint32_t refresh_rate = 0; // thousandths of a hertz

constexpr char refresh_warning[] =
    "Warning! Unable to synchronize to display refresh!\n"
    "This can lead to problems in music output and flickering.\n"
    "This usually happens only when running under Windows 95 - please consider\n"
    "running DOS programs in DOS instead.\n"
    "Press Esc to quit or any other key to continue\n";

// Ends in \n\r because console_write translates no line ends: the carriage return has to be in the
// bytes.
constexpr char closing_message[] = "Vilkoja elite production 1998 - me teimme sen taas :)\n\r";

void run_part_sequence()
{
    for (std::size_t index = 0; index < part_sequence.size(); ++index) {
        machine_mark_part(index);
        part_sequence[index].entry(part_sequence[index].variant);
    }
    machine_mark_part(part_sequence.size()); // the closing
}

// Not cleared by demo_reset: std::atexit keeps every registration, so each further run would add
// another call.
bool keyboard_remove_registered = false;
// A run that starts again (a seek back, the next loop) says nothing of the loading again.
bool started_before = false;

// Does nothing after a normal closing, where keyboard_remove has already run; it matters when the
// process exits in the middle of a part.
void keyboard_remove_at_exit()
{
    keyboard_remove();
}

} // namespace

int demo_main()
{
    const int status = demo_setup();
    return status >= 0 ? status : demo_run_after_setup();
}

int demo_setup()
{
    // Unbuffered, so this text keeps its order with console_write, which bypasses the buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    sound_startup();
    if (sound_setup_dialog() == 0) {
        // A 0 from the dialog means either that the user quit or that it failed; only the last
        // error tells them apart.
        if (sound_last_error() == sound_ok) {
            std::fputs("User exit!\n", stdout);
            return 1;
        }
        fatal_sound_error();
    }
    set_text_mode(3);

    refresh_rate = sound_refresh_rate();
    if (refresh_rate == 0) {
        std::fputs(refresh_warning, stdout);
        if (console_read_key() == 27) {
            return 0;
        }
        // 70 Hz in thousandths, assumed when no rate could be measured.
        refresh_rate = 70000;
    }
    return -1;
}

int demo_run_after_setup()
{
    if (!started_before) {
        std::puts("Initializing MIDAS Digital Audio System");
    }
    if (sound_init() == 0) {
        fatal_sound_error();
    }
    if (!started_before) {
        std::puts("Loading music");
    }
    started_before = true;
    music_module = sound_load_module("ppp.s3m");
    if (music_module == nullptr) {
        fatal_sound_error();
    }
    // Has to come before the parts: their waits end only when on_refresh_tick raises frame_ticks.
    if (sound_set_timer_callbacks(refresh_rate, 1, on_refresh_tick, nullptr, nullptr) == 0) {
        fatal_sound_error();
    }
    music_playback = sound_play_module(music_module, 1);
    if (music_playback == 0) {
        fatal_sound_error();
    }
    sound_set_amplification(800);
    set_text_mode(3);

    keyboard_install();
    enable_forced_exit();
    if (!keyboard_remove_registered) {
        keyboard_remove_registered = true;
        std::atexit(keyboard_remove_at_exit);
    }

    run_part_sequence();

    // Before keyboard_remove, since without the handler wait_any_key would read from the console
    // instead.
    wait_any_key();
    keyboard_remove();
    // The || chain runs left to right and stops at the first failure: playback ends before its
    // module is freed, and the system closes last.
    if (sound_stop_module(music_playback) == 0 || sound_free_module(music_module) == 0 ||
        sound_remove_timer_callbacks() == 0 || sound_close() == 0) {
        fatal_sound_error();
    }
    set_text_mode(3);
    console_write(closing_message, std::strlen(closing_message));
    return 0;
}

void demo_reset()
{
    keyboard_reset();
    sound_restart();
    music_module = nullptr; // freed with the sound system's playing module
    music_playback = 0;
    // Zeroed after sound_restart has dropped the timer, and together with last_ticks: a leftover
    // last_ticks of 5000 against a reading of 1 would give -4999 pending steps.
    frame_ticks.store(0);
    last_ticks = 0;
    pending_ticks = 0;
    song_position = 0;
    song_row = 0;
    part_state = 0;
    demo_random_reset();
    reset_parts();
}
