// tests/machine/picture_test.cpp: the adapter's picture: the exact coverage of the pixel
// characters in the scan-out, the 9th dot, attribute colours and the blink phase, and cells drawn
// straight into 32-bit dots: scaled, and only those that changed.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "display/text_screen.h"
#include "machine/picture.h"
#include "machine/vga.h"

namespace {

using Pixels = std::vector<std::uint8_t>;

// Gives one colour register number a dot. Lines follow one another at scanout_width(cell_dots),
// not at scanout_max_width, so a reader has to index with the cell width the scan used. The buffer
// has the largest size in either case, because scan_out takes a span of fixed extent.
Pixels scan(const VgaSnapshot& snapshot, bool blink_visible = true, int cell_dots = 8)
{
    Pixels pixels(scanout_max_width * scanout_height);
    scan_out(snapshot, blink_visible, cell_dots,
             std::span<std::uint8_t, scanout_max_width * scanout_height>(pixels));
    return pixels;
}

// How many dots of cell (row, column) show `reg`.
int dots_of(const Pixels& pixels, int cell_height, int row, int column, std::uint8_t reg)
{
    // Fits only a scan of 8-dot cells, as the line length and the column step are both fixed to 8.
    // The result runs from 0 to 128 in 16-line cells and from 0 to 64 in 8-line ones.
    int count = 0;
    for (int line = 0; line < cell_height; ++line) {
        for (int dot = 0; dot < 8; ++dot) {
            count += pixels[static_cast<std::size_t>((row * cell_height + line) * scanout_width(8) +
                                                     column * 8 + dot)] == reg;
        }
    }
    return count;
}

} // namespace

// A quarter of a cell is 2 x cell_height dots, so character 176 shows 32 foreground dots of 128 in
// 16-line cells and 16 of 64 in 8-line ones. The two counts together make up the whole cell, which
// leaves no dot for a third register.
TEST(Picture, PixelCharactersCoverTheirShareInEveryFont)
{
    struct Coverage {
        std::uint8_t character;
        int quarters;
    };
    const Coverage coverages[] = {{0, 0}, {32, 0}, {176, 1}, {177, 2}, {178, 3}, {219, 4}};
    for (const auto& [rows, block] : {std::pair{25, 0}, {50, 0}, {50, 1}}) {
        VgaSnapshot snapshot;
        snapshot.rows = static_cast<std::uint8_t>(rows);
        snapshot.font_block = static_cast<std::uint8_t>(block);
        // A cell is two bytes, character then attribute. The cases lie side by side from the top
        // left, so a case's index is also its column.
        for (std::size_t index = 0; index < std::size(coverages); ++index) {
            snapshot.page[2 * index] = coverages[index].character;
            snapshot.page[2 * index + 1] = 0x1E; // yellow on blue
        }
        const auto pixels = scan(snapshot);
        const int cell_height = rows == 25 ? 16 : 8;
        for (std::size_t index = 0; index < std::size(coverages); ++index) {
            SCOPED_TRACE(testing::Message() << rows << " rows, block " << block << ", character "
                                            << int(coverages[index].character));
            EXPECT_EQ(dots_of(pixels, cell_height, 0, static_cast<int>(index), 62),
                      coverages[index].quarters * 2 * cell_height);
            EXPECT_EQ(dots_of(pixels, cell_height, 0, static_cast<int>(index), 1),
                      (4 - coverages[index].quarters) * 2 * cell_height);
        }
    }
}

