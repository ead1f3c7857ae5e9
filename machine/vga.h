#pragma once
// The virtual VGA text adapter: page memory, the 256 colour registers, the mode state, and the
// scan-out that turns them into indexed pixels. The demo writes it from the main flow; the display
// reads it from the refresh, so every field is an atomic byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Refresh rate of the adapter, in thousandths of a hertz (70.086 Hz).
inline constexpr std::uint32_t vga_refresh_rate_mhz = 70086;

// One consistent copy of what the adapter shows.
struct VgaSnapshot {
    std::uint8_t rows = 25;      // 25 or 50
    std::uint8_t font_block = 0; // 0 or 1 (which font a 50-row screen shows)
    std::uint8_t blink = 1;      // 1 blinking, 0 bright backgrounds
    std::array<std::uint8_t, 768> registers{};
    std::array<std::uint8_t, 8000> page{};
};

// Power-on: mode 3.
void vga_reset();
void vga_snapshot(VgaSnapshot& snapshot);

// The colour register that text colour 0..15 shows.
inline constexpr std::array<std::uint8_t, 16> text_colour_registers{0,  1,  2,  3,  4,  5,  20, 7,
                                                                    56, 57, 58, 59, 60, 61, 62, 63};
// The default contents of colour register `index` after a mode set (6-bit components).
std::array<std::uint8_t, 3> default_colour_register(std::size_t index);

// The scan-out draws each cell 9 dots wide as the adapter does in mode 3 (720x400), or 8 wide
// (640x400) when a frontend asks for it with --dots 8.
inline constexpr int scanout_height = 400;
inline constexpr int scanout_max_width = 720;
constexpr int scanout_width(int cell_dots)
{
    return 80 * cell_dots;
}

// Cell (row, column) as the display shows it: the colour register of each of its dots,
// `cell_dots` (8 or 9) wide and 16 (25 rows) or 8 (50 rows) high, in rows of
// scanout_width(cell_dots) bytes. In 9-dot cells the line-drawing characters 0xC0-0xDF repeat
// their 8th column in the 9th, so lines join; every other character leaves it in the background.
// `blink_visible` is the blink phase: false hides blinking foregrounds. Used by every frontend
// that draws pixels.
void scan_out(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
              std::span<std::uint8_t, scanout_max_width * scanout_height> pixels);

// The blink phase of refresh `refresh` as every pixel frontend shows it: blinking foregrounds
// show for 16 refreshes, then hide for 16.
inline constexpr std::uint32_t blink_period_refreshes = 16;
constexpr bool blink_visible_at(std::uint32_t refresh)
{
    return (refresh / blink_period_refreshes) % 2 == 0;
}

// A colour register's 6-bit component (the top two bits ignored) spread over 0..255, so that 63
// is full scale.
constexpr std::uint8_t register_component_8bit(std::uint8_t six_bit)
{
    return static_cast<std::uint8_t>(((six_bit & 0x3F) * 255 + 31) / 63);
}
// The snapshot's 256 colour registers as 0xFFRRGGBB.
std::array<std::uint32_t, 256> register_colours_argb(const VgaSnapshot& snapshot);

// The same picture as 8-bit RGBA dots (alpha 255, rows of scanout_width(cell_dots) dots), for
// frontends that show RGBA images.
void scan_out_rgba(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
                   std::span<std::uint8_t, scanout_max_width * scanout_height * 4> pixels);

// The foreground and background register of one attribute under the snapshot's blink setting.
struct CellColours {
    std::uint8_t foreground; // colour register
    std::uint8_t background; // colour register
};
CellColours cell_colours(std::uint8_t attribute, bool bright_backgrounds, bool blink_visible);

// Share of a cell's dots that a character lights in the foreground, in 1/4 steps, for the pixel
// characters (0, 32: none; 176: 1; 177: 2; 178: 3; 219: 4); -1 for any other character.
int pixel_character_quarters(std::uint8_t character);

// The keyboard latch, read through port 0x60 by the keyboard handler.
void vga_set_keyboard_latch(std::uint8_t byte);
