// parts/water.cpp: ripples on a wave grid, lit by their slope; drops fall on the beat and on space.
// Heights are 32-bit sums that may wrap: they are added as unsigned and read back as signed, so a
// wrap gives the two's-complement result instead of undefined behaviour.

#include "parts/water.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "main/buffers.h"
#include "main/frame_clock.h"
#include "main/keyboard.h"
#include "main/random.h"
#include "main/wrapping.h"
#include "parts/part_sequence.h"
#include "parts/parts.h"

namespace {

constexpr SongPoint water_end = part_named("water").end;
constexpr std::uint32_t no_row_dropped = 0xFFFFFFFF; // no pattern row has this number
constexpr int grid_stride = wave_grid_columns;

void drop_at_random(WaveGrid& current, const DropShape& shape)
{
    // Two statements, so the column's number is drawn before the row's.
    const std::int32_t column_random = demo_random();
    const std::int32_t row_random = demo_random();
    add_drop(current, shape, column_random, row_random);
}

} // namespace

void compute_drop_shape(DropShape& shape)
{
    for (int i = -8; i < 8; ++i) {
        for (int j = -8; j < 8; ++j) {
            const auto distance = static_cast<float>(std::sqrt(static_cast<double>(i * i + j * j)));
            std::int32_t height = 0;
            if (distance < 8.0f) {
                // 1 - cos lies in 0..2, so the height is at most 2^25 and fits before truncation.
                height = static_cast<std::int32_t>(
                    (1.0 - std::cos(static_cast<double>(distance) * 3.141592654 * 2.0 * 0.125)) *
                    256.0 * 256.0 * 64.0 * 4.0);
            }
            shape[static_cast<std::size_t>((j + 8) * 16 + (i + 8))] = height;
        }
    }
}

void step_water(WaveGrid*& current, WaveGrid*& previous)
{
    const WaveGrid& now = *current;
    WaveGrid& next = *previous; // holds the state before `now` until it is overwritten here
    for (int row = 1; row < wave_grid_rows - 1; ++row) {
        for (int column = 1; column < wave_grid_columns - 1; ++column) {
            const auto k = static_cast<std::size_t>(row * grid_stride + column);
            const std::int32_t neighbours =
                wrapping_add(wrapping_add(now[k - 1], now[k + 1]),
                             wrapping_add(now[k - grid_stride], now[k + grid_stride]));
            const std::int32_t t = wrapping_sub(neighbours >> 1, next[k]);
            next[k] = wrapping_sub(t, t >> 5); // damping by 1/32, rounding toward minus infinity
        }
    }
    std::swap(current, previous);
}

void water_to_intensity(const WaveGrid& current, IntensityMap& map)
{
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            const auto k = static_cast<std::size_t>((y + 1) * grid_stride + (x + 1));
            const std::int32_t down = wrapping_sub(current[k + 2 * grid_stride], current[k]) >> 16;
            const std::int32_t right = wrapping_sub(current[k + 2], current[k]) >> 16;
            map[static_cast<std::size_t>(y * screen_columns + x)] =
                static_cast<std::uint8_t>(std::clamp(down + right + 128, 0, 255));
        }
    }
}

void add_drop(WaveGrid& current, const DropShape& shape, std::int32_t column_random,
              std::int32_t row_random)
{
    // demo_random gives 0..32767, so both are non-negative and the patch stays inside rows 4..49,
    // columns 4..79.
    const std::int32_t top = row_random % 31 + 4;
    const std::int32_t left = column_random % 61 + 4;
    for (int a = 0; a < 16; ++a) {
        for (int b = 0; b < 16; ++b) {
            auto& height = current[static_cast<std::size_t>((top + a) * grid_stride + left + b)];
            height = wrapping_add(height, shape[static_cast<std::size_t>(a * 16 + b)]);
        }
    }
}

DropTriggers start_drop_triggers(bool space_held)
{
    return {space_held, no_row_dropped};
}

bool drop_is_due(DropTriggers& triggers, bool space_held, std::uint32_t row)
{
    const bool new_press = space_held && !triggers.space_was_held;
    const bool new_beat = row % 8 == 0 && row != triggers.last_drop_row;
    const bool due = new_press || new_beat;
    if (due) {
        // A press on a beat row takes that row's beat drop too.
        triggers.space_was_held = true;
        triggers.last_drop_row = row;
    }
    if (!space_held) {
        triggers.space_was_held = false;
    }
    return due;
}

void run_water()
{
    auto grids = allocate_buffer<std::array<WaveGrid, 2>>("the water grids");
    auto shape = allocate_buffer<DropShape>("the water drop");
    auto map = allocate_buffer<IntensityMap>("the water picture");
    WaveGrid* current = &(*grids)[0];
    WaveGrid* previous = &(*grids)[1];

    compute_drop_shape(*shape);
    current->fill(0);
    previous->fill(0);
    DropTriggers drop_triggers = start_drop_triggers(key_held(key_space));
    part_state = 1;
    set_text_mode(3);
    load_8x8_font(1);

    // last_ticks before the Esc wait: the time spent waiting is caught up in the first frame.
    last_ticks = frame_ticks.load();
    wait_while_esc_held();

    while (part_state != 2 && !song_reached(water_end, song_position, song_row)) {
        take_frame_ticks();
        while (pending_ticks >= 0) {
            step_water(current, previous);
            if (key_held(key_esc) && part_state != 2) {
                part_state = 2; // the frame still completes; the loop test ends the part
            }
            poll_play_status();
            if (drop_is_due(drop_triggers, key_held(key_space), song_row)) {
                drop_at_random(*current, *shape);
            }
            --pending_ticks;
        }
        water_to_intensity(*current, *map);
        wait_next_tick();
        show_through_ramp(map->data(), water_ramp.data(), 3);
    }
}