// In 9-dot cells the first 8 dots are the 8-dot picture's, and the 9th repeats the 8th only for
// the line-drawing characters 0xC0-0xDF, so boxes and blocks join while shades get a thin line
// of background between cells.
TEST(Picture, NineDotCellsRepeatTheEighthColumnOnlyForLineDrawing)
{
    struct NinthColumn {
        std::uint8_t character;
        // -1 leaves the number to the font and asks only for at least one line. Other values are
        // scaled to the cell's height, so 8 of 16 becomes 4 of 8 in the 50-row picture.
        int lit_lines_of_16; // lines whose 9th dot shows the foreground, in the 16-line font
        const char* note;
    };
    const NinthColumn cases[] = {
        {0xB0, 0, "light shade: background"}, {0xB1, 0, "medium shade: background"},
        {0xB2, 0, "dark shade: background"},  {0xC4, -1, "horizontal line: its 8th column"},
        {0xDB, 16, "full block: every line"}, {0xDF, 8, "upper half block: the top half"},
        {'A', 0, "a letter: background"},
    };
    for (const int rows : {25, 50}) {
        VgaSnapshot snapshot;
        snapshot.rows = static_cast<std::uint8_t>(rows);
        for (std::size_t index = 0; index < std::size(cases); ++index) {
            snapshot.page[2 * index] = cases[index].character;
            snapshot.page[2 * index + 1] = 0x1E; // yellow (register 62) on blue (register 1)
        }
        const auto eight = scan(snapshot, true, 8);
        const auto nine = scan(snapshot, true, 9);
        const int cell_height = rows == 25 ? 16 : 8;
        for (std::size_t index = 0; index < std::size(cases); ++index) {
            SCOPED_TRACE(testing::Message() << rows << " rows, " << cases[index].note);
            int lit = 0;
            for (int line = 0; line < cell_height; ++line) {
                // The same cell lies at different places in the two scans: the cell at index 3
                // starts at column 24 with 8-dot cells and at 27 with 9-dot cells, and the line
                // length changes as well.
                const auto at = [&](const Pixels& pixels, int dots, int dot) {
                    return pixels[static_cast<std::size_t>(line * scanout_width(dots) +
                                                           static_cast<int>(index) * dots + dot)];
                };
                for (int dot = 0; dot < 8; ++dot) {
                    ASSERT_EQ(at(nine, 9, dot), at(eight, 8, dot)) << "line " << line;
                }
                const std::uint8_t ninth = at(nine, 9, 8);
                ASSERT_TRUE(ninth == 62 || ninth == 1) << "line " << line;
                const bool line_drawing =
                    cases[index].character >= 0xC0 && cases[index].character <= 0xDF;
                // The expected dot comes from the 8-dot scan rather than from a font table, so the
                // check holds whatever the glyph looks like.
                EXPECT_EQ(ninth, line_drawing ? at(eight, 8, 7) : 1) << "line " << line;
                lit += ninth == 62;
            }
            if (cases[index].lit_lines_of_16 >= 0) {
                EXPECT_EQ(lit, cases[index].lit_lines_of_16 * cell_height / 16);
            } else {
                EXPECT_GT(lit, 0); // the line reaches the cell's edge
            }
        }
    }
}

TEST(Picture, AttributeBit7BlinksOrBrightensTheBackground)
{
    struct ColourCase {
        const char* note;
        std::uint8_t attribute;
        bool bright;
        bool blink_visible;
        std::uint8_t foreground, background; // colour registers
    };
    // 0x9E is 0x1E with bit 7 set. While that bit means blinking, the background is bits 4 to 6
    // alone and stays register 1; taken as a fourth background bit it turns colour 1 into colour
    // 9, which shows register 57.
    const ColourCase cases[] = {
        {"plain", 0x1E, false, true, 62, 1},
        {"blinking, shown", 0x9E, false, true, 62, 1},
        {"blinking, hidden: the foreground takes the background", 0x9E, false, false, 1, 1},
        {"bright backgrounds: bit 7 is background colour 9", 0x9E, true, false, 62, 57},
        {"colour 6 shows register 20", 0x60, false, true, 0, 20},
    };
    for (const auto& colour_case : cases) {
        SCOPED_TRACE(colour_case.note);
        const auto colours =
            cell_colours(colour_case.attribute, colour_case.bright, colour_case.blink_visible);
        EXPECT_EQ(colours.foreground, colour_case.foreground);
        EXPECT_EQ(colours.background, colour_case.background);
    }
}

