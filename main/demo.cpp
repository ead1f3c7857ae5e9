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
#include "main/sound_failure.h"
#include "parts/part_sequence.h"
#include "sound/sound.h"

namespace {

SoundModule* music_module = nullptr;
std::uint32_t refresh_rate = 0; // thousandths of a hertz

constexpr char refresh_warning[] =
    "Warning! Unable to synchronize to display refresh!\n"
    "This can lead to problems in music output and flickering.\n"
    "This usually happens only when running under Windows 95 - please consider\n"
    "running DOS programs in DOS instead.\n"
    "Press Esc to quit or any other key to continue\n";

constexpr char closing_message[] = "Vilkoja elite production 1998 - me teimme sen taas :)\n\r";

void run_part_sequence()
{
    for (const PartRow& part : part_sequence) {
        part.entry(part.variant);
    }
}

void keyboard_remove_at_exit()
{
    keyboard_remove();
}

} // namespace

int demo_main()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    sound_startup();
    if (sound_setup_dialog() == 0) {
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
        refresh_rate = 70000;
    }

    std::puts("Initializing MIDAS Digital Audio System");
    if (sound_init() == 0) {
        fatal_sound_error();
    }
    std::puts("Loading music");
    music_module = sound_load_module("ppp.s3m");
    if (music_module == nullptr) {
        fatal_sound_error();
    }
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
    std::atexit(keyboard_remove_at_exit);

    run_part_sequence();

    wait_any_key();
    keyboard_remove();
    if (sound_stop_module(music_playback) == 0 || sound_free_module(music_module) == 0 ||
        sound_remove_timer_callbacks() == 0 || sound_close() == 0) {
        fatal_sound_error();
    }
    set_text_mode(3);
    console_write(closing_message, std::strlen(closing_message));
    return 0;
}
