#pragma once
// parts/water.h: the water ripples: a damped integer wave equation on an 85x55 grid of 16.16
// heights, lit by its slope. The grid's one-cell border is never written, so neighbour reads need
// no bounds tests.

#include <array>
#include <cstdint>

#include "display/text_screen.h"

inline constexpr int wave_grid_columns = 85;
inline constexpr int wave_grid_rows = 55;
using WaveGrid = std::array<std::int32_t, 4675>; // row * 85 + column
static_assert(std::tuple_size_v<WaveGrid> == wave_grid_columns * wave_grid_rows);

using DropShape = std::array<std::int32_t, 256>; // row * 16 + column

// Black through blue and cyan to white, indexed by intensity / 8.
inline constexpr ShadeRamp<32> water_ramp{{
    {32, 0x01},  {176, 0x01}, {176, 0x01}, {177, 0x01}, {177, 0x01}, {178, 0x01}, // blue on black
    {32, 0x13},  {176, 0x13}, {177, 0x13}, {177, 0x13}, {178, 0x13},              // cyan on blue
    {32, 0x39},  {176, 0x39}, {176, 0x39}, {177, 0x39}, {177, 0x39}, {178, 0x39}, // on cyan
    {219, 0x79}, {219, 0x79}, {178, 0x79}, {178, 0x79}, {177, 0x79}, {177, 0x79}, // light blue
    {176, 0x79}, {32, 0x79},                                                      // to grey
    {176, 0x7F}, {177, 0x7F}, {177, 0x7F}, {178, 0x7F}, {178, 0x7F}, {219, 0x7F}, // to white
    {219, 0x7F},
}};

// A ring: 0 at the centre, 512.0 at distance 4, 0 again from distance 8 on.
void compute_drop_shape(DropShape& shape);

// One wave step: the new state is written over `previous`, then the two exchange roles.
void step_water(WaveGrid*& current, WaveGrid*& previous);

// The slope over two cells down and two to the right, plus 128, clamped to 0..255.
void water_to_intensity(const WaveGrid& current, IntensityMap& map);

// What decides a drop: whether space was held at the previous step, and the row of the last drop.
struct DropTriggers {
    bool space_was_held;
    std::uint32_t last_drop_row;
};

// The triggers at the part's start. Space already held then is no new press, so it drops nothing
// until released and pressed again; no row counts as dropped, so the first row on the beat drops.
DropTriggers start_drop_triggers(bool space_held);

// One simulation step's decision, after its poll: true for a new press of space, or for a row that
// is a multiple of 8 and has not dropped yet; at most one drop either way.
bool drop_is_due(DropTriggers& triggers, bool space_held, std::uint32_t row);

// Adds the drop shape with its top-left corner at grid row row_random % 31 + 4 and column
// column_random % 61 + 4; the two are the part's two draws from demo_random, column first.
void add_drop(WaveGrid& current, const DropShape& shape, std::int32_t column_random,
              std::int32_t row_random);