TEST(Picture, StoresShowWithoutAPresentCall)
{
    // This test works on the machine's own text memory, not on a snapshot built by hand. The 8x8
    // font gives the 50 rows that row 27 needs.
    set_text_mode(3);
    load_8x8_font(0);
    // 4321 / 2 is cell 2160, whose character is byte 4320 of the page and whose attribute is byte
    // 4321. The foreground of 0x4C is colour 12, which shows register 60, and the full block
    // lights all 64 dots.
    store_cell(4321 / 2, {219, 0x4C});
    VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    EXPECT_EQ(snapshot.page[4321 - 1], 219);
    EXPECT_EQ(snapshot.page[4321], 0x4C);
    const auto pixels = scan(snapshot);
    EXPECT_EQ(dots_of(pixels, 8, 27, 0, 60), 64) << "cell 2160 is row 27, column 0";
    clear_visible_page();
    EXPECT_EQ(visible_cell(2160).character, 0);
    EXPECT_EQ(visible_cell(2160).attribute, 0);
}

namespace {

// Something of everything the scan-out draws apart: shades, blocks and lines (which fill the 9th
// dot), letters, blinking and plain attributes, each register a colour of its own.
VgaSnapshot varied_snapshot(int rows, int font_block)
{
    VgaSnapshot snapshot;
    snapshot.rows = static_cast<std::uint8_t>(rows);
    snapshot.font_block = static_cast<std::uint8_t>(font_block);
    for (std::size_t index = 0; index < snapshot.registers.size(); ++index) {
        snapshot.registers[index] = static_cast<std::uint8_t>((index * 37 + 11) % 64);
    }
    constexpr std::uint8_t characters[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xC4, 0xDF,
                                           'A',  0,    0xC5, 'g',  0xDD};
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        // The added cell / 80 shifts the pattern by one more character each row: cell 80, just
        // below cell 0, takes index 81 % 11 = 4 rather than 3.
        snapshot.page[2 * cell] = characters[(cell + cell / 80) % std::size(characters)];
        // The cast keeps the low 8 bits, so attributes with and without bit 7 both occur: cell 4
        // gets 0x74 and cell 5 gets 0x91.
        snapshot.page[2 * cell + 1] = static_cast<std::uint8_t>(cell * 29 + cell / 80);
    }
    return snapshot;
}

// A distinct 32-bit colour for each register.
std::array<std::uint32_t, 256> distinct_colours()
{
    std::array<std::uint32_t, 256> colours{};
    for (std::uint32_t index = 0; index < colours.size(); ++index) {
        // Red counts up with the register while green counts down, so no two are alike: register
        // 62 becomes 0xFF3EC15A.
        colours[index] = 0xFF000000u | index << 16 | (255 - index) << 8 | 0x5A;
    }
    return colours;
}

// Its top byte is 0x12 where the distinct colours have 0xFF, so a dot that still holds it was not
// given one of them.
constexpr std::uint32_t untouched = 0x12345678;

// An output of `width` x `height` 32-bit dots inside a larger buffer, so dots drawn outside it
// show: a line and 3 dots of margin before, 5 dots after each line.
struct Output {
    int width, height;
    std::ptrdiff_t pitch_dots;
    std::vector<std::uint32_t> buffer;

    // The initialisers rely on the order the members are declared in: pitch_dots has to be set
    // before buffer, whose size is taken from it. The two extra lines are one above and one below
    // the output.
    Output(int output_width, int output_height)
        : width(output_width), height(output_height), pitch_dots(output_width + 8),
          buffer(static_cast<std::size_t>(pitch_dots * (output_height + 2)), untouched)
    {
    }
    std::size_t at(int x, int y) const
    {
        // Skips the margin line and the 3 margin dots: at a width of 720 the pitch is 728, and (0,
        // 0) is dot 731.
        return static_cast<std::size_t>((y + 1) * pitch_dots + 3 + x);
    }
    void draw(const VgaSnapshot& snapshot, bool blink_visible, const CellSet& cells,
              const ScanoutScale& scale)
    {
        // The pitch is passed in bytes, hence the factor 4. Nothing is cleared first, so a second
        // draw goes over the first. The colours are the distinct ones whatever the snapshot's
        // registers hold.
        scan_out_cells(snapshot, blink_visible, distinct_colours(), cells, scale,
                       reinterpret_cast<std::uint8_t*>(&buffer[at(0, 0)]), pitch_dots * 4);
    }
};

} // namespace

