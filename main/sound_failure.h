#pragma once
// main/sound_failure.h: the one way out for every failure of the sound system, for the sequence and
// the parts alike.

// Mode 3, "MIDAS error: <message>\n", close the sound system, exit status 255.
[[noreturn]] void fatal_sound_error();
