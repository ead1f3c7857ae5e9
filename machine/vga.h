#pragma once
// The virtual VGA text adapter: page memory, the 256 colour registers, the mode state, and the
// scan-out that turns them into indexed pixels. The demo writes it from the main flow; the display
// reads it from the refresh, so every field is an atomic byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// ---- straight into 32-bit dots ----

// How an output of `width` x `height` dots shows the whole picture by nearest dot: output dot x
// shows picture dot floor((x + 0.5) x picture width / width), and lines alike, so every dot keeps
// its register's exact colour. Made once for an output size, then used for every picture in it.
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
