// tests/frontends/terminal/terminal_output_test.cpp: what the terminal frontend sends, read back by
// a real terminal emulator (libvterm). Its screen must show the page's characters and colours in
// both layouts and colour depths, whatever pictures were dropped on the way; the expected cells are
// worked out here from the adapter's rules, not by the encoder.

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <vterm.h>

#include "display/cp437.h"
#include "frontends/terminal/terminal_output.h"
#include "machine/font.h"
#include "tests/frontends/terminal/test_terminal.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Rgb {
    int red, green, blue;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& rgb)
{
    return out << "(" << rgb.red << "," << rgb.green << "," << rgb.blue << ")";
}

// The text colours' registers and their power-on values.
constexpr std::array<int, 16> text_registers{0,  1,  2,  3,  4,  5,  20, 7,
                                             56, 57, 58, 59, 60, 61, 62, 63};
constexpr std::array<Rgb, 16> default_colours{{{0, 0, 0},
                                               {0, 0, 42},
                                               {0, 42, 0},
                                               {0, 42, 42},
                                               {42, 0, 0},
                                               {42, 0, 42},
                                               {42, 21, 0},
                                               {42, 42, 42},
                                               {21, 21, 21},
                                               {21, 21, 63},
                                               {21, 63, 21},
                                               {21, 63, 63},
                                               {63, 21, 21},
                                               {63, 21, 63},
                                               {63, 63, 21},
                                               {63, 63, 63}}};

int eight_bit(int six_bit)
{
    return static_cast<int>(std::lround(six_bit * 255.0 / 63.0));
}

using Terminal = TestTerminal;

// The 256-colour palette as terminals define it: the cube, then the greys.
Rgb palette_rgb(int index)
{
    if (index >= 232) {
        const int level = 8 + 10 * (index - 232);
        return {level, level, level};
    }
    constexpr std::array<int, 6> levels{0, 95, 135, 175, 215, 255};
    const int cube = index - 16;
    return {levels[static_cast<std::size_t>(cube / 36)],
            levels[static_cast<std::size_t>(cube / 6 % 6)],
            levels[static_cast<std::size_t>(cube % 6)]};
}

int distance(Rgb first, Rgb second)
{
    return (first.red - second.red) * (first.red - second.red) +
           (first.green - second.green) * (first.green - second.green) +
           (first.blue - second.blue) * (first.blue - second.blue);
}

// The colour a terminal cell shows, checked against the colour wanted: exact in true colour and
// through the terminal's palette (the letterbox may be black in 24 bits there), the nearest
// palette entry (any of equal distance) in 256 colours.
void expect_colour(const Terminal& terminal, const VTermColor& shown, Rgb wanted, ColourDepth depth,
                   const char* what)
{
    SCOPED_TRACE(what);
    if (depth == ColourDepth::palette_16 &&
        (VTERM_COLOR_IS_INDEXED(&shown) || std::string_view(what) != "letterbox")) {
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&shown));
        ASSERT_LT(shown.indexed.idx, 16);
        const VTermColor rgb = terminal.rgb(shown);
        EXPECT_EQ((Rgb{rgb.rgb.red, rgb.rgb.green, rgb.rgb.blue}), wanted)
            << "palette colour " << int{shown.indexed.idx};
        return;
    }
    if (depth != ColourDepth::palette_256) {
        ASSERT_TRUE(VTERM_COLOR_IS_RGB(&shown));
        EXPECT_EQ((Rgb{shown.rgb.red, shown.rgb.green, shown.rgb.blue}), wanted);
        return;
    }
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&shown));
    ASSERT_GE(shown.indexed.idx, 16);
    int best = distance(palette_rgb(16), wanted);
    for (int index = 17; index < 256; ++index) {
        best = std::min(best, distance(palette_rgb(index), wanted));
    }
    EXPECT_EQ(distance(palette_rgb(shown.indexed.idx), wanted), best)
        << "index " << int{shown.indexed.idx} << " for " << wanted;
}

// ---- the pages ----

VgaSnapshot fifty_row_page(std::mt19937& random)
{
    VgaSnapshot snapshot;
    snapshot.rows = 50;
    snapshot.font_block = 0;
    snapshot.blink = 1;
    for (std::size_t colour = 0; colour < 16; ++colour) {
        const auto reg = static_cast<std::size_t>(text_registers[colour]);
        snapshot.registers[3 * reg] = static_cast<std::uint8_t>(default_colours[colour].red);
        snapshot.registers[3 * reg + 1] = static_cast<std::uint8_t>(default_colours[colour].green);
        snapshot.registers[3 * reg + 2] = static_cast<std::uint8_t>(default_colours[colour].blue);
    }
    // The tunnel's way: the text colours turned into a ramp of greys.
    for (std::size_t colour = 8; colour < 16; ++colour) {
        const auto reg = static_cast<std::size_t>(text_registers[colour]);
        const auto grey = static_cast<std::uint8_t>(9 * (colour - 8));
        snapshot.registers[3 * reg] = snapshot.registers[3 * reg + 1] =
            snapshot.registers[3 * reg + 2] = grey;
    }
    constexpr std::array<std::uint8_t, 6> pixels{0, 32, 176, 177, 178, 219};
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        // Mostly pixel characters, some text: every character of the code page shows somewhere.
        snapshot.page[2 * cell] = cell % 5 == 0 ? static_cast<std::uint8_t>(cell / 5 % 256)
                                                : pixels[random() % pixels.size()];
        snapshot.page[2 * cell + 1] = static_cast<std::uint8_t>(random());
    }
    return snapshot;
}

Rgb register_colour(const VgaSnapshot& snapshot, int colour)
{
    const auto reg = static_cast<std::size_t>(text_registers[static_cast<std::size_t>(colour)]);
    return {eight_bit(snapshot.registers[3 * reg]), eight_bit(snapshot.registers[3 * reg + 1]),
            eight_bit(snapshot.registers[3 * reg + 2])};
}

struct CellLook {
    Rgb foreground, background;
};

