// tests/parts/landscape_geometry_test.cpp: the landscape's geometry. Each step of the terrain
// preparation on a small crafted fixture whose result follows by hand from the step's rule, then
// the whole pipeline on level and rugged maps, and the camera's spline.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>

#include <gtest/gtest.h>

#include "parts/landscape.h"

namespace {

// Exercises the terrain steps one at a time (height conversion, smoothing, slope lighting, shadow
// casting, blurring), then the pipeline that combines them, then the camera spline. Heights are
// signed 16.16 values in which higher ground is more negative, so a peak is a minimum. Maps are
// 256 x 256 cells stored row by row, and neighbours wrap round the edges. Smoothing and blurring
// overwrite the table they read, so the expected values depend on the cells being visited by
// ascending row and column.
constexpr std::int32_t unit = 65536; // one height unit in 16.16

// The three tables live on the heap because together they take hundreds of kilobytes. make_unique
// value-initialises them, and the tests rely on this: a cell they don't set is level ground at 0
// or shade 0.
struct Tables {
    std::unique_ptr<HeightField> heights = std::make_unique<HeightField>();
    std::unique_ptr<ShadeMap> shades = std::make_unique<ShadeMap>();
    std::unique_ptr<std::array<std::uint8_t, 65536>> raw =
        std::make_unique<std::array<std::uint8_t, 65536>>();
};

// Row and column must both be 0 to 255, as nothing wraps here. The returned reference serves both
// to plant a fixture value and to read a result.
std::int32_t& height_at(HeightField& heights, int row, int column)
{
    return heights[static_cast<std::size_t>(row * 256 + column)];
}
std::uint8_t& shade_at(ShadeMap& shades, int row, int column)
{
    return shades[static_cast<std::size_t>(row * 256 + column)];
}

TEST(Terrain, LevelMapHasShade128AndNoShadow)
{
    for (const int byte : {0, 77, 255}) {
        SCOPED_TRACE(byte);
        Tables tables;
        tables.raw->fill(static_cast<std::uint8_t>(byte));
        // On level ground smoothing and blurring change nothing, no slope moves the shade from
        // 128, and no cell stands above another to shade it. Byte 77 gives a height of -154 units
        // everywhere.
        const std::int32_t peak =
            prepare_terrain_tables(*tables.raw, *tables.heights, *tables.shades);
        EXPECT_EQ(peak, -131072 * byte);
        EXPECT_TRUE(std::all_of(tables.heights->begin(), tables.heights->end(),
                                [byte](std::int32_t h) { return h == -2 * byte * unit; }));
        EXPECT_TRUE(std::all_of(tables.shades->begin(), tables.shades->end(),
                                [](std::uint8_t s) { return s == 128; }));
    }
}

TEST(Terrain, ConversionFindsTheHighestGround)
{
    Tables tables;
    tables.raw->fill(3);
    (*tables.raw)[200 * 256 + 17] = 201;
    (*tables.raw)[5] = 0;
    // Each raw step is worth two units upward, so byte 201 becomes -402 units. The return value is
    // the lowest number in the table, which is the highest ground.
    EXPECT_EQ(convert_heights(*tables.raw, *tables.heights), -131072 * 201);
    EXPECT_EQ(height_at(*tables.heights, 200, 17), -402 * unit);
    EXPECT_EQ(height_at(*tables.heights, 0, 5), 0);
    EXPECT_EQ(height_at(*tables.heights, 1, 5), -6 * unit);
}

// One smoothing pass over a single cell H: cells visited before it see H, the cell itself then
// sees the new values of its upper and left neighbours, and the wrap reads row 255 before and
// row 0 after its pass. H is positive so that its trail down the following rows rounds away to 0.
TEST(Terrain, SmoothingPassWorksInPlace)
{
    constexpr std::int32_t h = 256 * unit;
    struct Case {
        int spike_row, row, column;
        std::int32_t expected;
        const char* note;
    };
    // Each new value is a quarter of the sum of the four neighbours. For the spike at row 0, cell
    // (0, 9) becomes h / 4 and (0, 10) h / 16. Row 255 then gets h / 16 at column 9, so column 10
    // there is (h / 16 + h / 16) / 4 = h / 32.
    constexpr Case cases[] = {
        {10, 9, 10, h / 4, "above: the spike is its lower neighbour"},
        {10, 10, 9, h / 4, "left: the spike is its right neighbour"},
        {10, 10, 10, h / 8, "the spike itself: new upper and left values, not its own"},
        {10, 11, 10, 3 * h / 64, "below: new spike and new left neighbour (h / 16)"},
        {10, 10, 11, 3 * h / 64, "right: new spike and new upper neighbour (h / 16)"},
        {0, 255, 10, h / 32, "row 255 reads row 0 after its pass"},
        {0, 254, 10, 0, "row 254 reads row 255 before its pass"},
        {255, 0, 10, h / 4, "row 0 reads row 255 before its pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        Tables tables;
        height_at(*tables.heights, c.spike_row, 10) = h;
        smooth_heights(*tables.heights);
        EXPECT_EQ(height_at(*tables.heights, c.row, c.column), c.expected);
    }
    Tables tables;
    // With rounding down, -1 / 4 stays -1, so a negative trail never fades to 0 as a positive one
    // does.
    height_at(*tables.heights, 10, 10) = -1;
    smooth_heights(*tables.heights);
    EXPECT_EQ(height_at(*tables.heights, 9, 10), -1) << "a negative quarter rounds down";
    EXPECT_EQ(height_at(*tables.heights, 10, 10), -1) << "(-1 + -1) / 4 rounds down";
}

TEST(Terrain, SlopeLightingFollowsTheNextRow)
{
    struct Case {
        std::int32_t d; // height of the next row less the cell's own
        int expected;
    };
    // The shade is 128 plus 12 for each whole unit of d, rounded down, then limited to 0 to 192.
    // So d = -1 counts as -1 unit and gives 116, 6 units less one count as 5 and give 188, and 6
    // units would give 200 but stop at 192.
    constexpr Case cases[] = {
        {0, 128},        {unit, 140},         {-1, 116},
        {-10 * unit, 8}, {-10 * unit - 1, 0}, {6 * unit - 1, 188},
        {6 * unit, 192}, {40 * unit, 192},
    };
    Tables tables;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const int column = static_cast<int>(k);
        height_at(*tables.heights, 40, column) = -20 * unit;
        height_at(*tables.heights, 41, column) = -20 * unit + cases[k].d;
    }
    // Row 255 sees a difference of +3 units, 128 + 36 = 164. Row 0 sees -3 units towards row 1,
    // 128 - 36 = 92. Column 100 keeps clear of the case columns.
    height_at(*tables.heights, 0, 100) = 3 * unit; // row 255 (at 0) compares with row 0
    light_slopes(*tables.heights, *tables.shades);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].d);
        EXPECT_EQ(shade_at(*tables.shades, 40, static_cast<int>(k)), cases[k].expected);
    }
    EXPECT_EQ(shade_at(*tables.shades, 255, 100), 164);
    EXPECT_EQ(shade_at(*tables.shades, 0, 100), 92);
}

