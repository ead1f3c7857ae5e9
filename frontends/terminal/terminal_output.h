#pragma once
// frontends/terminal/terminal_output.h: the terminal frontend's picture: what each terminal cell
// should show for the adapter's state, and the fewest bytes that turn what the terminal has into
// that. Pure functions over plain data, so the tests and the benchmark drive exactly what the
// frontend sends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/picture.h"
#include "machine/vga.h"

// How colours reach the terminal: 24-bit SGR codes; the nearest entry of the 256-colour palette
// (its 6x6x6 cube and grey ramp; the first 16 vary from terminal to terminal and are never used
// there); or the terminal's own 16 palette colours, set through OSC 4 to the adapter's text
// colours and named by the short SGR codes.
enum class ColourDepth { true_colour, palette_256, palette_16 };

// Colour codes say how they are sent: 0..255 a palette index (0..15 by the short codes),
// true_colour_code | 0xRRGGBB a 24-bit colour. So cells of different depths never look alike.
// A cell that does not show its foreground (a blank) or background (a full block) leaves it as
// any_colour, so whatever the terminal has there will do.
inline constexpr std::uint32_t true_colour_code = 0x01000000;
inline constexpr std::uint32_t any_colour = 0xFFFFFFFF;
inline constexpr std::size_t terminal_palette_size = 16;

struct TerminalCell {
    char32_t character = U' ';
    std::uint32_t foreground = any_colour;
    std::uint32_t background = any_colour;
    bool operator==(const TerminalCell&) const = default;
};

// full: one terminal cell per text cell. half_block: two text rows share one line, the upper half
// block in the upper cell's mean colour over the lower cell's.
enum class PictureLayout { full, half_block };

// What the whole terminal should show: the page centred, black around it, cropped where it does
// not fit.
struct TerminalPicture {
    int columns = 0;
    int lines = 0;
    PictureLayout layout = PictureLayout::full;
    std::vector<TerminalCell> cells; // lines x columns, row-major
    // What the terminal's palette colours 0..15 must be (0xRRGGBB) for the cells to show right;
    // any_colour where any will do.
    std::array<std::uint32_t, terminal_palette_size> palette = filled_palette(any_colour);

    // What compose_picture last made `cells` of, one cell per text cell: the next page of the
    // same size, depth, colours and blink phase recomposes only the text cells whose bytes
    // changed. Each attribute's colour codes, foreground then background, kept with it.
    bool composed = false;
    VgaSnapshot composed_from;
    bool composed_blink_visible = false;
    ColourDepth composed_depth = ColourDepth::true_colour;
    ColourDepth composed_overflow_depth = ColourDepth::true_colour;
    std::array<std::uint32_t, 512> composed_codes{};

    static constexpr std::array<std::uint32_t, terminal_palette_size>
    filled_palette(std::uint32_t value)
    {
        std::array<std::uint32_t, terminal_palette_size> filled{};
        filled.fill(value);
        return filled;
    }
};

// The entry of the 256-colour palette (16..255) nearest to `rgb` (0xRRGGBB).
std::uint8_t nearest_palette_index(std::uint32_t rgb);

// The layout a page of `rows` text rows gets in a terminal of `lines` lines: one cell per cell when
// it fits; a 50-row page that does not fit shares lines; a 25-row (text) page that does not fit is
// cropped at the bottom instead, so its text stays readable.
PictureLayout choose_layout(int rows, int lines);

// Builds the picture of `snapshot` for a terminal of `columns` x `lines`. `blink_visible` is the
// blink phase (false hides blinking foregrounds). In palette_16 a cell shows its text colours
// through palette colours of the same numbers; half blocks use the palette only when the
// picture's mean colours (and the black around it) fit in 16, keeping the colours `picture` had
// before in their places, and otherwise are drawn in `overflow_depth`.
void compose_picture(const VgaSnapshot& snapshot, bool blink_visible, int columns, int lines,
                     ColourDepth depth, TerminalPicture& picture,
                     ColourDepth overflow_depth = ColourDepth::true_colour);