// The adapter's rules: bits 0-3 foreground, 4-6 background, bit 7 blinks (hiding the foreground
// in the off phase) or with bright backgrounds is the background's fourth bit.
CellLook cell_look(const VgaSnapshot& snapshot, std::size_t cell, bool blink_visible)
{
    const std::uint8_t attribute = snapshot.page[2 * cell + 1];
    const bool bright = snapshot.blink == 0;
    const int background = bright ? attribute >> 4 : (attribute >> 4) & 7;
    const bool hidden = !bright && (attribute & 0x80) != 0 && !blink_visible;
    return {register_colour(snapshot, hidden ? background : attribute & 15),
            register_colour(snapshot, background)};
}

// Share of lit dots: the pixel characters by the design's quarters, other characters by their
// dots in the 8x8 font.
std::pair<int, int> coverage(std::uint8_t character)
{
    switch (character) {
    case 0:
    case 32:
        return {0, 4};
    case 176:
        return {1, 4};
    case 177:
        return {2, 4};
    case 178:
        return {3, 4};
    case 219:
        return {4, 4};
    default: {
        int lit = 0;
        for (int line = 0; line < 8; ++line) {
            lit += std::popcount(font_8x8[static_cast<std::size_t>(character * 8 + line)]);
        }
        return {lit, 64};
    }
    }
}

Rgb mean_colour(const VgaSnapshot& snapshot, std::size_t cell, bool blink_visible)
{
    const CellLook look = cell_look(snapshot, cell, blink_visible);
    const auto [lit, total] = coverage(snapshot.page[2 * cell]);
    const auto mix = [lit = lit, total = total](int front, int back) {
        return static_cast<int>(
            std::floor((front * lit + back * (total - lit)) / static_cast<double>(total) + 0.5));
    };
    return {mix(look.foreground.red, look.background.red),
            mix(look.foreground.green, look.background.green),
            mix(look.foreground.blue, look.background.blue)};
}

// Checks every terminal cell against the page: centred, black around it.
void expect_screen_shows(const Terminal& terminal, const VgaSnapshot& snapshot, bool blink_visible,
                         ColourDepth depth)
{
    const bool half = terminal.lines < 50;
    const int picture_lines = half ? 25 : 50;
    const int top = (terminal.lines - picture_lines) / 2;
    const int left = (terminal.columns - 80) / 2;
    for (int line = 0; line < terminal.lines; ++line) {
        for (int column = 0; column < terminal.columns; ++column) {
            SCOPED_TRACE("line " + std::to_string(line) + " column " + std::to_string(column));
            const VTermScreenCell shown = terminal.cell(line, column);
            const int picture_line = line - top;
            const int page_column = column - left;
            if (picture_line < 0 || picture_line >= picture_lines || page_column < 0 ||
                page_column >= 80) {
                ASSERT_TRUE(shown.chars[0] == U' ' || shown.chars[0] == 0x2588u);
                expect_colour(terminal, shown.chars[0] == U' ' ? shown.bg : shown.fg, {0, 0, 0},
                              depth, "letterbox");
                continue;
            }
            if (half) {
                const auto upper = static_cast<std::size_t>(2 * picture_line * 80 + page_column);
                const Rgb top_colour = mean_colour(snapshot, upper, blink_visible);
                const Rgb bottom_colour = mean_colour(snapshot, upper + 80, blink_visible);
                if (shown.chars[0] == U' ' || shown.chars[0] == 0x2588u) {
                    // One colour for both halves: in true colour only when they are equal.
                    const VTermColor& solid = shown.chars[0] == U' ' ? shown.bg : shown.fg;
                    expect_colour(terminal, solid, top_colour, depth, "upper half");
                    expect_colour(terminal, solid, bottom_colour, depth, "lower half");
                } else {
                    ASSERT_EQ(shown.chars[0], 0x2580u);
                    expect_colour(terminal, shown.fg, top_colour, depth, "upper half");
                    expect_colour(terminal, shown.bg, bottom_colour, depth, "lower half");
                }
                continue;
            }
            const auto cell = static_cast<std::size_t>(picture_line * 80 + page_column);
            const std::uint8_t character = snapshot.page[2 * cell];
            const CellLook look = cell_look(snapshot, cell, blink_visible);
            if (character == 0 || character == 32 || character == 219) {
                // One colour all over: a blank or a full block will do.
                const Rgb colour = character == 219 ? look.foreground : look.background;
                if (shown.chars[0] == U' ') {
                    expect_colour(terminal, shown.bg, colour, depth, "blank");
                } else {
                    ASSERT_EQ(shown.chars[0], 0x2588u) << "character " << int{character};
                    expect_colour(terminal, shown.fg, colour, depth, "full block");
                }
                continue;
            }
            ASSERT_EQ(shown.chars[0], static_cast<std::uint32_t>(cp437_unicode[character]))
                << "character " << int{character};
            expect_colour(terminal, shown.fg, look.foreground, depth, "foreground");
            expect_colour(terminal, shown.bg, look.background, depth, "background");
        }
    }
}

std::string encode(const VgaSnapshot& snapshot, bool blink_visible, int columns, int lines,
                   ColourDepth depth, TerminalScreen& screen, TerminalFeatures features = {})
{
    TerminalPicture picture;
    compose_picture(snapshot, blink_visible, columns, lines, depth, picture);
    std::string out;
    encode_picture(picture, screen, out, features);
    return out;
}

// Changes a few cells and perhaps a colour register, as a frame of a part would.
void change_a_little(VgaSnapshot& snapshot, std::mt19937& random)
{
    const int changes = static_cast<int>(random() % 60);
    for (int change = 0; change < changes; ++change) {
        const std::size_t cell = random() % 4000;
        snapshot.page[2 * cell] = static_cast<std::uint8_t>(random() % 2 ? 177 : random());
        snapshot.page[2 * cell + 1] = static_cast<std::uint8_t>(random());
    }
    if (random() % 4 == 0) {
        const auto reg = static_cast<std::size_t>(text_registers[random() % 16]);
        snapshot.registers[3 * reg + random() % 3] = static_cast<std::uint8_t>(random() % 64);
    }
    if (random() % 10 == 0) {
        snapshot.blink = static_cast<std::uint8_t>(1 - snapshot.blink);
    }
}

