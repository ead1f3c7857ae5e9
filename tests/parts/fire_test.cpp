// tests/parts/fire_test.cpp: tests of parts/fire.cpp: the in-place fire rule, the heat source, the
// credits tiles on their rows, the ramp as the page shows it, and the part through the headless
// machine.

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "content/pcx_writer.h"
#include "content/s3m_writer.h"
#include "display/text_screen.h"
#include "parts/fire.h"
#include "parts/part_sequence.h"
#include "tests/test_support.h"

namespace {

using FireField = std::array<std::uint8_t, 4800>;

constexpr std::size_t at(std::size_t row, std::size_t column)
{
    return row * 80 + column;
}

struct RuleCase {
    std::array<std::pair<std::size_t, std::uint8_t>, 3> set; // bytes set before the pass
    std::size_t cell;
    std::uint8_t expected;
    const char* note;
};
// At row 1, column 0, L is the last byte of row 0, which the pass never writes, so L can be set.
constexpr RuleCase rule_cases[] = {
    {{{{79, 255}, {81, 255}, {160, 255}}}, 80, 254, "three 255s: (1020 - 3) / 4, the largest"},
    {{{{79, 0}, {81, 0}, {160, 255}}}, 80, 126, "D alone: (510 - 3) / 4, black in the ramp"},
    {{{{79, 10}, {81, 20}, {160, 30}}}, 80, 21, "L + R + 2D = 90: 87 / 4"},
    {{{{79, 7}, {81, 0}, {160, 0}}}, 80, 1, "s = 7: (7 - 3) / 4"},
    {{{{79, 3}, {81, 0}, {160, 0}}}, 80, 0, "s = 3 gives 0"},
    {{{{79, 0}, {81, 2}, {160, 0}}}, 80, 0, "s = 2 is not taken below 0"},
    {{{{at(56, 0), 200}, {0, 0}, {0, 0}}}, at(55, 79), 49, "at column 79 R is row 56's first byte"},
};

TEST(FireRule, FollowsTheDesignsCasesAndReachesAcrossRowEnds)
{
    for (const RuleCase& c : rule_cases) {
        SCOPED_TRACE(c.note);
        FireField field{};
        for (const auto& [index, value] : c.set) {
            field[index] = value;
        }
        fire_step(field);
        EXPECT_EQ(field[c.cell], c.expected);
    }
}

TEST(FireRule, WritesRowsOneToFiftyFiveOnly)
{
    // A uniform 200 cools to (800 - 3) / 4 = 199 in the first cell, and (199 + 200 + 400 - 3) / 4 =
    // 199 in every later one.
    FireField field{};
    field.fill(200);
    fire_step(field);
    for (std::size_t row = 0; row < 60; ++row) {
        const std::uint8_t expected = row >= 1 && row <= 55 ? 199 : 200;
        for (std::size_t column = 0; column < 80; ++column) {
            ASSERT_EQ(field[at(row, column)], expected) << row << ", " << column;
        }
    }
}

TEST(FireRule, ReadsTheLeftNeighbourAlreadyReplacedSoHeatLeansLeft)
{
    // A hot column at column 40, rows 10..20. In row 15, column 39 reads the column's old 255 as
    // R: (255 - 3) / 4 = 63. The column reads 63 as L and 255 as D: (63 + 510 - 3) / 4 = 142.
    // Column 41 reads that 142 as L: 139 / 4 = 34, and the new values carry on rightward.
    FireField field{};
    for (std::size_t row = 10; row <= 20; ++row) {
        field[at(row, 40)] = 255;
    }
    fire_step(field);
    constexpr std::array<std::uint8_t, 7> expected{0, 63, 142, 34, 7, 1, 0}; // columns 38..44
    for (std::size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(field[at(15, 38 + n)], expected[n]) << "column " << 38 + n;
    }

    // Pressed in on every step, the column warms more of its left side than of its right.
    for (int step = 0; step < 40; ++step) {
        for (std::size_t row = 10; row <= 20; ++row) {
            field[at(row, 40)] = 255;
        }
        fire_step(field);
    }
    for (std::size_t distance = 1; distance <= 4; ++distance) {
        EXPECT_GT(field[at(15, 40 - distance)], field[at(15, 40 + distance)]) << distance;
    }
    EXPECT_GT(field[at(15, 35)], 0);
}

TEST(FireSource, FillsRowFiftyTwoWithHeatFrom128To255)
{
    FireField field{};
    field.fill(9);
    feed_fire(field);
    std::set<int> values;
    for (std::size_t row = 0; row < 60; ++row) {
        for (std::size_t column = 0; column < 80; ++column) {
            const std::uint8_t value = field[at(row, column)];
            if (row == 52) {
                EXPECT_GE(value, 128) << column;
                values.insert(value);
            } else {
                ASSERT_EQ(value, 9) << row << ", " << column;
            }
        }
    }
    EXPECT_GT(values.size(), 40u); // one random number per column, not one per row
}

// ---- the credits ----

// Tile t (top-left pixel at column 80 x (t mod 4), row 50 x (t / 4)) has its two corner pixels and
// a short bar at tile column 3 + 4t, rows 6..17, all non-zero and all different.
constexpr std::size_t bar_column(std::size_t tile)
{
    return 3 + 4 * tile;
}

std::vector<std::pair<std::size_t, std::size_t>> tile_pixels(std::size_t tile)
{
    std::vector<std::pair<std::size_t, std::size_t>> pixels{{0, 0}, {49, 79}};
    for (std::size_t row = 6; row <= 17; ++row) {
        pixels.emplace_back(row, bar_column(tile));
    }
    return pixels;
}

std::vector<std::uint8_t> credits_picture()
{
    std::vector<std::uint8_t> picture(64000);
    for (std::size_t tile = 0; tile < 16; ++tile) {
        for (const auto& [row, column] : tile_pixels(tile)) {
            const std::size_t y = 50 * (tile / 4) + row;
            const std::size_t x = 80 * (tile % 4) + column;
            picture[y * 320 + x] = static_cast<std::uint8_t>(1 + (tile * 16 + row) % 255);
        }
    }
    return picture;
}

constexpr int no_tile = -1;
struct TileCase {
    std::uint32_t start, position, row;
    int tile;
    const char* note;
};
constexpr TileCase tile_cases[] = {
    {17, 17, 0, 0, "first row of the first order"},
    {17, 17, 7, 0, "row 7 still presses"},
    {17, 17, 8, no_tile, "rows 8..15 press nothing"},
    {17, 17, 15, no_tile, "row 15"},
    {17, 17, 16, 1, "row 16 brings the next tile"},
    {17, 18, 33, 6, "second order, third tile"},
    {17, 20, 55, 15, "the last tile, last pressing row"},
    {17, 20, 56, no_tile, "rows 56..63"},
    {0, 3, 48, 15, "numbering is from the start position, not from 17"},
    {17, 21, 0, no_tile, "tile 16: past the picture"},
    {2, 40, 7, no_tile, "an early start: far past the picture"},
    {17, 16, 0, no_tile, "the position went back below the start"},
    {0, 0x40000000, 0, no_tile, "4 x orders would wrap to tile 0"},
};

TEST(FireCredits, PressesTheMusicsTileDuringTheFirstEightRowsOfItsSixteen)
{
    const std::vector<std::uint8_t> picture = credits_picture();
    const std::span<const std::uint8_t, 64000> picture_span(picture.data(), 64000);
    for (const TileCase& c : tile_cases) {
        SCOPED_TRACE(c.note);
        FireField field{};
        for (std::size_t index = 0; index < field.size(); ++index) {
            field[index] = static_cast<std::uint8_t>(index % 97 + 3);
        }
        FireField expected = field;
        if (c.tile != no_tile) {
            for (const auto& [row, column] : tile_pixels(static_cast<std::size_t>(c.tile))) {
                expected[at(row + 1, column)] = 255; // tile row y is field row y + 1
            }
        }
        press_credits_tile(field, picture_span, c.start, c.position, c.row);
        EXPECT_TRUE(field == expected);
    }
}

// The ramp's cells as the design's table gives them, by heat.
struct RampCase {
    std::uint8_t heat;
    TextCell cell;
};
constexpr RampCase ramp_cases[] = {
    {0, {32, 0x04}},    {24, {32, 0x06}},   {44, {32, 0x0E}},   {100, {32, 0x0F}},
    {131, {32, 0x04}},  {132, {176, 0x04}}, {148, {178, 0x04}}, {152, {32, 0x46}},
    {172, {32, 0x6E}},  {196, {219, 0x6E}}, {200, {219, 0x7E}}, {224, {32, 0x7E}},
    {228, {176, 0x7F}}, {251, {219, 0x7F}}, {252, {177, 0x19}}, {255, {177, 0x19}},
};

TEST(FireShow, ShowsFieldRowsOneToFiftyThroughTheRamp)
{
    // Rows 0 and 51 are hot, so showing either of them would put blue where black belongs.
    FireField field{};
    std::fill_n(field.begin(), 80, 255);
    std::fill_n(field.begin() + at(51, 0), 80, 255);
    std::vector<std::pair<std::size_t, TextCell>> placed; // screen cell, expected cell
    for (std::size_t n = 0; n < std::size(ramp_cases); ++n) {
        const std::size_t screen_row = n == 0 ? 0 : (n * 3 + 4) % 50;
        const std::size_t column = (n * 17 + 5) % 80;
        field[at(screen_row + 1, column)] = ramp_cases[n].heat;
        placed.emplace_back(at(screen_row, column), ramp_cases[n].cell);
    }
    field[at(50, 79)] = 255; // the bottom-right cell of the screen
    placed.emplace_back(at(49, 79), TextCell{177, 0x19});
    show_fire(field);
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        TextCell expected{32, 0x04};
        for (const auto& [where, what] : placed) {
            if (where == cell) {
                expected = what;
            }
        }
        const TextCell shown = visible_cell(cell);
        ASSERT_EQ(shown.character, expected.character) << "cell " << cell;
        ASSERT_EQ(shown.attribute, expected.attribute) << "cell " << cell;
    }
}