// A ray from a cell at level -10 climbs one unit per sample along its own column, 48/256 of a
// row per sample: its samples in row 103 (three rows on) are taken at levels -25 to -30.
TEST(Terrain, ShadowsFallOnlyFromHigherGroundAheadInTheSameColumn)
{
    struct Case {
        int column, cell_row, cell_level, blocker_row, blocker_column, blocker_level;
        int shade_before, expected;
        const char* note;
    };
    // In row 104 the ray's samples are at levels -31 to -35, so a blocker at -35 stands above
    // several of them, yet the shade drops by 64 only once: 100 becomes 36. Ground must be
    // strictly higher than the ray, hence the pair at -25 and -26.
    constexpr Case cases[] = {
        {20, 100, -10, 104, 20, -35, 100, 36, "high ground ahead darkens by 64"},
        {21, 100, -10, 104, 21, -35, 50, 0, "a shade below 64 becomes 0"},
        {22, 100, -10, 96, 22, -39, 100, 100, "ground at smaller rows casts no shadow"},
        {24, 100, -10, 104, 25, -39, 100, 100, "ground in another column casts no shadow"},
        {26, 100, -10, 103, 26, -25, 100, 100, "level -25 never rises above the ray"},
        {27, 100, -10, 103, 27, -26, 100, 36, "level -26 meets the ray at -25"},
        {28, 100, -40, 101, 28, -45, 100, 100, "a cell at the stop level takes no sample"},
        {29, 254, -10, 1, 29, -35, 100, 36, "the ray wraps past row 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        Tables tables;
        tables.shades->fill(100);
        height_at(*tables.heights, c.cell_row, c.column) = c.cell_level * unit;
        height_at(*tables.heights, c.blocker_row, c.blocker_column) = c.blocker_level * unit;
        shade_at(*tables.shades, c.cell_row, c.column) = static_cast<std::uint8_t>(c.shade_before);
        // The last argument is the level at which rays stop, normally the map's peak, above which
        // nothing can block them.
        cast_shadows(*tables.heights, *tables.shades, -40 * unit);
        EXPECT_EQ(shade_at(*tables.shades, c.cell_row, c.column), c.expected);
    }
}

TEST(Terrain, BlurPassWorksInPlace)
{
    Tables tables;
    // The cell counts four times and each of its four neighbours once, over 8, with the fraction
    // dropped: 340 / 8 gives 42.
    shade_at(*tables.shades, 10, 10) = 80;
    blur_shades(*tables.shades);
    EXPECT_EQ(shade_at(*tables.shades, 9, 10), 10);
    EXPECT_EQ(shade_at(*tables.shades, 10, 9), 10);
    EXPECT_EQ(shade_at(*tables.shades, 10, 10), 42) << "(4 x 80 + 10 + 10) / 8";
    EXPECT_EQ(shade_at(*tables.shades, 11, 10), 5) << "(42 + 1) / 8";
    EXPECT_EQ(shade_at(*tables.shades, 10, 11), 5) << "(42 + 1) / 8";
}

TEST(Terrain, RuggedMapKeepsShadesWithinRange)
{
    Tables tables;
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : *tables.raw) {
        // The seed is fixed and the unsigned arithmetic wraps, so the same map is built on every
        // run.
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const std::uint8_t highest = *std::max_element(tables.raw->begin(), tables.raw->end());
    // The returned peak is that of the raw bytes, even though smoothing lowers an isolated summit.
    EXPECT_EQ(prepare_terrain_tables(*tables.raw, *tables.heights, *tables.shades),
              -131072 * highest);
    const auto [low, high] = std::minmax_element(tables.shades->begin(), tables.shades->end());
    EXPECT_EQ(*low, 4) << "noise leaves shadows of 0 that the floor lifts to 4";
    // Lighting stops at 192 and the blur is a weighted mean, so it cannot exceed that.
    EXPECT_LE(*high, 192);
}

TEST(LandscapeFlight, SplineStartsNearTheSecondRecordAndJoinsTheNextSegment)
{
    const std::array<PathRecord, 5> records{{
        {6.0f, -60.0f, 600.0f, 0.6f},
        {12.0f, 120.0f, -1200.0f, 1.2f},
        {30.0f, 300.0f, 3000.0f, -3.0f},
        {-18.0f, 1800.0f, 180.0f, 1.8f},
        {90.0f, -900.0f, 9.0f, 0.9f},
    }};
    // The tolerance grows with the value because poses range from below 1 to the thousands; the
    // small fixed part covers expected values near 0.
    const auto near = [](const CameraPose& pose, const std::array<double, 4>& expected) {
        EXPECT_NEAR(pose.x, expected[0], 1e-5 * std::abs(expected[0]) + 1e-6);
        EXPECT_NEAR(pose.y, expected[1], 1e-5 * std::abs(expected[1]) + 1e-6);
        EXPECT_NEAR(pose.height, expected[2], 1e-5 * std::abs(expected[2]) + 1e-6);
        EXPECT_NEAR(pose.angle, expected[3], 1e-5 * std::abs(expected[3]) + 1e-6);
    };
    const auto start_of = [&records](std::size_t k) {
        // At a segment's start the weights are 1/6, 4/6, 1/6 and the fourth record has none. For x
        // at k = 0 this is (6 + 48 + 30) / 6 = 14, near the second record's 12 but not on it.
        const auto blend = [&](float PathRecord::*value) {
            return (records[k].*value + 4.0 * records[k + 1].*value + records[k + 2].*value) / 6;
        };
        return std::array<double, 4>{blend(&PathRecord::x), blend(&PathRecord::y),
                                     blend(&PathRecord::height), blend(&PathRecord::angle)};
    };
    const std::span<const PathRecord> all(records);
    near(evaluate_spline(all.subspan<0, 4>(), 0.0f), start_of(0));
    // The end of one segment must equal the start of the next, which uses the records moved on by
    // one; otherwise the camera would jump at the join.
    near(evaluate_spline(all.subspan<0, 4>(), 1.0f), start_of(1));
    near(evaluate_spline(all.subspan<1, 4>(), 0.0f), start_of(1));
    // Halfway: weights 1/48, 23/48, 23/48, 1/48.
    const CameraPose middle = evaluate_spline(all.subspan<0, 4>(), 0.5f);
    EXPECT_NEAR(middle.x, (6.0 + 23 * 12.0 + 23 * 30.0 - 18.0) / 48, 1e-5);
}

} // namespace