struct LayoutCase {
    const char* note;
    int columns, lines;
    ColourDepth depth;
    TerminalFeatures features = {};
};

constexpr LayoutCase layout_cases[] = {
    {"80x50, one cell per cell, 24-bit", 80, 50, ColourDepth::true_colour},
    {"80x50 in 256 colours", 80, 50, ColourDepth::palette_256},
    {"a larger terminal: centred, black around", 100, 56, ColourDepth::true_colour},
    {"narrower than the page: cropped at both sides", 70, 50, ColourDepth::true_colour},
    {"80x24: two rows a line, the last line cropped", 80, 24, ColourDepth::true_colour},
    {"80x30 half blocks in 256 colours, letterboxed", 80, 30, ColourDepth::palette_256},
    {"80x50 in the terminal's palette", 80, 50, ColourDepth::palette_16},
    {"the terminal's palette, centred, black around", 100, 56, ColourDepth::palette_16},
    {"the terminal's palette, runs repeated (REP)", 80, 50, ColourDepth::palette_16, {true}},
    {"80x24 half blocks in 24-bit, runs repeated (REP)", 80, 24, ColourDepth::true_colour, {true}},
    {"a larger terminal in 256 colours, REP", 100, 56, ColourDepth::palette_256, {true}},
};

// Pixel characters in two attributes only: few enough mean colours for half blocks to take the
// terminal's palette.
VgaSnapshot few_colour_page(std::mt19937& random)
{
    VgaSnapshot snapshot = fifty_row_page(random);
    constexpr std::array<std::uint8_t, 3> pixels{32, 177, 219};
    constexpr std::array<std::uint8_t, 2> attributes{0x1E, 0x4A};
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        snapshot.page[2 * cell] = pixels[random() % pixels.size()];
        snapshot.page[2 * cell + 1] = attributes[random() % attributes.size()];
    }
    return snapshot;
}

// Whether `bytes` are palette colours (OSC 4) and nothing else; counts them.
bool only_palette_colours(std::string_view bytes, int& count)
{
    count = 0;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find("\x1b\\");
        if (bytes.substr(0, 4) != "\x1b]4;" || end == std::string_view::npos) {
            return false;
        }
        bytes.remove_prefix(end + 2);
        ++count;
    }
    return true;
}

} // namespace

TEST(TerminalOutput, ATerminalShowsThePageAfterDroppedPictures)
{
    for (const auto& layout : layout_cases) {
        SCOPED_TRACE(layout.note);
        std::mt19937 random(7);
        VgaSnapshot snapshot = fifty_row_page(random);
        Terminal terminal(layout.lines, layout.columns);
        TerminalScreen screen;
        terminal.feed(encode(snapshot, true, layout.columns, layout.lines, layout.depth, screen,
                             layout.features));
        expect_screen_shows(terminal, snapshot, true, layout.depth);

        // Frames that change a little, most of them never sent: the terminal still ends up
        // showing the last one it got, blink phase included.
        bool blink_visible = true;
        for (int frame = 1; frame <= 40; ++frame) {
            change_a_little(snapshot, random);
            blink_visible = frame % 16 < 8;
            if (random() % 3 == 0) {
                terminal.feed(encode(snapshot, blink_visible, layout.columns, layout.lines,
                                     layout.depth, screen, layout.features));
            }
        }
        terminal.feed(encode(snapshot, blink_visible, layout.columns, layout.lines, layout.depth,
                             screen, layout.features));
        expect_screen_shows(terminal, snapshot, blink_visible, layout.depth);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(TerminalOutput, AResizeRepaintsInTheNewLayout)
{
    std::mt19937 random(11);
    const VgaSnapshot snapshot = fifty_row_page(random);
    Terminal terminal(50, 80);
    TerminalScreen screen;
    terminal.feed(encode(snapshot, true, 80, 50, ColourDepth::true_colour, screen));
    terminal.resize(24, 80);
    terminal.feed(encode(snapshot, true, 80, 24, ColourDepth::true_colour, screen));
    expect_screen_shows(terminal, snapshot, true, ColourDepth::true_colour);
    terminal.resize(60, 90);
    terminal.feed(encode(snapshot, true, 90, 60, ColourDepth::true_colour, screen));
    expect_screen_shows(terminal, snapshot, true, ColourDepth::true_colour);
}

TEST(TerminalOutput, OnlyWhatChangedIsSent)
{
    std::mt19937 random(3);
    VgaSnapshot snapshot = fifty_row_page(random);
    TerminalScreen screen;
    const std::string first = encode(snapshot, true, 80, 50, ColourDepth::true_colour, screen);
    EXPECT_EQ(encode(snapshot, true, 80, 50, ColourDepth::true_colour, screen), "");

    // One cell to a light shade in colours the cell before it already has: a cursor move (or
    // the cells in between again) and the character, no colour code.
    snapshot.page[2 * 1234] = 176;
    snapshot.page[2 * 1234 + 1] = snapshot.page[2 * 1233 + 1] = 0x1E;
    snapshot.page[2 * 1233] = 178;
    encode(snapshot, true, 80, 50, ColourDepth::true_colour, screen);
    snapshot.page[2 * 1234] = 177;
    const std::string one = encode(snapshot, true, 80, 50, ColourDepth::true_colour, screen);
    EXPECT_EQ(one.find("\x1b[38"), std::string::npos) << one;
    EXPECT_NE(one.find("\u2592"), std::string::npos) << one;
    EXPECT_LT(one.size(), 16u) << one;
    EXPECT_GT(first.size(), 4000u * 3);
}

// A picture composed page after page, as the frontend keeps it, recomposes only what changed;
// it must come out as a picture composed afresh each time, whatever changed between them.
TEST(TerminalOutput, APictureComposedOverTheLastIsAsOneComposedAfresh)
{
    struct Step {
        const char* note;
        int columns, lines;
        ColourDepth depth;
    };
    constexpr Step steps[] = {
        {"80x50 in 24-bit", 80, 50, ColourDepth::true_colour},
        {"the terminal's palette", 80, 50, ColourDepth::palette_16},
        {"a larger terminal", 100, 56, ColourDepth::palette_16},
        {"256 colours, cropped", 70, 50, ColourDepth::palette_256},
        {"half blocks and back", 80, 24, ColourDepth::palette_16},
        {"back to 80x50", 80, 50, ColourDepth::palette_16},
    };
    std::mt19937 random(5);
    VgaSnapshot snapshot = fifty_row_page(random);
    TerminalPicture kept;
    int frame = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.note);
        for (int repeat = 0; repeat < 30; ++repeat, ++frame) {
            change_a_little(snapshot, random);
            if (frame == 100) {
                snapshot.rows = 25; // a text page from here on
            }
            const bool blink_visible = frame % 16 < 8;
            compose_picture(snapshot, blink_visible, step.columns, step.lines, step.depth, kept);
            TerminalPicture fresh;
            compose_picture(snapshot, blink_visible, step.columns, step.lines, step.depth, fresh);
            ASSERT_EQ(kept.columns, fresh.columns);
            ASSERT_EQ(kept.lines, fresh.lines);
            ASSERT_EQ(kept.layout, fresh.layout);
            if (kept.layout == PictureLayout::half_block) {
                continue; // half blocks keep their palette places from picture to picture
            }
            if (step.depth == ColourDepth::palette_16) {
                ASSERT_EQ(kept.palette, fresh.palette) << "frame " << frame;
            }
            ASSERT_EQ(kept.cells, fresh.cells) << "frame " << frame;
        }
    }
}

