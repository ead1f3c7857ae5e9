// main/random.cpp: the program-wide random numbers, the same sequence on every run.

#include "main/random.h"

namespace {
std::uint32_t random_state = 1; // never reseeded: the water's drops and the fire's heat share it
}

std::int32_t demo_random()
{
    random_state = random_state * 1103515245u + 12345u;
    return static_cast<std::int32_t>((random_state >> 16) & 0x7FFF);
}

void demo_random_reset()
{
    random_state = 1;
}
