// tests/machine/font_test.cpp: the generated fonts: the exact share of dots of the pixel
// characters in each way the adapter shows them, blocks and box lines that meet across cells, and
// text that reads: every character drawn, letters distinct, one baseline, a gap between neighbours.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "machine/font.h"

namespace {

// One way the adapter shows the characters: a font, and how many of each glyph's lines.
struct FontView {
    std::span<const std::uint8_t> font;
    int glyph_lines; // stride of the font
    int shown_lines;
    const char* name;
};

const FontView tall_view{font_8x16, 16, 16, "8x16"};
const FontView short_view{font_8x8, 8, 8, "8x8"};
const FontView tall_top_view{font_8x16, 16, 8, "first 8 lines of 8x16"};
const FontView full_views[] = {tall_view, short_view};

std::span<const std::uint8_t> glyph(const FontView& view, int character)
{
    return view.font.subspan(static_cast<std::size_t>(character * view.glyph_lines),
                             static_cast<std::size_t>(view.shown_lines));
}

int dots(std::span<const std::uint8_t> lines)
{
    int count = 0;
    for (const std::uint8_t line : lines) {
        count += std::popcount(line);
    }
    return count;
}

int last_inked_line(std::span<const std::uint8_t> lines)
{
    for (int line = static_cast<int>(lines.size()) - 1; line >= 0; --line) {
        if (lines[static_cast<std::size_t>(line)] != 0) {
            return line;
        }
    }
    return -1;
}

// The lines at which a glyph's leftmost (mask 0x80) or rightmost (0x01) column is inked, as a
// bit per line.
std::uint32_t column_lines(std::span<const std::uint8_t> lines, std::uint8_t mask)
{
    std::uint32_t set = 0;
    for (std::size_t line = 0; line < lines.size(); ++line) {
        if ((lines[line] & mask) != 0) {
            set |= 1u << line;
        }
    }
    return set;
}

struct CoverageCase {
    std::uint8_t character;
    int quarters;
    const char* note;
};

constexpr CoverageCase coverage_cases[] = {
    {0, 0, "blank"},          {32, 0, "space"},       {176, 1, "light shade"},
    {177, 2, "medium shade"}, {178, 3, "dark shade"}, {219, 4, "full block"},
};

struct BlockCase {
    std::uint8_t character;
    std::uint8_t upper_half_line;
    std::uint8_t lower_half_line;
    const char* note;
};

constexpr BlockCase block_cases[] = {
    {219, 0xFF, 0xFF, "full block"}, {220, 0x00, 0xFF, "lower half"},
    {221, 0xF0, 0xF0, "left half"},  {222, 0x0F, 0x0F, "right half"},
    {223, 0xFF, 0x00, "upper half"},
};

// Arms from the centre to each edge of the box-drawing characters: 0 none, 1 single, 2 double.
struct BoxCase {
    std::uint8_t character;
    int up, down, left, right;
};

constexpr BoxCase box_cases[] = {
    {179, 1, 1, 0, 0}, {180, 1, 1, 1, 0}, {181, 1, 1, 2, 0}, {182, 2, 2, 1, 0}, {183, 0, 2, 1, 0},
    {184, 0, 1, 2, 0}, {185, 2, 2, 2, 0}, {186, 2, 2, 0, 0}, {187, 0, 2, 2, 0}, {188, 2, 0, 2, 0},
    {189, 2, 0, 1, 0}, {190, 1, 0, 2, 0}, {191, 0, 1, 1, 0}, {192, 1, 0, 0, 1}, {193, 1, 0, 1, 1},
    {194, 0, 1, 1, 1}, {195, 1, 1, 0, 1}, {196, 0, 0, 1, 1}, {197, 1, 1, 1, 1}, {198, 1, 1, 0, 2},
    {199, 2, 2, 0, 1}, {200, 2, 0, 0, 2}, {201, 0, 2, 0, 2}, {202, 2, 0, 2, 2}, {203, 0, 2, 2, 2},
    {204, 2, 2, 0, 2}, {205, 0, 0, 2, 2}, {206, 2, 2, 2, 2}, {207, 1, 0, 2, 2}, {208, 2, 0, 1, 1},
    {209, 0, 1, 2, 2}, {210, 0, 2, 1, 1}, {211, 2, 0, 0, 1}, {212, 1, 0, 0, 2}, {213, 0, 1, 0, 2},
    {214, 0, 2, 0, 1}, {215, 2, 2, 1, 1}, {216, 1, 1, 2, 2}, {217, 1, 0, 1, 0}, {218, 0, 1, 0, 1},
};

// One line, or two with one blank between them.
bool is_line_crossing(std::uint32_t set, int style)
{
    if (style == 1) {
        return std::popcount(set) == 1;
    }
    return std::popcount(set) == 2 && (set & (set >> 1)) == 0 && (set & (set >> 2)) != 0;
}

} // namespace