// ---- cursor moves and repeats, on a picture built cell by cell ----

namespace {

constexpr std::uint32_t plain_foreground = true_colour_code | 0xFFFF55;
constexpr std::uint32_t plain_background = true_colour_code | 0x0000AA;

// A picture of `text`, one line of it a line, every cell in the same two colours.
TerminalPicture plain_picture(const std::vector<std::u32string>& text)
{
    TerminalPicture picture;
    picture.lines = static_cast<int>(text.size());
    picture.columns = static_cast<int>(text.front().size());
    for (const auto& line : text) {
        for (const char32_t character : line) {
            picture.cells.push_back({character, plain_foreground, plain_background});
        }
    }
    return picture;
}

void set_cell(TerminalPicture& picture, int line, int column, char32_t character)
{
    picture.cells[static_cast<std::size_t>(line * picture.columns + column)].character = character;
}

// Every cell of the terminal against the picture: character and both colours.
void expect_terminal_shows(const Terminal& terminal, const TerminalPicture& picture)
{
    for (int line = 0; line < picture.lines; ++line) {
        for (int column = 0; column < picture.columns; ++column) {
            SCOPED_TRACE("line " + std::to_string(line) + " column " + std::to_string(column));
            const TerminalCell& wanted =
                picture.cells[static_cast<std::size_t>(line * picture.columns + column)];
            const VTermScreenCell shown = terminal.cell(line, column);
            ASSERT_EQ(shown.chars[0], static_cast<std::uint32_t>(wanted.character));
            ASSERT_TRUE(VTERM_COLOR_IS_RGB(&shown.fg) && VTERM_COLOR_IS_RGB(&shown.bg));
            EXPECT_EQ((Rgb{shown.fg.rgb.red, shown.fg.rgb.green, shown.fg.rgb.blue}),
                      (Rgb{0xFF, 0xFF, 0x55}));
            EXPECT_EQ((Rgb{shown.bg.rgb.red, shown.bg.rgb.green, shown.bg.rgb.blue}),
                      (Rgb{0x00, 0x00, 0xAA}));
        }
    }
}

// Whether `bytes` hold a REP: CSI, digits or none, b.
bool has_repeat(std::string_view bytes)
{
    for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos;
         at = bytes.find("\x1b[", at + 1)) {
        const std::size_t end = bytes.find_first_not_of("0123456789", at + 2);
        if (end != std::string_view::npos && bytes[end] == 'b') {
            return true;
        }
    }
    return false;
}

std::string encode_plain(const TerminalPicture& picture, TerminalScreen& screen,
                         TerminalFeatures features = {})
{
    std::string out;
    encode_picture(picture, screen, out, features);
    return out;
}

} // namespace

// One changed cell puts the cursor just after it; the next changed cell takes the move under
// test, the shortest there is, and the terminal must show that cell in its place.
TEST(TerminalOutput, EachCursorMoveIsTheShortestAndLandsRight)
{
    struct MoveCase {
        const char* note;
        int first_line, first_column, second_line, second_column;
        std::string_view move;
    };
    constexpr MoveCase cases[] = {
        {"carriage return", 3, 10, 3, 0, "\r"},
        {"backspaces", 3, 10, 3, 9, "\b\b"},
        {"back (CUB), shorter than the column", 3, 14, 3, 10, "\x1b[5D"},
        {"forward (CUF), past the cells worth rewriting", 3, 11, 3, 21, "\x1b[9C"},
        {"the column (CHA)", 3, 24, 3, 3, "\x1b[4G"},
        {"the cells in between written again", 3, 4, 3, 7, "aa"},
        {"index: down one, the column kept", 3, 4, 4, 5, "\033D"},
        {"next line: down one, to its start", 3, 4, 4, 0, "\033E"},
        {"reverse index: up one", 3, 4, 2, 5, "\033M"},
        {"down (CUD)", 3, 4, 7, 5, "\x1b[4B"},
        {"up (CUU)", 7, 4, 3, 5, "\x1b[4A"},
        {"the line (VPA), shorter than the count up", 15, 4, 1, 5, "\x1b[2d"},
        {"the position (CUP), shorter than two moves", 2, 20, 9, 3, "\x1b[10;4H"},
    };
    for (const auto& move : cases) {
        SCOPED_TRACE(move.note);
        TerminalPicture picture =
            plain_picture(std::vector<std::u32string>(20, std::u32string(30, U'a')));
        Terminal terminal(20, 30);
        TerminalScreen screen;
        terminal.feed(encode_plain(picture, screen));
        set_cell(picture, move.first_line, move.first_column, U'b');
        terminal.feed(encode_plain(picture, screen));
        set_cell(picture, move.second_line, move.second_column, U'c');
        const std::string bytes = encode_plain(picture, screen);
        EXPECT_EQ(bytes, std::string(move.move) + "c");
        terminal.feed(bytes);
        expect_terminal_shows(terminal, picture);
    }
}

