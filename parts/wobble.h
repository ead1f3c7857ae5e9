#pragma once
// parts/wobble.h: the picture wobble: a picture shown as full blocks, rows pushed sideways by a
// sine and columns up or down by a cosine, with a text picture sliding in from the left edge.

#include <array>
#include <cstdint>

#include "display/text_screen.h"

// The picture is read through a 16-bit index, so its buffer is a full 65536 bytes: the bytes past
// the 320x200 picture are reachable and must hold something defined.
using WobblePicture = std::array<std::uint8_t, 65536>;
inline constexpr int wobble_picture_width = 320;
inline constexpr int wobble_picture_height = 200;

using WobbleTable = std::array<std::int16_t, 256>;
extern WobbleTable wobble_x; // sideways shift of a row, -32..32, filled by build_wobble_tables
extern WobbleTable wobble_y; // vertical shift of a column, -16..16

void build_wobble_tables();
// The tables, the phase and the scroll as before the first run (reset_parts).
void reset_wobble();

// All 4000 cells of `screen` for phase 0..255, from `picture` displaced by wobble_x and wobble_y.
void draw_wobble_picture(const WobblePicture& picture, TextScreen& screen, int phase);

// Only the top-left 80x50 pixels of the text picture are ever read.
using WobbleTextPicture = std::array<std::uint8_t, 64000>;

// The text picture's columns 80 - width .. 79 over screen columns 0 .. width - 1 (width 0..79);
// its pixels of value 0 leave the wobbled picture showing.
void draw_text_overlay(const WobbleTextPicture& text_picture, TextScreen& screen, int width);