// Every 4x2 block of dots holds its share, so the shade is even at any size and over any run of
// lines that starts on an even one, as in the 50-row mode showing the 16-line font.
TEST(Font, PixelCharactersCoverTheirShareEvenly)
{
    for (const FontView& view : {tall_view, short_view, tall_top_view}) {
        for (const auto& row : coverage_cases) {
            SCOPED_TRACE(std::string(view.name) + ", " + row.note);
            const auto lines = glyph(view, row.character);
            EXPECT_EQ(dots(lines), row.quarters * 8 * view.shown_lines / 4);
            for (std::size_t line = 0; line < lines.size(); line += 2) {
                for (const int shift : {4, 0}) {
                    const int block =
                        std::popcount(static_cast<unsigned>((lines[line] >> shift) & 0xF)) +
                        std::popcount(static_cast<unsigned>((lines[line + 1] >> shift) & 0xF));
                    EXPECT_EQ(block, row.quarters * 2) << "lines " << line << "-" << line + 1;
                }
            }
        }
    }
}

TEST(Font, BlocksFillTheirHalf)
{
    for (const FontView& view : full_views) {
        for (const auto& row : block_cases) {
            SCOPED_TRACE(std::string(view.name) + ", " + row.note);
            const auto lines = glyph(view, row.character);
            for (int line = 0; line < view.shown_lines; ++line) {
                EXPECT_EQ(lines[static_cast<std::size_t>(line)],
                          line < view.shown_lines / 2 ? row.upper_half_line : row.lower_half_line)
                    << "line " << line;
            }
        }
    }
}

// An arm reaches its edge exactly where every other arm of its kind does, so neighbouring cells
// join; an edge without an arm stays blank.
TEST(Font, BoxLinesMeetAcrossCells)
{
    for (const FontView& view : full_views) {
        SCOPED_TRACE(view.name);
        const int last = view.shown_lines - 1;
        const std::uint32_t vertical[3] = {0, glyph(view, 179)[0], glyph(view, 186)[0]};
        const std::uint32_t horizontal[3] = {0, column_lines(glyph(view, 196), 0x80),
                                             column_lines(glyph(view, 205), 0x80)};
        for (const int style : {1, 2}) {
            EXPECT_TRUE(is_line_crossing(vertical[style], style)) << "vertical style " << style;
            EXPECT_TRUE(is_line_crossing(horizontal[style], style)) << "horizontal style " << style;
        }
        for (const auto& row : box_cases) {
            SCOPED_TRACE(static_cast<int>(row.character));
            const auto lines = glyph(view, row.character);
            EXPECT_EQ(lines[0], vertical[row.up]) << "top edge";
            EXPECT_EQ(lines[static_cast<std::size_t>(last)], vertical[row.down]) << "bottom edge";
            EXPECT_EQ(column_lines(lines, 0x80), horizontal[row.left]) << "left edge";
            EXPECT_EQ(column_lines(lines, 0x01), horizontal[row.right]) << "right edge";
        }
    }
    // Vertical lines fall on the same columns in both fonts.
    EXPECT_EQ(glyph(tall_view, 179)[0], glyph(short_view, 179)[0]);
    EXPECT_EQ(glyph(tall_view, 186)[0], glyph(short_view, 186)[0]);
}

TEST(Font, EveryVisibleCharacterIsDrawn)
{
    for (const FontView& view : full_views) {
        for (int character = 0; character < 256; ++character) {
            const bool blank = character == 0 || character == 32 || character == 255;
            EXPECT_EQ(dots(glyph(view, character)) == 0, blank)
                << view.name << ", character " << character;
        }
    }
}

TEST(Font, LettersCanBeToldApart)
{
    for (const FontView& view : full_views) {
        SCOPED_TRACE(view.name);
        for (int first = 33; first < 127; ++first) {
            for (int second = first + 1; second < 127; ++second) {
                EXPECT_FALSE(std::ranges::equal(glyph(view, first), glyph(view, second)))
                    << static_cast<char>(first) << " and " << static_cast<char>(second);
            }
        }
        // Accents and cedillas survive the squeeze into the cell.
        constexpr std::pair<int, char> accented[] = {{128, 'C'}, {142, 'A'}, {143, 'A'},
                                                     {144, 'E'}, {153, 'O'}, {154, 'U'},
                                                     {165, 'N'}, {130, 'e'}, {164, 'n'}};
        for (const auto& [character, base] : accented) {
            EXPECT_FALSE(std::ranges::equal(glyph(view, character), glyph(view, base)))
                << character << " and " << base;
        }
    }
}

// Letters stand on one line, descenders go below it, and no printable character touches the
// column that separates it from its right-hand neighbour.
TEST(Font, TextSharesABaselineAndKeepsAGap)
{
    constexpr std::string_view on_baseline = "ABCDEFGHIJKLMNOPRSTUVWXYZacemnorsuvwxz";
    constexpr std::string_view with_descender = "gjpqy";
    for (const FontView& view : full_views) {
        SCOPED_TRACE(view.name);
        const int baseline = last_inked_line(glyph(view, 'H'));
        for (const char letter : on_baseline) {
            EXPECT_EQ(last_inked_line(glyph(view, letter)), baseline) << letter;
        }
        for (const char letter : with_descender) {
            EXPECT_GT(last_inked_line(glyph(view, letter)), baseline) << letter;
        }
        for (int character = 33; character < 127; ++character) {
            EXPECT_EQ(column_lines(glyph(view, character), 0x01), 0u)
                << static_cast<char>(character);
        }
    }
}