// ---- through the headless machine ----

// Every distinct cell of the fire's ramp.
const std::set<std::pair<int, int>> fire_cells{
    {32, 0x04},  {32, 0x06},  {32, 0x0E},  {32, 0x0F},  {176, 0x04}, {177, 0x04}, {178, 0x04},
    {32, 0x46},  {176, 0x46}, {177, 0x46}, {178, 0x46}, {32, 0x6E},  {176, 0x6E}, {177, 0x6E},
    {178, 0x6E}, {219, 0x6E}, {219, 0x7E}, {178, 0x7E}, {177, 0x7E}, {176, 0x7E}, {32, 0x7E},
    {176, 0x7F}, {177, 0x7F}, {178, 0x7F}, {219, 0x7F}, {177, 0x19},
};

// 24 orders at speed 1, tempo 255 (about 1.5 rows per refresh). Order 0 and orders 17 on are full
// patterns, for the intro's rows and the fire's tiles; orders 1..16 break after 8 rows, so the
// parts between pass quickly.
S3mModule fast_sequence_module()
{
    S3mModule module = fixture_module(24, 1, 255);
    S3mPattern short_pattern;
    short_pattern.rows[7].push_back({0, s3m_no_note, 0, s3m_no_volume, 3, 0});
    module.patterns.push_back(short_pattern);
    for (std::size_t order = 1; order <= 16; ++order) {
        module.orders[order] = 1;
    }
    return module;
}

