#pragma once
// parts/tunnel.h: the tunnel: a texture streaming through a tube whose geometry comes from two
// precomputed tables of tunnel02.raw, sampled at one of three scales. Drawn in 16 grey levels.

#include <array>
#include <cstdint>

#include "display/text_screen.h"

// How a variant samples the 320-wide tables: screen cell (i, j) reads table position
// (j * step + column_offset, i * step + row_offset). Where each ends is its row of the part
// sequence (parts/part_sequence.h).
struct TunnelVariant {
    int step;
    int column_offset;
    int row_offset;
};

inline constexpr std::array<TunnelVariant, 3> tunnel_variants{{
    {1, 120, 75}, // the central 80x50 positions, one to one
    {2, 80, 50},  // the central 160x100 at every second position
    {4, 1, 0},    // nearly the whole 320x200 view at every fourth
}};

inline constexpr int tunnel_table_width = 320;
inline constexpr std::size_t tunnel_table_block_bytes = 65535; // each table's length in the file
// Larger than any index a variant reaches, so the 16-bit wrap of the row part stays inside.
using TunnelTable = std::array<std::uint8_t, 70000>;
using TunnelTexture = std::array<std::uint8_t, 65536>; // 256x256, row * 256 + column

// Reads tunnel02.raw: the column table, then the row table; what a short file lacks stays as it
// was. A file that cannot be opened ends the program with its message and status 1.
void read_tunnel_tables(TunnelTable& column_table, TunnelTable& row_table);
// The tunnel's clock as before its first run (reset_parts).
void reset_tunnel();

// All 4000 cells of `screen` for `time`: texture row (row table + time) mod 256 at the column
// table's column, its top four bits as a grey full block.
void draw_tunnel_frame(TextScreen& screen, const TunnelTexture& texture,
                       const TunnelTable& column_table, const TunnelTable& row_table,
                       std::uint16_t time, const TunnelVariant& variant);
