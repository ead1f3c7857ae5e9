#pragma once
// The program's control flow: start-up, the part sequence, shut-down, and the one way out for every
// failure of the sound system.

#include <cstdint>

extern std::uint32_t music_playback; // the running playback, read by poll_play_status

// The whole run; returns the exit status, with which the process then ends through std::exit.
int demo_main();

// Mode 3, "MIDAS error: <message>\n", close the sound system, exit status 255.
[[noreturn]] void fatal_sound_error();