bool page_is_blank(const PageRecord& record)
{
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        if (record.page[2 * cell] != 32 || record.page[2 * cell + 1] != 0x07) {
            return false;
        }
    }
    return true;
}

// The look of a pressed-in pixel: ramp entry 63, heat 252..255.
bool is_blue(const PageRecord& record, std::size_t cell)
{
    return record.page[2 * cell] == 177 && record.page[2 * cell + 1] == 0x19;
}

bool ends_with_closing_message(const std::string& out)
{
    return out.ends_with("Vilkoja elite production 1998 - me teimme sen taas :)\n\r");
}

// Whether the part sequence that demo_main runs holds all eight parts, in their order.
bool whole_sequence_in_demo()
{
    using Entry = void (*)(std::uint16_t);
    const std::array<std::pair<Entry, std::uint16_t>, 8> calls{{
        {run_without_variant<run_intro>, 0},
        {run_without_variant<run_wobble>, 0},
        {run_without_variant<run_water>, 0},
        {run_tunnel, 2},
        {run_tunnel, 1},
        {run_tunnel, 0},
        {run_without_variant<run_landscape>, 0},
        {run_without_variant<run_fire_credits>, 0},
    }};
    if (part_sequence.size() != calls.size()) {
        return false;
    }
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const PartRow& part = part_sequence[index];
        if (part.entry != calls[index].first || part.variant != calls[index].second) {
            return false;
        }
    }
    return true;
}