// The expected picture is worked out apart from the scaling: the scan-out of the same snapshot is
// sampled for each output dot, and the register found there is turned into its colour.
TEST(Picture, CellsDrawnInto32BitDotsAreTheScanOutScaledByNearestDot)
{
    struct ScaleCase {
        const char* note;
        int cell_dots, rows, font_block, width, height;
    };
    const ScaleCase cases[] = {
        {"one for one", 9, 25, 0, 720, 400},
        {"the window at the start: lines stretched to 4:3", 9, 50, 1, 720, 540},
        {"8-dot cells at 4:3, the 8x8 font", 8, 50, 0, 640, 480},
        {"stretched both ways, unevenly", 9, 25, 0, 1000, 750},
        {"twice over", 9, 50, 0, 1440, 1080},
        {"smaller: dots and lines dropped", 9, 25, 0, 500, 300},
    };
    const auto colours = distinct_colours();
    for (const auto& scale_case : cases) {
        SCOPED_TRACE(scale_case.note);
        const VgaSnapshot snapshot = varied_snapshot(scale_case.rows, scale_case.font_block);
        const Pixels dots = scan(snapshot, false, scale_case.cell_dots);
        Output output(scale_case.width, scale_case.height);
        output.draw(snapshot, false, all_cells(snapshot),
                    scanout_scale(scale_case.cell_dots, scale_case.width, scale_case.height));
        const int source_width = scanout_width(scale_case.cell_dots);
        std::size_t wrong = 0;
        for (int y = 0; y < output.height; ++y) {
            const int source_y = (2 * y + 1) * scanout_height / (2 * output.height);
            for (int x = 0; x < output.width; ++x) {
                const int source_x = (2 * x + 1) * source_width / (2 * output.width);
                const auto reg = dots[static_cast<std::size_t>(source_y * source_width + source_x)];
                wrong += output.buffer[output.at(x, y)] != colours[reg];
            }
        }
        EXPECT_EQ(wrong, 0u);
        const auto drawn = static_cast<std::size_t>(output.width * output.height);
        // Just the margins may still be untouched: for 720 x 400 that is 728 x 402 - 288000 = 4656
        // dots. Fewer means a margin was written, more that an output dot was left out.
        EXPECT_EQ(std::count(output.buffer.begin(), output.buffer.end(), untouched),
                  static_cast<std::ptrdiff_t>(output.buffer.size() - drawn))
            << "dots outside the output were written";
    }
}

