// parts/fire.cpp: the closing fire. Heat rises from a random row below the screen and fades as it
// climbs; the credits are pressed in at full heat, a tile per 16 rows of music, and burn away.
// The pass runs in place, so heat spreads further to the left of a hot area than to its right.

#include "parts/fire.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "display/data_files.h"
#include "display/text_screen.h"
#include "main/buffers.h"
#include "main/frame_clock.h"
#include "main/keyboard.h"
#include "main/random.h"
#include "parts/part_sequence.h"
#include "parts/parts.h"

namespace {

constexpr std::size_t field_columns = 80;
constexpr std::size_t field_size_bytes = 4800; // 60 rows; row 0 and rows 56..59 stay 0
constexpr std::size_t first_burning_row = 1;
constexpr std::size_t last_burning_row = 55;
constexpr std::size_t heat_source_row = 52;

constexpr std::int32_t credits_width = 320;
constexpr std::int32_t credits_height = 200;
constexpr std::size_t credits_size_bytes = 64000;
constexpr std::size_t tile_columns = 80;
constexpr std::size_t tile_rows = 50;
constexpr std::uint32_t tile_count = 16;
constexpr std::uint8_t pressed_heat = 255;

constexpr SongPoint fire_end = part_named("fire").end;

// Indexed by heat / 4. Everything up to heat 131 is a blank, so it shows black whatever its
// foreground; entry 63 (heat 252..255) is the blue of the pressed-in credits, not more white.
constexpr ShadeRamp<64> fire_ramp{{
    {32, 0x04},  {32, 0x04},  {32, 0x04},  {32, 0x04},  {32, 0x04},  {32, 0x04},  // 0..5
    {32, 0x06},  {32, 0x06},  {32, 0x06},  {32, 0x06},  {32, 0x06},               // 6..10
    {32, 0x0E},  {32, 0x0E},  {32, 0x0E},  {32, 0x0E},  {32, 0x0E},  {32, 0x0E},  // 11..16
    {32, 0x0E},  {32, 0x0E},  {32, 0x0E},  {32, 0x0E},  {32, 0x0E},  {32, 0x0E},  // 17..22
    {32, 0x0E},  {32, 0x0E},                                                      // 23..24
    {32, 0x0F},  {32, 0x0F},  {32, 0x0F},  {32, 0x0F},  {32, 0x0F},  {32, 0x0F},  // 25..30
    {32, 0x0F},  {32, 0x04},                                                      // 31..32
    {176, 0x04}, {176, 0x04}, {177, 0x04}, {177, 0x04}, {178, 0x04},              // red on black
    {32, 0x46},  {176, 0x46}, {177, 0x46}, {177, 0x46}, {178, 0x46},              // 6 on red
    {32, 0x6E},  {176, 0x6E}, {176, 0x6E}, {177, 0x6E}, {177, 0x6E}, {178, 0x6E}, // yellow on 6
    {219, 0x6E}, {219, 0x7E},                                                     // yellow
    {178, 0x7E}, {178, 0x7E}, {177, 0x7E}, {177, 0x7E}, {176, 0x7E}, {32, 0x7E},  // to grey
    {176, 0x7F}, {177, 0x7F}, {177, 0x7F}, {178, 0x7F}, {178, 0x7F}, {219, 0x7F}, // to white
    {177, 0x19},                                                                  // pressed in
}};

} // namespace

// One pass over rows 1..55. L has already been replaced in this pass, R and D not yet; at the row
// ends L and R are the neighbouring rows' last and first bytes. The largest result is 254.
void fire_step(std::span<std::uint8_t, 4800> fire_field)
{
    // The left neighbour is the cell just written: carried in a register, not read back from
    // the store, which would add the store's round trip to every cell's chain.
    constexpr std::size_t first = first_burning_row * field_columns;
    int left = fire_field[first - 1];
    for (std::size_t index = first; index < (last_burning_row + 1) * field_columns; ++index) {
        const int sum = left + fire_field[index + 1] + 2 * fire_field[index + field_columns];
        left = std::max(sum - 3, 0) / 4;
        fire_field[index] = static_cast<std::uint8_t>(left);
    }
}

// The row below the screen that every step fills with fresh heat 128..255.
void feed_fire(std::span<std::uint8_t, 4800> fire_field)
{
    for (std::size_t column = 0; column < field_columns; ++column) {
        fire_field[heat_source_row * field_columns + column] =
            static_cast<std::uint8_t>(demo_random() % 128 + 128);
    }
}

// Tile 4 x (position - start_position) + row / 16, pressed only during the first 8 rows of its 16.
// The picture has 16 tiles; a position before the start or too far past it presses nothing, so
// after an early start the credits are shown once and the fire burns on alone.
void press_credits_tile(std::span<std::uint8_t, 4800> fire_field,
                        std::span<const std::uint8_t, 64000> credits_picture,
                        std::uint32_t start_position, std::uint32_t position, std::uint32_t row)
{
    if (row % 16 >= 8 || position < start_position) {
        return;
    }
    const std::uint32_t orders = position - start_position;
    if (orders >= tile_count / 4) {
        return; // tested first, so 4 x orders cannot wrap back into the picture
    }
    const std::uint32_t tile = 4 * orders + row / 16;
    if (tile >= tile_count) {
        return;
    }
    const std::size_t left = tile_columns * (tile % 4);
    const std::size_t top = tile_rows * (tile / 4);
    for (std::size_t y = 0; y < tile_rows; ++y) {
        const std::size_t picture_row = (top + y) * static_cast<std::size_t>(credits_width);
        for (std::size_t x = 0; x < tile_columns; ++x) {
            if (credits_picture[picture_row + left + x] != 0) {
                fire_field[(y + 1) * field_columns + x] = pressed_heat;
            }
        }
    }
}

// Field rows 1..50 become the 50 screen rows.
void show_fire(std::span<const std::uint8_t, 4800> fire_field)
{
    show_through_ramp(fire_field.data() + field_columns, fire_ramp.data(), 2);
}

void run_fire_credits()
{
    // Both come zeroed, so the fire starts cold at every entry.
    auto fire_field = allocate_buffer<std::array<std::uint8_t, field_size_bytes>>("the fire");
    auto credits_picture =
        allocate_buffer<std::array<std::uint8_t, credits_size_bytes>>("the credits picture");
    load_pcx_pixels("cregre.pcx", *credits_picture, credits_width, credits_height);
    part_state = 1;
    set_text_mode(3);
    load_8x8_font(1);
    last_ticks = frame_ticks.load();
    poll_play_status();
    const std::uint32_t start_position = song_position;
    wait_while_esc_held();

    while (part_state != 2 && !song_reached(fire_end, song_position, song_row)) {
        take_frame_ticks();
        while (pending_ticks >= 0) {
            fire_step(*fire_field);
            poll_play_status();
            if (key_held(key_esc) && part_state != 2) {
                part_state = 2; // the frame still completes; the loop's test ends the part
            }
            feed_fire(*fire_field);
            press_credits_tile(*fire_field, *credits_picture, start_position, song_position,
                               song_row);
            --pending_ticks;
        }
        wait_next_tick();
        show_fire(*fire_field);
    }
}