// A run of equal cells goes out as one cell and a REP where the terminal takes REP and that is
// shorter; a cell written through the run already showed it. The cursor after a REP is where
// the next change expects it, at the end of a line too.
TEST(TerminalOutput, RunsOfEqualCellsAreRepeatedWhereTheTerminalTakesIt)
{
    struct RepeatCase {
        const char* note;
        bool repeat;
        std::u32string_view before, after;
        std::string_view sent; // among the bytes
    };
    constexpr RepeatCase cases[] = {
        {"shades, with REP", true, U"aaaaaaaaaaaa", U"a\u2592\u2592\u2592\u2592\u2592\u2592aaaaa",
         "\u2592\x1b[5b"},
        {"shades, without REP", false, U"aaaaaaaaaaaa",
         U"a\u2592\u2592\u2592\u2592\u2592\u2592aaaaa", "\u2592\u2592\u2592\u2592\u2592\u2592"},
        {"through a cell that already shows it", true, U"aaaa\u2592aaaaaaa",
         U"a\u2592\u2592\u2592\u2592\u2592\u2592aaaaa", "\u2592\x1b[5b"},
        {"one shade more: as long as a REP, written", true, U"aaaaaaaaaaaa",
         U"a\u2592\u2592aaaaaaaaa", "\u2592\u2592"},
        {"four letters: shorter written", true, U"aaaaaaaaaaaa", U"abbbbaaaaaaa", "bbbb"},
        {"ten letters", true, U"aaaaaaaaaaaa", U"abbbbbbbbbba", "b\x1b[9b"},
        {"to the last column", true, U"aaaaaaaaaaaa", U"aaaaaaa\u2592\u2592\u2592\u2592\u2592",
         "\u2592\x1b[4b"},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.note);
        const std::u32string other_line(12, U'a');
        TerminalPicture picture = plain_picture({std::u32string(run.before), other_line});
        Terminal terminal(2, 12);
        TerminalScreen screen;
        const TerminalFeatures features{run.repeat};
        terminal.feed(encode_plain(picture, screen, features));
        picture = plain_picture({std::u32string(run.after), other_line});
        const std::string bytes = encode_plain(picture, screen, features);
        EXPECT_NE(bytes.find(run.sent), std::string::npos) << bytes;
        EXPECT_EQ(has_repeat(bytes), has_repeat(run.sent)) << bytes;
        terminal.feed(bytes);
        // The cursor as the encoder thinks it is after the run: one cell more on the next line.
        set_cell(picture, 1, 3, U'c');
        terminal.feed(encode_plain(picture, screen, features));
        expect_terminal_shows(terminal, picture);
    }
}

namespace {

// A picture drawn with letters: '.' a black blank, 'r', 'g' and 'b' blanks in red, green and
// blue, 'R' a full block in red, 's' a shade in yellow on blue.
TerminalCell letter_cell(char letter)
{
    constexpr std::uint32_t black = true_colour_code | 0x000000;
    constexpr std::uint32_t red = true_colour_code | 0xAA0000;
    constexpr std::uint32_t green = true_colour_code | 0x00AA00;
    constexpr std::uint32_t blue = true_colour_code | 0x0000AA;
    switch (letter) {
    case 'r':
        return {U' ', any_colour, red};
    case 'g':
        return {U' ', any_colour, green};
    case 'b':
        return {U' ', any_colour, blue};
    case 'R':
        return {U'\u2588', red, any_colour};
    case 's':
        return {U'\u2592', true_colour_code | 0xFFFF55, blue};
    default:
        return {U' ', any_colour, black};
    }
}

TerminalPicture letter_picture(const std::vector<std::string_view>& rows)
{
    TerminalPicture picture;
    picture.lines = static_cast<int>(rows.size());
    picture.columns = static_cast<int>(rows.front().size());
    for (const auto row : rows) {
        for (const char letter : row) {
            picture.cells.push_back(letter_cell(letter));
        }
    }
    return picture;
}

Rgb shown_rgb(const VTermColor& colour)
{
    return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

Rgb code_rgb(std::uint32_t code)
{
    return {static_cast<int>((code >> 16) & 0xFF), static_cast<int>((code >> 8) & 0xFF),
            static_cast<int>(code & 0xFF)};
}

// Every cell against the picture: a solid cell may show as a blank or a full block.
void expect_terminal_shows_letters(const Terminal& terminal, const TerminalPicture& picture)
{
    for (int line = 0; line < picture.lines; ++line) {
        for (int column = 0; column < picture.columns; ++column) {
            SCOPED_TRACE("line " + std::to_string(line) + " column " + std::to_string(column));
            const TerminalCell& wanted =
                picture.cells[static_cast<std::size_t>(line * picture.columns + column)];
            const VTermScreenCell shown = terminal.cell(line, column);
            ASSERT_TRUE(VTERM_COLOR_IS_RGB(&shown.fg) && VTERM_COLOR_IS_RGB(&shown.bg));
            const bool solid = wanted.character == U' ' || wanted.character == U'\u2588';
            if (!solid) {
                ASSERT_EQ(shown.chars[0], static_cast<std::uint32_t>(wanted.character));
                EXPECT_EQ(shown_rgb(shown.fg), code_rgb(wanted.foreground));
                EXPECT_EQ(shown_rgb(shown.bg), code_rgb(wanted.background));
                continue;
            }
            const std::uint32_t colour =
                wanted.character == U' ' ? wanted.background : wanted.foreground;
            if (shown.chars[0] == U' ') {
                EXPECT_EQ(shown_rgb(shown.bg), code_rgb(colour));
            } else {
                ASSERT_EQ(shown.chars[0], 0x2588u);
                EXPECT_EQ(shown_rgb(shown.fg), code_rgb(colour));
            }
        }
    }
}

// The colour codes (SGR) among `bytes`.
int colour_codes(std::string_view bytes)
{
    int count = 0;
    for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos;
         at = bytes.find("\x1b[", at + 1)) {
        const std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        count += end != std::string_view::npos && bytes[end] == 'm' ? 1 : 0;
    }
    return count;
}

} // namespace