// Two demands on changed_cells: the cells it marks must be enough to turn the last picture into
// the next, and the expected count keeps it from marking more.
TEST(Picture, DrawingTheChangedCellsOverTheLastPictureGivesTheNext)
{
    const auto blinking_cells = [](const VgaSnapshot& snapshot) {
        std::size_t count = 0;
        for (std::size_t cell = 0; cell < 2000; ++cell) {
            count += (snapshot.page[2 * cell + 1] & 0x80) != 0;
        }
        return count;
    };
    struct ChangeCase {
        const char* note;
        bool bright_backgrounds; // in both pictures
        void (*change)(VgaSnapshot& next, bool& next_blink_visible);
        std::size_t marked; // 0: nothing to draw
    };
    const ChangeCase cases[] = {
        {"one character", false,
         [](VgaSnapshot& next, bool&) { next.page[2 * (3 * 80 + 5)] = 0xDB; }, 1},
        {"the last cell's attribute", false,
         [](VgaSnapshot& next, bool&) { next.page[2 * 1999 + 1] ^= 0x01; }, 1},
        {"two runs in one row", false,
         [](VgaSnapshot& next, bool&) {
             // Columns 10 to 12 make one run and column 40 another. Flipping a bit makes sure each
             // character differs from the one it replaces.
             for (const int column : {10, 11, 12, 40}) {
                 next.page[std::size_t(2 * (7 * 80 + column))] ^= 0x01;
             }
         },
         4},
        {"the blink phase turns: the blinking cells", false,
         [](VgaSnapshot&, bool& visible) { visible = false; },
         blinking_cells(varied_snapshot(25, 0))},
        {"the blink phase turns under bright backgrounds: nothing", true,
         [](VgaSnapshot&, bool& visible) { visible = false; }, 0},
        {"bright backgrounds turned on: every cell", false,
         [](VgaSnapshot& next, bool&) { next.blink = 0; }, 2000},
        {"a register text shows: every cell", false,
         [](VgaSnapshot& next, bool&) { next.registers[3 * 57 + 1] ^= 0x01; }, 2000},
        {"a register text never shows: nothing", false,
         [](VgaSnapshot& next, bool&) { next.registers[3 * 100] ^= 0x01; }, 0},
        {"50 rows: every cell of them", false, [](VgaSnapshot& next, bool&) { next.rows = 50; },
         4000},
        {"the same picture: nothing", false, [](VgaSnapshot&, bool&) {}, 0},
    };
    // At 540 lines a 16-line cell covers 21.6 output lines, so cells differ in height, and one
    // drawn alone has to cover the same lines as it does in a whole picture.
    const ScanoutScale scale = scanout_scale(9, 720, 540);
    for (const auto& change_case : cases) {
        SCOPED_TRACE(change_case.note);
        VgaSnapshot last = varied_snapshot(25, 0);
        // Blink 0 means bright backgrounds. It is set before the copy below, so the setting is not
        // itself a change.
        last.blink = change_case.bright_backgrounds ? 0 : 1;
        VgaSnapshot next = last;
        bool next_blink_visible = true;
        change_case.change(next, next_blink_visible);
        const CellSet cells = changed_cells(last, true, next, next_blink_visible);
        EXPECT_EQ(
            static_cast<std::size_t>(std::count(cells.marked.begin(), cells.marked.end(), true)),
            change_case.marked);
        EXPECT_EQ(any_cells(cells), change_case.marked > 0);
        // Both buffers end with the next picture, one drawn over the last and one drawn afresh. As
        // draw uses fixed colours, a changed register shows only in the count above, not in this
        // comparison.
        Output incremental(720, 540);
        incremental.draw(last, true, all_cells(last), scale);
        incremental.draw(next, next_blink_visible, cells, scale);
        Output whole(720, 540);
        whole.draw(next, next_blink_visible, all_cells(next), scale);
        EXPECT_TRUE(incremental.buffer == whole.buffer) << "the picture drawn over differs";
    }
}

TEST(Picture, LetterboxFitsTheLargest4By3AreaRoundedToTheNearestDot)
{
    struct LetterboxCase {
        const char* note;
        int width, height;
        // With this set, the fitted side and the offset go down to even values, while the side
        // that fills the output keeps its size: 1001 stays 1001. Without it a half dot of offset
        // is dropped: (1280 - 1067) / 2 = 106.5 gives 106.
        bool even_edges;
        PictureArea area;
    };
    const LetterboxCase cases[] = {
        {"4:3 already: no bars", 720, 540, false, {0, 0, 720, 540}},
        {"wider: bars left and right", 720, 480, false, {40, 0, 640, 480}},
        {"taller: bars above and below", 400, 400, false, {0, 50, 400, 300}},
        {"800 x 4/3 = 1066.67 rounds up", 1280, 800, false, {106, 0, 1067, 800}},
        {"the same on even dots", 1280, 800, true, {106, 0, 1066, 800}},
        {"1001 x 3/4 = 750.75 rounds up", 1001, 1000, false, {0, 124, 1001, 751}},
        {"on even dots: 750, centred at 124 (even)", 1001, 1000, true, {0, 124, 1001, 750}},
        {"an odd centring offset goes down to even", 644, 480, true, {2, 0, 640, 480}},
        {"nothing to show", 0, 0, false, {0, 0, 0, 0}},
    };
    for (const auto& letterbox_case : cases) {
        SCOPED_TRACE(letterbox_case.note);
        const PictureArea area =
            letterbox(letterbox_case.width, letterbox_case.height, letterbox_case.even_edges);
        EXPECT_EQ(area.x, letterbox_case.area.x);
        EXPECT_EQ(area.y, letterbox_case.area.y);
        EXPECT_EQ(area.width, letterbox_case.area.width);
        EXPECT_EQ(area.height, letterbox_case.area.height);
    }
}

