// tests/machine/crt_test.cpp: the CRT look: where the picture sits at each output size (the
// whole-number scale of the 400 lines), and that drawing only the changed cells leaves the same
// dots as drawing the picture whole, glow and all.

#include <vector>

#include <gtest/gtest.h>

#include "machine/crt.h"
#include "machine/vga.h"

namespace {

// A picture with bright and dark cells side by side in both row modes, so the glow reaches over.
VgaSnapshot fixture(std::uint8_t rows, std::uint8_t seed)
{
    VgaSnapshot snapshot;
    snapshot.rows = rows;
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        const auto value = static_cast<std::uint32_t>(cell * 2654435761u + seed * 40503u);
        snapshot.page[2 * cell] = static_cast<std::uint8_t>(
            std::array<std::uint8_t, 6>{32, 176, 177, 178, 219, 'A'}[(value >> 8) % 6]);
        snapshot.page[2 * cell + 1] = static_cast<std::uint8_t>(value >> 16) & 0x7F;
    }
    for (std::size_t index = 0; index < 768; ++index) {
        snapshot.registers[index] = static_cast<std::uint8_t>((index * 37 + seed) % 64);
    }
    return snapshot;
}

std::vector<std::uint32_t> whole(CrtScreen& screen, const VgaSnapshot& snapshot)
{
    std::vector<std::uint32_t> out(static_cast<std::size_t>(screen.width * screen.height));
    crt_draw_whole(screen, snapshot, true, out.data(), screen.width);
    return out;
}

} // namespace

TEST(Crt, ThePictureIsScaledByAWholeNumberOfLinesWhereItFits)
{
    struct PlaceCase {
        const char* note;
        int width, height;
        int scale;
        PictureArea area;
    };
    const PlaceCase cases[] = {
        {"the capture's default: 2 lines a line, 4:3 of 800", 1440, 1080, 2, {186, 140, 1067, 800}},
        {"the window's first size: 1 line a line", 720, 540, 1, {93, 70, 533, 400}},
        {"wide: the height decides", 1920, 1080, 2, {426, 140, 1067, 800}},
        {"tall: the width decides", 800, 1200, 1, {133, 400, 533, 400}},
        {"4 lines a line, 4:3 of 1600 lines", 2560, 1600, 4, {213, 0, 2133, 1600}},
        {"under 400 lines: the 4:3 letterbox", 600, 300, 0, {100, 0, 400, 300}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(crt_line_scale(row.width, row.height), row.scale);
        const PictureArea area = crt_area(row.width, row.height);
        EXPECT_EQ(area.x, row.area.x);
        EXPECT_EQ(area.y, row.area.y);
        EXPECT_EQ(area.width, row.area.width);
        EXPECT_EQ(area.height, row.area.height);
    }
    // The grille's mean (1 + 2 x 200/256) / 3, times the lines' (1 + 128/256) / 2 at two a line.
    EXPECT_NEAR(crt_mean_gain(2), (1 + 2 * 200 / 256.0) / 3 * 0.75, 1e-9);
    EXPECT_NEAR(crt_mean_gain(1), (1 + 2 * 200 / 256.0) / 3, 1e-9);
}

TEST(Crt, DrawingTheChangedCellsLeavesTheDotsOfTheWholePicture)
{
    struct DrawCase {
        const char* note;
        int width, height, cell_dots;
        std::uint8_t rows;
    };
    const DrawCase cases[] = {
        {"two lines a line, 50 rows", 1440, 1080, 9, 50},
        {"one line a line, 25 rows, 8-dot cells", 720, 540, 8, 25},
        {"three lines a line", 1600, 1200, 9, 50},
        {"no whole number fits", 500, 380, 9, 50},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        const VgaSnapshot first = fixture(row.rows, 1);
        VgaSnapshot next = first;
        // A few cells change: a bright block beside dark ones, at the edges and in the middle.
        for (const std::size_t cell : {0u, 81u, 500u, 501u, 999u, 79u, 80u * 24 + 40}) {
            next.page[2 * cell] = 219;
            next.page[2 * cell + 1] = 0x0F;
        }
        CrtScreen moving = crt_screen(row.cell_dots, row.width, row.height);
        std::vector<std::uint32_t> out = whole(moving, first);
        std::vector<CrtRectangle> drawn;
        const CellSet cells = changed_cells(first, true, next, true);
        auto* area =
            reinterpret_cast<std::uint8_t*>(out.data() + moving.area.y * row.width + moving.area.x);
        crt_draw(moving, next, true, cells, area, row.width * 4, drawn);
        EXPECT_FALSE(drawn.empty());
        CrtScreen fresh = crt_screen(row.cell_dots, row.width, row.height);
        EXPECT_TRUE(out == whole(fresh, next));
    }
}

// A changed cell is lit again only where its dots look different: a colour register's change
// reaches every cell that shows it, a change nobody sees draws nothing, and a whole drawing into
// a screen that drew before starts from nothing kept.
TEST(Crt, OnlyCellsThatLookDifferentAreDrawnAgain)
{
    struct ChangeCase {
        const char* note;
        void (*change)(VgaSnapshot&);
        bool blink_turns;
        bool draws;
    };
    const ChangeCase cases[] = {
        {"a colour register text shows", [](VgaSnapshot& next) { next.registers[3 * 7] ^= 0x3F; },
         false, true},
        {"the blink phase, for a blinking cell", [](VgaSnapshot&) {}, true, true},
        {"a blank's foreground and a full block's background",
         [](VgaSnapshot& next) {
             next.page[2 * 10 + 1] = 0x01;
             next.page[2 * 2000 + 1] = 0x0C;
         },
         false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        VgaSnapshot first = fixture(50, 2);
        const auto put = [&first](std::size_t cell, std::uint8_t character, std::uint8_t colour) {
            first.page[2 * cell] = character;
            first.page[2 * cell + 1] = colour;
        };
        put(10, 32, 0x02);
        put(2000, 219, 0x1C);
        put(123, 219, 0x8E);
        VgaSnapshot next = first;
        row.change(next);
        const bool blink_visible = !row.blink_turns;
        CrtScreen moving = crt_screen(9, 1067, 800);
        std::vector<std::uint32_t> out = whole(moving, first);
        std::vector<CrtRectangle> drawn;
        const CellSet cells = changed_cells(first, true, next, blink_visible);
        ASSERT_TRUE(any_cells(cells));
        auto* area =
            reinterpret_cast<std::uint8_t*>(out.data() + moving.area.y * 1067 + moving.area.x);
        crt_draw(moving, next, blink_visible, cells, area, 1067 * 4, drawn);
        EXPECT_EQ(!drawn.empty(), row.draws);
        CrtScreen fresh = crt_screen(9, 1067, 800);
        std::vector<std::uint32_t> expected(out.size());
        crt_draw_whole(fresh, next, blink_visible, expected.data(), 1067);
        EXPECT_TRUE(out == expected);
        CrtScreen unused = crt_screen(9, 1067, 800);
        EXPECT_TRUE(whole(moving, first) == whole(unused, first));
    }
}