// The changed cells are written in the order that needs the fewest colour codes and moves: an
// edge in one colour is followed down or up the picture, whatever runs of other colours lie
// between; a REP that writes the start of a run left for later leaves it nothing to do. The
// terminal must show the picture whatever the order.
TEST(TerminalOutput, ChangedCellsAreWrittenInTheOrderThatCostsLeast)
{
    struct OrderCase {
        const char* note;
        bool repeat;
        std::vector<std::string_view> before, after;
        int most_colour_codes; // 0: not counted
        std::string_view sent; // among the bytes, where not empty
    };
    const OrderCase cases[] = {
        {"two edges moving right, each followed down in its colour",
         false,
         {"................", "................", "................", "................"},
         {".r........g.....", "..r........g....", "...r........g...", "....r........g.."},
         2,
         "\033D"},
        {"two edges of one colour: down the first, back up the second",
         false,
         {"................", "................", "................", "................"},
         {"..r...g...r.....", "..r...g...r.....", "..r...g...r.....", "..r...g...r....."},
         2,
         "\033M"},
        {"full blocks and blanks of one colour, shades between",
         false,
         {"................", "................", "................"},
         {"..Rss.r...bb....", "...rss.R...bb...", "....Rss.r...bb.."},
         0,
         ""},
        {"a REP runs into the next run on its line",
         true,
         {"................", "......r.........", "................"},
         {"................", "rrrrrrrrrrrrrrr.", "..g............."},
         2,
         "\x1b[14b"},
        {"a rewritten picture over one with unknown cells",
         false,
         {},
         {"rrrr....gggg....", "rrrr....gggg....", "..bb....ss......"},
         0,
         ""},
    };
    for (const auto& order : cases) {
        SCOPED_TRACE(order.note);
        const TerminalFeatures features{order.repeat};
        const int lines = static_cast<int>(order.after.size());
        const int columns = static_cast<int>(order.after.front().size());
        Terminal terminal(lines, columns);
        TerminalScreen screen;
        if (!order.before.empty()) {
            terminal.feed(encode_plain(letter_picture(order.before), screen, features));
        }
        const TerminalPicture after = letter_picture(order.after);
        const std::string bytes = encode_plain(after, screen, features);
        terminal.feed(bytes);
        expect_terminal_shows_letters(terminal, after);
        if (order.most_colour_codes > 0) {
            EXPECT_LE(colour_codes(bytes), order.most_colour_codes) << bytes;
        }
        if (!order.sent.empty()) {
            EXPECT_NE(bytes.find(order.sent), std::string::npos) << bytes;
        }
        // What the encoder believes the terminal has is what it has: one more change lands right.
        TerminalPicture next = after;
        next.cells[static_cast<std::size_t>(columns + 3)] = letter_cell('b');
        terminal.feed(encode_plain(next, screen, features));
        expect_terminal_shows_letters(terminal, next);
    }
}

// A 25-row text page in a terminal one line short keeps its characters: cropped at the bottom,
// never halved.
TEST(TerminalOutput, ATextPageIsCroppedNotHalved)
{
    VgaSnapshot snapshot;
    snapshot.rows = 25;
    for (std::size_t colour = 0; colour < 16; ++colour) {
        const auto reg = static_cast<std::size_t>(text_registers[colour]);
        snapshot.registers[3 * reg] = static_cast<std::uint8_t>(default_colours[colour].red);
        snapshot.registers[3 * reg + 1] = static_cast<std::uint8_t>(default_colours[colour].green);
        snapshot.registers[3 * reg + 2] = static_cast<std::uint8_t>(default_colours[colour].blue);
    }
    const std::string text = "Press Esc to quit";
    for (std::size_t cell = 0; cell < 2000; ++cell) {
        snapshot.page[2 * cell] = cell < text.size() ? static_cast<std::uint8_t>(text[cell]) : 32;
        snapshot.page[2 * cell + 1] = 0x1F;
    }
    Terminal terminal(24, 80);
    TerminalScreen screen;
    terminal.feed(encode(snapshot, true, 80, 24, ColourDepth::true_colour, screen));
    for (std::size_t index = 0; index < text.size(); ++index) {
        const VTermScreenCell cell = terminal.cell(0, static_cast<int>(index));
        EXPECT_EQ(cell.chars[0], static_cast<std::uint32_t>(text[index]));
        EXPECT_EQ((Rgb{cell.fg.rgb.red, cell.fg.rgb.green, cell.fg.rgb.blue}),
                  (Rgb{255, 255, 255}));
        EXPECT_EQ((Rgb{cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue}), (Rgb{0, 0, 170}));
    }
}

