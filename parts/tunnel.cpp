// parts/tunnel.cpp: the tunnel, run three times at three scales. The geometry is all in the data
// file; per cell there are only table reads. A missing table file ends the program as a failure.

#include "parts/tunnel.h"

#include <cstdio>

#include "display/data_files.h"
#include "main/buffers.h"
#include "main/frame_clock.h"
#include "main/keyboard.h"
#include "main/machine_services.h"
#include "main/wrapping.h"
#include "parts/part_sequence.h"
#include "parts/parts.h"

namespace {

std::int32_t tunnel_time = 0; // only its low 8 bits reach the picture

// Each variant's end, from its row of the part sequence: the row "tunnel-N" runs variant N.
constexpr std::array<SongPoint, tunnel_variants.size()> tunnel_ends{
    part_named("tunnel-0").end, part_named("tunnel-1").end, part_named("tunnel-2").end};
static_assert(part_named("tunnel-0").variant == 0 && part_named("tunnel-1").variant == 1 &&
              part_named("tunnel-2").variant == 2);

// Attribute colours 0..15 show registers 0-5, 20, 7 and 56-63: 16 even grey steps, with register 63
// left at the white that setting the mode gave it.
void set_grey_palette()
{
    for (std::uint8_t index = 0; index <= 6; ++index) {
        const auto grey = static_cast<std::uint8_t>(4 * index);
        set_dac_entry(index, grey, grey, grey);
    }
    set_dac_entry(7, 32, 32, 32);
    set_dac_entry(20, 28, 28, 28);
    set_dac_entry(56, 36, 36, 36);
    for (std::uint8_t index = 57; index <= 62; ++index) {
        const auto grey = static_cast<std::uint8_t>(40 + 4 * (index - 57));
        set_dac_entry(index, grey, grey, grey);
    }
}

} // namespace

void reset_tunnel()
{
    tunnel_time = 0;
}

void read_tunnel_tables(TunnelTable& column_table, TunnelTable& row_table)
{
    const int handle = open_data_file("tunnel02.raw");
    if (handle < 0) {
        // A missing file is a failure: the message, then status 1, not the 0 of a complete run.
        std::fputs("DATA FILE NOT FOUND!!!", stdout);
        machine_exit(1);
    }
    // A short file leaves the rest of the tables at 0; every entry a variant samples lies there.
    read_data_file(handle, column_table.data(), tunnel_table_block_bytes);
    read_data_file(handle, row_table.data(), tunnel_table_block_bytes);
    close_data_file(handle);
}

void draw_tunnel_frame(TextScreen& screen, const TunnelTexture& texture,
                       const TunnelTable& column_table, const TunnelTable& row_table,
                       std::uint16_t time, const TunnelVariant& variant)
{
    for (int i = 0; i < screen_rows; ++i) {
        const int row_start =
            ((i * variant.step + variant.row_offset) * tunnel_table_width) & 0xFFFF;
        for (int j = 0; j < screen_columns; ++j) {
            const auto p =
                static_cast<std::size_t>(row_start + j * variant.step + variant.column_offset);
            const std::uint8_t u = column_table[p];
            const auto v = static_cast<std::uint8_t>(row_table[p] + time);
            const std::uint8_t t = texture[static_cast<std::size_t>(v * 256 + u)];
            screen[static_cast<std::size_t>(i * screen_columns + j)] = {
                full_block, static_cast<std::uint8_t>(t >> 4)};
        }
    }
}

void run_tunnel(std::uint16_t variant_number)
{
    set_text_mode(3);
    load_8x8_font(0);
    set_grey_palette();

    // Zeroed, which also clears the frame and the tables before the file fills them.
    auto screen = allocate_buffer<TextScreen>("the tunnel screen");
    auto texture = allocate_buffer<TunnelTexture>("the tunnel texture");
    auto column_table = allocate_buffer<TunnelTable>("the tunnel column table");
    auto row_table = allocate_buffer<TunnelTable>("the tunnel row table");
    load_pcx_pixels("varit1.pcx", *texture, 256, 256);
    read_tunnel_tables(*column_table, *row_table);
    const TunnelVariant& variant = tunnel_variants[variant_number];
    const SongPoint end = tunnel_ends[variant_number];
    tunnel_time = 100;

    // Esc first, so an Esc that ended the previous part is not counted as catch-up time.
    wait_while_esc_held();
    last_ticks = frame_ticks.load();

    while (!key_held(key_esc) && !song_reached(end, song_position, song_row)) {
        take_frame_ticks();
        while (pending_ticks >= 0) {
            tunnel_time = wrapping_add(tunnel_time, 1);
            --pending_ticks;
        }
        draw_tunnel_frame(*screen, *texture, *column_table, *row_table,
                          static_cast<std::uint16_t>(tunnel_time), variant);
        poll_play_status();
        wait_next_tick();
        show_screen(*screen);
    }
    // One press ends one variant: it is waited out before the clean-up clears the page.
    wait_while_esc_held();

    screen.reset();
    texture.reset();
    column_table.reset();
    row_table.reset();
    load_8x8_font(0);
    clear_visible_page();
}
