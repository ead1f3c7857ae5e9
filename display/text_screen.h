#pragma once
// display/text_screen.h: the 80x50 text screen as the parts draw on it: cells, off-screen screens,
// shade ramps, the palette type, and the operations of the text adapter (mode, fonts, colour
// registers, the page).

#include <array>
#include <cstddef>
#include <cstdint>

struct TextCell {
    std::uint8_t character; // code page 437
    std::uint8_t attribute; // bits 0-3 foreground, 4-6 background, 7 blink or bright background
};
static_assert(sizeof(TextCell) == 2);

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 50;
inline constexpr std::size_t screen_cells = 4000;

using TextScreen = std::array<TextCell, screen_cells>; // row r, column c at r * 80 + c
static_assert(sizeof(TextScreen) == 8000);

using IntensityMap = std::array<std::uint8_t, screen_cells>; // intensity 0..255, row-major

// Indexed by intensity / 8 (32 entries) or intensity / 4 (64 entries).
template <std::size_t Entries> using ShadeRamp = std::array<TextCell, Entries>;

struct PaletteEntry {
    std::uint8_t red, green, blue; // 0..63
};
using Palette = std::array<PaletteEntry, 256>;
static_assert(sizeof(Palette) == 768);

// Pixel characters of code page 437.
inline constexpr std::uint8_t blank_character = 32;
inline constexpr std::uint8_t light_shade = 176;
inline constexpr std::uint8_t medium_shade = 177;
inline constexpr std::uint8_t dark_shade = 178;
inline constexpr std::uint8_t full_block = 219;

// ---- the text adapter ----

// Mode 3: 80x25 colour text, 16-line font, blinking on, default colour registers, every cell blank
// with attribute 7. The only mode the demo uses.
void set_text_mode(int mode);
// Right after set_text_mode: 8-line cells, 50 rows. Block 0 shows the 8x8 font; block 1 loads it
// where it is not shown, so the cells show the top half of the 16-line font.
void load_8x8_font(int block);
// Until the next set_text_mode, attribute bit 7 selects background colours 8-15 instead of
// blinking.
void set_bright_backgrounds();
// Colour register index = (red, green, blue), each 0..63, through the DAC ports.
void set_dac_entry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// ---- the visible page ----

void store_cell(std::size_t index, TextCell cell); // index = row * 80 + column
TextCell visible_cell(std::size_t index);
void show_screen(const TextScreen& screen); // one 8000-byte copy to the visible page
void clear_visible_page();                  // all 8000 bytes 0