// In the terminal's palette the screen shows the registers' colours cell for cell; a register
// change is sent as the palette colours that changed and nothing else.
TEST(TerminalOutput, ThePaletteModeShowsTheRegistersAndSendsOnlyTheirChanges)
{
    std::mt19937 random(13);
    VgaSnapshot snapshot = fifty_row_page(random);
    Terminal terminal(50, 80);
    TerminalScreen screen;
    const std::string first = encode(snapshot, true, 80, 50, ColourDepth::palette_16, screen);
    EXPECT_EQ(first.find("\x1b[38;"), std::string::npos) << "short colour codes only";
    EXPECT_EQ(first.find("\x1b[48;"), std::string::npos);
    terminal.feed(first);
    expect_screen_shows(terminal, snapshot, true, ColourDepth::palette_16);

    // Two text colours change: their two OSC 4, no cell repainted.
    for (const int colour : {3, 12}) {
        const auto reg = static_cast<std::size_t>(text_registers[static_cast<std::size_t>(colour)]);
        snapshot.registers[3 * reg] = static_cast<std::uint8_t>(7 * colour % 64);
        snapshot.registers[3 * reg + 2] = static_cast<std::uint8_t>(61 - colour);
    }
    const std::string change = encode(snapshot, true, 80, 50, ColourDepth::palette_16, screen);
    int colours = 0;
    EXPECT_TRUE(only_palette_colours(change, colours)) << change;
    EXPECT_EQ(colours, 2);
    terminal.feed(change);
    expect_screen_shows(terminal, snapshot, true, ColourDepth::palette_16);
}

// Half blocks take the palette while a picture's mean colours fit in 16 and fall back to the
// other depth when they do not; a resize between the two layouts keeps the terminal right.
TEST(TerminalOutput, HalfBlocksTakeThePaletteWhenTheirColoursFit)
{
    std::mt19937 random(17);
    VgaSnapshot snapshot = few_colour_page(random);
    Terminal terminal(24, 80);
    TerminalScreen screen;
    TerminalPicture picture;
    const auto send = [&](bool blink_visible, ColourDepth overflow) {
        compose_picture(snapshot, blink_visible, terminal.columns, terminal.lines,
                        ColourDepth::palette_16, picture, overflow);
        std::string out;
        encode_picture(picture, screen, out);
        terminal.feed(out);
        return out;
    };
    EXPECT_EQ(send(true, ColourDepth::true_colour).find("\x1b[38;2"), std::string::npos);
    expect_screen_shows(terminal, snapshot, true, ColourDepth::palette_16);

    // A register change moves mean colours; a colour that stays keeps its place.
    const auto reg = static_cast<std::size_t>(text_registers[14]);
    snapshot.registers[3 * reg + 1] = 5;
    send(true, ColourDepth::true_colour);
    expect_screen_shows(terminal, snapshot, true, ColourDepth::palette_16);

    // Too many colours: 24-bit, then 256 colours, then back into the palette.
    std::mt19937 more(19);
    const VgaSnapshot few = snapshot;
    snapshot = fifty_row_page(more);
    send(true, ColourDepth::true_colour);
    expect_screen_shows(terminal, snapshot, true, ColourDepth::true_colour);
    send(true, ColourDepth::palette_256);
    expect_screen_shows(terminal, snapshot, true, ColourDepth::palette_256);
    snapshot = few;
    send(true, ColourDepth::palette_256);
    expect_screen_shows(terminal, snapshot, true, ColourDepth::palette_16);
    terminal.resize(50, 80);
    send(true, ColourDepth::palette_256);
    expect_screen_shows(terminal, snapshot, true, ColourDepth::palette_16);
}

TEST(TerminalOutput, NearestPaletteEntryMatchesAFullSearch)
{
    std::mt19937 random(9);
    for (int sample = 0; sample < 5000; ++sample) {
        const std::uint32_t rgb = random() & 0xFFFFFF;
        const Rgb wanted{static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                         static_cast<int>(rgb & 0xFF)};
        int best = distance(palette_rgb(16), wanted);
        for (int index = 17; index < 256; ++index) {
            best = std::min(best, distance(palette_rgb(index), wanted));
        }
        const int chosen = nearest_palette_index(rgb);
        ASSERT_GE(chosen, 16);
        ASSERT_EQ(distance(palette_rgb(chosen), wanted), best) << wanted;
    }
}

// Terminfo entries compiled by the system's own compiler, in both of its number formats.
TEST(TerminalOutput, TerminfoTellsTrueColourAndRepeat)
{
    if (std::system("tic -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no terminfo compiler";
    }
    struct EntryCase {
        const char* note;
        const char* name;
        const char* capabilities;
        bool true_colour;
        bool repeat = false;
    };
    const EntryCase cases[] = {
        {"256 colours", "td-256", "colors#256, cols#80, bold=\\E[1m,", false},
        {"the RGB flag, beside extended strings", "td-rgb",
         "colors#256, RGB, Ss=\\E[%p1%d q, Se=\\E[2 q, XT,", true},
        {"the Tc flag", "td-tc", "colors#256, Tc,", true},
        {"2^24 colours (32-bit numbers)", "td-direct", "colors#0x1000000, pairs#0x10000,", true},
        {"an extended flag that is not ours", "td-other", "colors#256, XT, AX,", false},
        {"REP", "td-rep", "colors#256, hpa=\\E[%i%p1%dG, rep=%p1%c\\E[%p2%{1}%-%db,", false, true},
        {"REP and 24-bit colour", "td-rep-rgb", "colors#0x1000000, rep=%p1%c\\E[%p2%{1}%-%db, Tc,",
         true, true},
        {"strings past REP but not REP", "td-no-rep", "colors#256, rmam=\\E[?7l, u9=\\E[c,", false},
    };
    TempDir folder;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.note);
        const fs::path source = folder.path / (std::string(entry.name) + ".src");
        write_text(source,
                   std::string(entry.name) + "|test entry,\n\t" + entry.capabilities + "\n");
        const std::string command = "tic -x -o " + (folder.path / "db").string() + " " +
                                    source.string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string compiled =
            read_text(folder.path / "db" / std::string(1, entry.name[0]) / entry.name);
        ASSERT_FALSE(compiled.empty());
        EXPECT_EQ(terminfo_has_true_colour(compiled), entry.true_colour);
        EXPECT_EQ(terminfo_has_repeat(compiled), entry.repeat);
        // Cut short anywhere, an entry never reads past its end (the sanitizers watch) and never
        // claims what it does not say.
        for (std::size_t size = 0; size < compiled.size(); ++size) {
            const bool cut = terminfo_has_true_colour(std::string_view(compiled).substr(0, size));
            if (!entry.true_colour) {
                ASSERT_FALSE(cut) << size;
            }
            const bool cut_repeat = terminfo_has_repeat(std::string_view(compiled).substr(0, size));
            if (!entry.repeat) {
                ASSERT_FALSE(cut_repeat) << size;
            }
        }
    }
    EXPECT_FALSE(terminfo_has_true_colour("not a terminfo entry at all"));
    EXPECT_FALSE(terminfo_has_repeat("not a terminfo entry at all"));
}