struct SequenceRun {
    RunResult result;
    std::vector<PageRecord> records;
    std::vector<TraceLine> trace;
};

SequenceRun run_sequence(const S3mModule& module, const std::vector<std::uint8_t>* credits)
{
    TempDir data;
    copy_data_set(data.path);
    write_bytes(data.path / "ppp.s3m", write_s3m(module));
    if (credits != nullptr) {
        std::array<std::uint8_t, 768> palette{};
        for (std::size_t n = 0; n < palette.size(); ++n) {
            palette[n] = static_cast<std::uint8_t>(n * 5);
        }
        write_bytes(data.path / "cregre.pcx", write_pcx(320, 200, *credits, palette));
    }
    TempDir out;
    write_text(out.path / "keys.txt", "# the final wait is answered with Enter\n");
    auto arguments = headless_arguments(data.path);
    for (const char* extra : {"--dump-pages", "pages.bin", "--trace", "trace.txt", "--keys",
                              "keys.txt", "--max-ticks", "5000"}) {
        arguments.emplace_back(extra);
    }
    SequenceRun run;
    run.result = run_textdemo(arguments, out.path);
    run.records = read_dump(out.path / "pages.bin");
    run.trace = read_trace(out.path / "trace.txt");
    for (std::size_t n = 0; n < run.trace.size(); ++n) {
        EXPECT_EQ(run.trace[n].refresh, n + 1) << "the trace has one line per refresh";
    }
    return run;
}

