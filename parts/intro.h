#pragma once
// parts/intro.h: the intro's colour matching: each picture colour becomes the nearest of the 1024
// colours a cell can show (background, foreground, shade level).

#include <span>

#include "display/text_screen.h"

// Entry 64 x background + 4 x foreground + level, each component B + (F - B) x level / 4.
void build_mix_colours(std::span<PaletteEntry, 1024> mix_colours);
// The cell of the nearest mix colour for each palette entry; the lowest entry wins a tie.
void match_palette(const Palette& palette, std::span<const PaletteEntry, 1024> mix_colours,
                   std::span<TextCell, 256> palette_cells);