TEST(TerminalOutput, PrintedTextShowsInAUtf8Terminal)
{
    struct TextCase {
        const char* note;
        std::string bytes;
        bool final;
        std::string shown;
        std::size_t taken;
    };
    const TextCase cases[] = {
        {"ASCII and line ends stay", "Loading music\n\r", true, "Loading music\n\r", 15},
        {"code page 437 letters become theirs", "ei l\x94yd\x94!", true, "ei l\u00f6yd\u00f6!", 9},
        {"UTF-8 stays UTF-8", "\xc3\xa4\xe2\x96\x91", true, "\u00e4\u2591", 5},
        {"a lead byte without its continuation is code page 437", "\xc3x", true, "\u251cx", 2},
        {"a sequence cut at the end waits for the rest", "ab\xe2\x96", false, "ab", 2},
        {"... unless nothing more comes", "ab\xe2\x96", true, "ab\u0393\u00fb", 4},
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.note);
        std::string out(3 * text.bytes.size(), '\0');
        std::size_t taken = 0;
        out.resize(
            terminal_text(text.bytes.data(), text.bytes.size(), text.final, out.data(), taken));
        EXPECT_EQ(out, text.shown);
        EXPECT_EQ(taken, text.taken);
    }
}

// The viewer's line goes below the page where the terminal has a line there, else into the
// title; it never changes a cell of the page, is sent only when it changes, shows no control
// byte, and leaves as it came.
TEST(TerminalOutput, TheViewersLineGoesBelowThePageOrIntoTheTitle)
{
    struct LineCase {
        const char* note;
        int columns, lines;
        ColourDepth depth;
        int line; // where the viewer's line shows; -1: in the title
    };
    constexpr LineCase cases[] = {
        {"80x52: the line below the page", 80, 52, ColourDepth::true_colour, 51},
        {"100x56 in the palette: centred, below", 100, 56, ColourDepth::palette_16, 53},
        {"80x30 half blocks: below the 25 lines", 80, 30, ColourDepth::palette_256, 27},
        {"80x50: no line left, the title", 80, 50, ColourDepth::true_colour, -1},
        {"80x24 cropped: the title", 80, 24, ColourDepth::palette_256, -1},
    };
    const std::string paused = "Paused  water  1:23 / 3:05";
    const std::string hostile = "Screenshot /tmp/\x1b]0;x\x07\xc3\xa9.png";
    const std::string hostile_shown = "Screenshot /tmp/?]0;x???.png";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        std::mt19937 random(5);
        const VgaSnapshot snapshot = fifty_row_page(random);
        Terminal plain(row.lines, row.columns);
        TerminalScreen plain_screen;
        plain.feed(encode(snapshot, true, row.columns, row.lines, row.depth, plain_screen));

        Terminal terminal(row.lines, row.columns);
        TerminalScreen screen;
        TerminalPicture picture;
        ViewerLine line;
        // One picture showing `text`: the bytes sent.
        const auto show = [&](const std::string& text) {
            compose_picture(snapshot, true, row.columns, row.lines, row.depth, picture);
            std::string out;
            show_viewer_line(picture, 50, row.depth, ColourDepth::true_colour, text, line, out);
            encode_picture(picture, screen, out);
            terminal.feed(out);
            return out;
        };
        // Every cell but those of line `skipped` as the terminal shows the page alone.
        const auto expect_page_alone = [&](int skipped) {
            for (int at = 0; at < row.lines * row.columns; ++at) {
                if (at / row.columns == skipped) {
                    continue;
                }
                const VTermScreenCell shown = terminal.cell(at / row.columns, at % row.columns);
                const VTermScreenCell wanted = plain.cell(at / row.columns, at % row.columns);
                ASSERT_EQ(shown.chars[0], wanted.chars[0]) << "cell " << at;
                ASSERT_TRUE(vterm_color_is_equal(&shown.bg, &wanted.bg)) << "cell " << at;
            }
        };
        const int left = (row.columns - 80) / 2;
        const auto expect_line = [&](const std::string& text) {
            std::string shown;
            for (int column = 0; column < row.columns; ++column) {
                shown += static_cast<char>(terminal.cell(row.line, column).chars[0]);
            }
            EXPECT_EQ(
                shown,
                std::string(static_cast<std::size_t>(left), ' ') + text +
                    std::string(static_cast<std::size_t>(row.columns - left) - text.size(), ' '));
        };

        const std::string first = show(paused);
        expect_page_alone(row.line);
        if (row.line >= 0) {
            EXPECT_EQ(first.find("\x1b]2;"), std::string::npos);
            expect_line(paused);
            const VTermColor grey = terminal.rgb(terminal.cell(row.line, left).fg);
            EXPECT_GT(grey.rgb.red, 128);
        } else {
            const std::string title = "\x1b[22;2t\x1b]2;textdemo: " + paused + "\x07";
            EXPECT_EQ(first.substr(0, title.size()), title) << "before the picture's cells";
        }
        EXPECT_EQ(show(paused), "") << "nothing changed";

        const std::string note = show(hostile);
        EXPECT_EQ(note.find("\x1b]0"), std::string::npos);
        if (row.line >= 0) {
            expect_line(hostile_shown);
        } else {
            EXPECT_EQ(note, "\x1b]2;textdemo: " + hostile_shown + "\x07") << "pushed once";
        }

        // Gone: the line blank as the letterbox, the terminal's own title back.
        const std::string gone = show("");
        expect_page_alone(-1);
        EXPECT_EQ(gone == "\x1b[23;2t\x1b[22;2t", row.line < 0) << gone;
    }
}
