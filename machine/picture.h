#pragma once
// machine/picture.h: the adapter's picture as every frontend shows it: the scan-out of a snapshot
// into 720x400 (or 640x400) dots, the blink phase, the colour registers on the 8-bit scale, the
// nearest-dot scaling into an output of any size, and the 4:3 place of the picture in it between
// black bars. Plain functions over a snapshot, so any thread (the refresh, a window's, a capture's
// encoders) draws at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/vga.h"

// ---- the scan-out ----

// The scan-out draws each cell 9 dots wide as the adapter does in mode 3 (720x400), or 8 wide
// (640x400) when a frontend asks for it with --dots 8.
inline constexpr int scanout_height = 400;
inline constexpr int scanout_max_width = 720;
constexpr int scanout_width(int cell_dots)
{
    return 80 * cell_dots;
}

// The blink phase of refresh `refresh` as every frontend shows it: blinking foregrounds show for
// 16 refreshes, then hide for 16.
inline constexpr std::uint32_t blink_period_refreshes = 16;
constexpr bool blink_visible_at(std::uint32_t refresh)
{
    return (refresh / blink_period_refreshes) % 2 == 0;
}

// The foreground and background register of one attribute: with blinking on (no bright
// backgrounds), attribute bit 7 hides the foreground in the hidden phase and leaves background
// colours 0-7; with bright backgrounds it is the background's fourth bit.
struct CellColours {
    std::uint8_t foreground; // colour register
    std::uint8_t background; // colour register
};
CellColours cell_colours(std::uint8_t attribute, bool bright_backgrounds, bool blink_visible);

// Share of a cell's dots that a character lights in the foreground, in 1/4 steps, for the pixel
// characters (0, 32: none; 176: 1; 177: 2; 178: 3; 219: 4); -1 for any other character.
int pixel_character_quarters(std::uint8_t character);

// Cell (row, column) as the display shows it: the colour register of each of its dots,
// `cell_dots` (8 or 9) wide and 16 (25 rows) or 8 (50 rows) high, in rows of
// scanout_width(cell_dots) bytes. In 9-dot cells the line-drawing characters 0xC0-0xDF repeat
// their 8th column in the 9th, so lines join; every other character leaves it in the background.
// `blink_visible` is the blink phase: false hides blinking foregrounds. Used by every frontend
// that draws pixels.
void scan_out(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
              std::span<std::uint8_t, scanout_max_width * scanout_height> pixels);

// Cell `cell` (row * 80 + column) alone, as scan_out shows it: its dots' colour registers into
// `dots` (its top-left dot), `stride` bytes from one of its lines to the next. Every dot is one
// of the two registers returned.
CellColours scan_out_cell(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots, std::size_t cell,
                   std::uint8_t* dots, std::ptrdiff_t stride);

// ---- colours ----

// A colour register's 6-bit component (the top two bits ignored) spread over 0..255, so that 63
// is full scale: the nearest of the 256 levels (63 is odd, so no value falls halfway).
constexpr std::uint8_t register_component_8bit(std::uint8_t six_bit)
{
    return static_cast<std::uint8_t>(((six_bit & 0x3F) * 255 + 31) / 63);
}
// Colour register `index` of the snapshot as 0xRRGGBB.
inline std::uint32_t register_rgb(const VgaSnapshot& snapshot, std::size_t index)
{
    const std::uint8_t* rgb = &snapshot.registers[3 * index];
    return std::uint32_t{register_component_8bit(rgb[0])} << 16 |
           std::uint32_t{register_component_8bit(rgb[1])} << 8 | register_component_8bit(rgb[2]);
}
// The snapshot's 256 colour registers as 0xFFRRGGBB.
std::array<std::uint32_t, 256> register_colours_argb(const VgaSnapshot& snapshot);

// The scan-out as 8-bit RGBA dots (alpha 255, rows of scanout_width(cell_dots) dots), for
// frontends that show RGBA images.
void scan_out_rgba(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
                   std::span<std::uint8_t, scanout_max_width * scanout_height * 4> pixels);

// ---- scaling and the picture's place ----

// The nearest-dot scaling of `picture_size` dots (or lines) onto `output_size`: output dot x
// shows picture dot floor((x + 0.5) x picture_size / output_size), the one under its centre, so
// every dot keeps its register's exact colour. One entry per output dot.
std::vector<int> nearest_dots(int output_size, int picture_size);

// Where a 4:3 picture sits in an output of another shape: as large as fits (rounded to the
// nearest dot), centred, black bars around it.
struct PictureArea {
    int x = 0, y = 0, width = 0, height = 0;
};
// `even_edges` keeps the picture's size and place on even dots (for 4:2:0 video, whose colour
// covers 2x2 dots).
PictureArea letterbox(int output_width, int output_height, bool even_edges = false);

// ---- straight into 32-bit dots ----

// How an output of `width` x `height` dots shows the whole picture, by nearest_dots, arranged by
// cells. Made once for an output size, then used for every picture in it.
struct ScanoutScale {
    int cell_dots = 9;
    int width = 0;
    int height = 0;
    std::vector<int> column_starts;        // 81: each cell column's first output column, then width
    std::vector<std::uint8_t> column_dots; // per output column: which dot of its cell it shows
    std::vector<int> line_starts; // 401: each picture line's first output line, then height
};
ScanoutScale scanout_scale(int cell_dots, int width, int height);

// Columns [first, end) of one row of cells.
struct CellSpan {
    int first = 0;
    int end = 0;
};
// Some cells of a picture: a mark on each, and for each of the snapshot's 25 or 50 cell rows the
// columns from its first mark to its last (empty for a row without one, and for rows it lacks).
struct CellSet {
    std::array<bool, 4000> marked{}; // cell row * 80 + column
    std::array<CellSpan, 50> rows{};
};

// Every cell of the snapshot's rows.
CellSet all_cells(const VgaSnapshot& snapshot);
// The cells whose dots may differ between two pictures: those whose character or attribute
// changed, and the blinking ones when the blink phase turned. Every cell when the rows, the font,
// the blink setting or a colour register that text colours show changed. Registers text never
// shows change nothing.
CellSet changed_cells(const VgaSnapshot& last, bool last_blink_visible, const VgaSnapshot& next,
                      bool next_blink_visible);
bool any_cells(const CellSet& cells);

// Draws `cells` of the picture into an output of 32-bit dots that `scale` describes (its top-left
// dot at `pixels`, `pitch_bytes` from one line to the next), each dot the entry of `colours` for
// its colour register: the same dots as scan_out, scaled, with no pass through 8-bit dots. Only
// the output dots that show those cells are written.
void scan_out_cells(const VgaSnapshot& snapshot, bool blink_visible,
                    const std::array<std::uint32_t, 256>& colours, const CellSet& cells,
                    const ScanoutScale& scale, std::uint8_t* pixels, std::ptrdiff_t pitch_bytes);
