#pragma once
// machine/vga.h: the virtual VGA text adapter: page memory, the 256 colour registers and the mode
// state (the picture they make is machine/picture.h's). The demo writes it from the main flow; the
// display reads it from the refresh, so every field is an atomic byte.

#include <array>
#include <cstddef>
#include <cstdint>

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

// Rows of cells the snapshot shows.
constexpr int shown_rows(const VgaSnapshot& snapshot)
{
    return snapshot.rows == 50 ? 50 : 25;
}

// Power-on: mode 3.
void vga_reset();
void vga_snapshot(VgaSnapshot& snapshot);
// A write to one of the adapter's colour ports, 0x3C8 (the index the next data writes start at)
// and 0x3C9 (red, green, blue of that register in turn, 6 bits each); any other port is not the
// adapter's and changes nothing.
void vga_port_write(std::uint16_t port, std::uint8_t value);

// The colour register that text colour 0..15 shows.
inline constexpr std::array<std::uint8_t, 16> text_colour_registers{0,  1,  2,  3,  4,  5,  20, 7,
                                                                    56, 57, 58, 59, 60, 61, 62, 63};
// The default contents of colour register `index` after a mode set (6-bit components).
std::array<std::uint8_t, 3> default_colour_register(std::size_t index);