TEST(Picture, NearestDotsShowTheDotUnderEachOutputDotsCentre)
{
    struct NearestCase {
        const char* note;
        int output_size, picture_size;
        std::vector<int> dots;
    };
    // Output dot i shows picture dot (2i + 1) x picture_size / (2 x output_size), rounded down:
    // for 4 dots from 8 that is 8/8, 24/8, 40/8 and 56/8. An output of 0 gives an empty list.
    const NearestCase cases[] = {
        {"twice as many: each dot twice", 6, 3, {0, 0, 1, 1, 2, 2}},
        {"half as many: every second dot, from the centres", 4, 8, {1, 3, 5, 7}},
        {"3 over 2: centres at 1/3, 1 and 5/3", 3, 2, {0, 1, 1}},
        {"one for one", 3, 3, {0, 1, 2}},
        {"an empty output", 0, 720, {}},
    };
    for (const auto& nearest_case : cases) {
        SCOPED_TRACE(nearest_case.note);
        EXPECT_EQ(nearest_dots(nearest_case.output_size, nearest_case.picture_size),
                  nearest_case.dots);
    }
}

TEST(Picture, RegisterComponentsReachTheNearestOf256LevelsAndBlinkHalvesAPeriodOf32)
{
    for (int six_bit = 0; six_bit < 64; ++six_bit) {
        SCOPED_TRACE(six_bit);
        // 255/63 is 85/21, and with an odd denominator no value falls halfway between two levels,
        // so the way ties are rounded does not matter.
        const auto expected = static_cast<int>(std::lround(six_bit * 255.0 / 63.0));
        EXPECT_EQ(register_component_8bit(static_cast<std::uint8_t>(six_bit)), expected);
        EXPECT_EQ(register_component_8bit(static_cast<std::uint8_t>(six_bit | 0xC0)), expected)
            << "the top two bits are no part of a register";
    }
    VgaSnapshot snapshot;
    // A register's three bytes are red, green and blue in that order: 63, 21 and 1 become 0xFF,
    // 0x55 and 0x04.
    snapshot.registers[3 * 200] = 63;
    snapshot.registers[3 * 200 + 1] = 21;
    snapshot.registers[3 * 200 + 2] = 1;
    EXPECT_EQ(register_rgb(snapshot, 200), 0xFF5504u);
    EXPECT_EQ(register_colours_argb(snapshot)[200], 0xFFFF5504u);

    struct BlinkCase {
        std::uint32_t refresh;
        bool visible;
    };
    // 16 refreshes shown, then 16 hidden. The largest 32-bit value is 31 within its period, so a
    // counter that wraps to 0 carries the phase on without a jump.
    const BlinkCase blink_cases[] = {
        {0, true}, {15, true}, {16, false}, {31, false}, {32, true}, {0xFFFFFFFFu, false},
    };
    for (const auto& blink_case : blink_cases) {
        SCOPED_TRACE(blink_case.refresh);
        EXPECT_EQ(blink_visible_at(blink_case.refresh), blink_case.visible);
    }
}
