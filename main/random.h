#pragma once
// main/random.h: the program-wide random numbers: one 32-bit state that starts at 1 and is never
// reseeded, shared by the water and the fire, so drop positions depend on how many numbers were
// drawn before.

#include <cstdint>

// state = state * 1103515245 + 12345 (mod 2^32); returns (state >> 16) & 0x7FFF.
std::int32_t demo_random();
// Back to the state of a new run (1), for a run that starts again in the process.
void demo_random_reset();