TEST(FireEndToEnd, PressesEachTileOnItsRowsAndLetsItBurnOff)
{
    if (!data_set_available()) {
        GTEST_SKIP() << "the generated data set is not built";
    }
    const std::vector<std::uint8_t> credits = credits_picture();
    const SequenceRun run = run_sequence(fast_sequence_module(), &credits);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_FALSE(run.records.empty());
    ASSERT_GE(run.trace.size(), run.records.back().refresh);

    // The fire's first record is the page its mode set left blank, before its first frame shows:
    // the last blank 50-row page of the run. Its entry polled in that same refresh.
    std::size_t first = run.records.size();
    for (std::size_t n = 0; n < run.records.size(); ++n) {
        const PageRecord& record = run.records[n];
        if (record.rows == 50 && record.font_block == 1 && page_is_blank(record)) {
            first = n;
        }
    }
    ASSERT_LT(first + 1, run.records.size()) << "no fire frame was shown";
    const auto trace_of = [&](std::uint32_t refresh) { return run.trace[refresh - 1]; };
    const std::uint32_t start_position = trace_of(run.records[first].refresh).order;
    if (whole_sequence_in_demo()) {
        EXPECT_EQ(start_position, 17u) << "the landscape ends at order 17";
    }

    // The frame shown at refresh n was drawn from polls in refresh n - 1, up to the frame after
    // the first poll at order 21; after it the page keeps that frame for the final key wait.
    std::set<int> tiles_seen;
    int frames_checked = 0;
    for (std::size_t n = first + 1; n < run.records.size(); ++n) {
        const PageRecord& record = run.records[n];
        const TraceLine polled = trace_of(record.refresh - 1);
        SCOPED_TRACE(testing::Message() << "refresh " << record.refresh << " after order "
                                        << polled.order << ", row " << polled.row);
        ASSERT_EQ(record.rows, 50);
        ASSERT_EQ(record.font_block, 1);
        ASSERT_EQ(record.blink, 1);
        for (std::size_t cell = 0; cell < 4000; ++cell) {
            ASSERT_EQ(fire_cells.count({record.page[2 * cell], record.page[2 * cell + 1]}), 1u)
                << "cell " << cell;
        }
        int tile = no_tile;
        if (polled.row % 16 < 8 && polled.order >= start_position &&
            4 * (polled.order - start_position) + polled.row / 16 < 16) {
            tile = static_cast<int>(4 * (polled.order - start_position) + polled.row / 16);
            tiles_seen.insert(tile);
        }
        // Every tile has its corners at the same two cells; the bars tell the tiles apart.
        for (const std::size_t corner : {at(0, 0), at(49, 79)}) {
            EXPECT_EQ(is_blue(record, corner), tile != no_tile) << "corner " << corner;
        }
        for (std::size_t other = 0; other < 16; ++other) {
            for (std::size_t row = 6; row <= 17; ++row) {
                EXPECT_EQ(is_blue(record, at(row, bar_column(other))),
                          static_cast<int>(other) == tile)
                    << "bar of tile " << other << ", row " << row;
            }
        }
        ++frames_checked;
        if (polled.order >= 21) {
            break;
        }
    }
    EXPECT_GT(frames_checked, 100);
    if (start_position == 17) {
        EXPECT_EQ(tiles_seen.size(), 16u) << "each tile of the credits once";
    }
}

TEST(FireEndToEnd, AStartAtOrderTwentyOneOrLaterDrawsNoFrame)
{
    if (!data_set_available()) {
        GTEST_SKIP() << "the generated data set is not built";
    }
    // Order 0 jumps to order 22 after row 63, once the intro has seen row 60: every later part,
    // the fire too, finds its limit already reached.
    S3mModule module = fixture_module(26, 1, 255);
    S3mPattern jump = module.patterns[0];
    jump.rows[63].push_back({0, s3m_no_note, 0, s3m_no_volume, 2, 22});
    module.patterns.push_back(jump);
    module.orders[0] = 1;
    const SequenceRun run = run_sequence(module, nullptr);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_TRUE(ends_with_closing_message(run.result.out)) << run.result.out;
    ASSERT_FALSE(run.records.empty());
    const PageRecord& last = run.records.back();
    ASSERT_GE(run.trace.size(), last.refresh);
    EXPECT_GE(run.trace[last.refresh - 1].order, 22u);
    // The final key wait shows what the fire left: its mode set's blank page, 50 rows, blinking.
    EXPECT_EQ(last.rows, 50);
    EXPECT_EQ(last.font_block, 1);
    EXPECT_EQ(last.blink, 1);
    EXPECT_TRUE(page_is_blank(last));
}

TEST(DemoEndToEnd, TheWholeSequenceRunsFromTheIntroToTheClosingMessage)
{
    if (!data_set_available()) {
        GTEST_SKIP() << "the generated data set is not built";
    }
    if (!whole_sequence_in_demo()) {
        GTEST_SKIP() << "the part sequence does not hold all eight parts yet";
    }
    const SequenceRun run = run_sequence(fast_sequence_module(), nullptr);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_TRUE(ends_with_closing_message(run.result.out)) << run.result.out;
    ASSERT_FALSE(run.records.empty());
    ASSERT_GE(run.trace.size(), run.records.back().refresh);
    // The music went through every order the parts wait for, and the last picture is the fire's.
    EXPECT_GE(run.trace[run.records.back().refresh - 1].order, 21u);
    const PageRecord& last = run.records.back();
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        ASSERT_EQ(fire_cells.count({last.page[2 * cell], last.page[2 * cell + 1]}), 1u) << cell;
    }
}

} // namespace