// What the terminal has been sent: its cells (colours as it stores them), the cursor and the
// current colours. unknown_colour and a negative cursor mean we cannot tell.
inline constexpr std::uint32_t unknown_colour = 0xFFFFFFFE;
struct TerminalScreen {
    int columns = 0;
    int lines = 0;
    std::vector<TerminalCell> cells;
    // The cells of the picture `cells` were last made to show (each shows what its cell wanted).
    std::vector<TerminalCell> pictured;
    int cursor_line = -1;
    int cursor_column = -1;
    std::uint32_t foreground = unknown_colour;
    std::uint32_t background = unknown_colour;
    // The palette colours as we set them (0xRRGGBB); unknown_colour: not set by us.
    std::array<std::uint32_t, terminal_palette_size> palette =
        TerminalPicture::filled_palette(unknown_colour);
};

// Forgets what the terminal shows, so the next picture repaints every cell.
void forget_screen(TerminalScreen& screen);

// What the terminal takes beyond the sequences every terminal we draw on knows.
struct TerminalFeatures {
    bool repeat = false; // REP (CSI n b): the character just written, n more times
};

// Appends to `out` the bytes that turn the terminal's `screen` into `picture`: an OSC 4 for each
// palette colour that must change, then only changed cells, colour codes only where they change,
// the changed runs in reading order but for those the colours already set serve (an edge of one
// colour is followed down), each cursor move the shortest of an absolute position, a relative
// move and rewriting the cells in between, and runs of equal cells as one REP where `features`
// has it and it is shorter.
// Updates `screen` as if the terminal had received them. A picture of another size repaints
// every cell.
void encode_picture(const TerminalPicture& picture, TerminalScreen& screen, std::string& out,
                    TerminalFeatures features = {});

// OSC 4 setting palette colour `index` to `rgb` (0xRRGGBB).
void append_palette_colour(std::string& out, std::size_t index, std::uint32_t rgb);

// ---- the viewer's line ----

// The viewer's line (where the run is, or a note) as the terminal was last sent it.
struct ViewerLine {
    std::string title;         // what the title says; empty: the terminal's own title shows
    bool title_pushed = false; // the terminal's own title is on its title stack
};

// The terminal line just below the page of `rows` text rows in `picture`'s layout; -1 when the
// page reaches the terminal's last line (or is cropped).
int line_below_page(const TerminalPicture& picture, int rows);

// Shows `text` where it covers none of the page: in the line below it, light grey on the
// letterbox's black from the page's left edge, where the terminal has that line; else as the
// terminal's title ("textdemo: " and the text), the terminal's own title pushed on its title
// stack the first time, through bytes appended to `out`. Empty text shows nothing and gives the
// terminal its own title back. Bytes outside printable ASCII show as '?'. Called after
// compose_picture and before encode_picture, for every picture, so the line is sent only when
// it changes.
void show_viewer_line(TerminalPicture& picture, int rows, ColourDepth depth,
                      ColourDepth overflow_depth, std::string_view text, ViewerLine& line,
                      std::string& out);

// ---- what terminfo says ----

// Whether a compiled terminfo entry (the bytes of its file) describes 24-bit colour: at least
// 2^24 colours, or the extended RGB or Tc flag. A malformed entry says no.
bool terminfo_has_true_colour(std::string_view entry);

// Whether a compiled terminfo entry gives the terminal REP (its rep capability), as
// TerminalFeatures::repeat. A malformed entry says no.
bool terminfo_has_repeat(std::string_view entry);

// ---- printed text ----

// What the program printed for its text screen, made fit for a UTF-8 terminal: ASCII and valid
// UTF-8 pass as they are; any other byte is the code page 437 character it stands for (the
// demo's messages are stored in that code page). Writes at most 3 bytes per byte read into `out`
// and returns the count written; `taken` is the count read, short of a UTF-8 sequence cut at the
// end unless `final`. No allocation: safe in a signal handler.
std::size_t terminal_text(const char* bytes, std::size_t size, bool final, char* out,
                          std::size_t& taken);
