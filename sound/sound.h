#pragma once
// sound/sound.h: the sound system: module loading and looping playback, play status, amplification
// and the refresh timer. Every operation returns non-zero on success and 0 (or null) on failure,
// with the reason in sound_last_error. Plain types only: nothing of the player library shows here.

#include <cstdint>

struct SoundModule; // a loaded module; owned by the sound system until sound_free_module

struct PlayStatus {
    std::uint32_t position; // index into the order list, from 0
    std::uint32_t pattern;  // pattern playing at that position
    std::uint32_t row;      // 0..63
};

using TimerCallback = void (*)();

// Error codes of sound_last_error; 0 is no error.
enum SoundError : int {
    sound_ok = 0,
    sound_error_not_started = 1,
    sound_error_no_file = 2,
    sound_error_read = 3,
    sound_error_bad_module = 4,
    sound_error_truncated_module = 5,
    sound_error_no_memory = 6,
    sound_error_bad_handle = 7,
    sound_error_timer = 8,
    sound_error_state = 9,
    sound_error_setup = 10,
    sound_error_player = 11,
};

int sound_startup();
int sound_setup_dialog();           // 0 with last error 0: the user left with Esc
std::uint32_t sound_refresh_rate(); // thousandths of a hertz; 0 if it cannot be synchronised to
int sound_init();
SoundModule* sound_load_module(const char* file_name);
int sound_set_timer_callbacks(std::uint32_t rate_mhz, int synchronise, TimerCallback before_retrace,
                              TimerCallback at_retrace, TimerCallback in_retrace);
std::uint32_t sound_play_module(SoundModule* module, int loop); // playback handle, 0 on failure
int sound_set_amplification(std::uint32_t per_cent);
int sound_play_status(std::uint32_t playback, PlayStatus* status);
int sound_stop_module(std::uint32_t playback);
int sound_free_module(SoundModule* module);
int sound_remove_timer_callbacks();
int sound_close();
// For a run that starts again in the process (a seek back, the next loop): the playing module is
// freed and the timer removed; the audio output stays open, held by the machine, and the run
// loads and plays the module again.
int sound_restart();
int sound_last_error();
const char* sound_error_message(int code);
