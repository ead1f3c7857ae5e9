#pragma once
// parts/parts.h: the entry points of the visual parts, in the order of the sequence. Each sets
// itself up, runs its frame loop until the music or Esc ends it, frees what it took and returns.

#include <cstdint>

void run_intro();
void run_wobble();
void run_water();
void run_tunnel(std::uint16_t variant);
void run_landscape();
void run_fire_credits();
// Every part's program-wide state as before its first run, for a run that starts again in the
// process (the tables a part builds at its start are cleared too: nothing of the last run shows).
void reset_parts();

#include <cstddef>

#include "display/text_screen.h"

// Writes 4000 intensities straight into the visible page as cells of `ramp`, entry = value >> shift
// (3 for a 32-entry ramp, 2 for a 64-entry one).
void show_through_ramp(const std::uint8_t* intensities, const TextCell* ramp, int shift);
