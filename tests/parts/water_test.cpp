// tests/parts/water_test.cpp: tests of parts/water.cpp: the drop shape, the wave step, the slope
// lighting, where a drop lands and when one falls.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "parts/water.h"
#include "tests/test_support.h"

namespace {

// Checks the water twice over: each calculation alone on small inputs, then the running demo
// against a page worked out here from the formulas. Heights are 32-bit fixed point with 16
// fraction bits, in grids of 55 rows by 85 columns. A frame steps the waves, adds a drop if one is
// due, turns slopes into a 50 by 80 map of intensities and picks a character and colour for each
// from a ramp. The unit tests take these stages one by one, and the last test reads the pages and
// music trace of a headless run.
std::size_t at(int row, int column)
{
    // Cells are stored row by row: at(20, 30) is 1730, with its side neighbours 1 away and those
    // above and below 85 away.
    return static_cast<std::size_t>(row * 85 + column);
}

struct ShapeCase {
    int i, j; // offset from the centre
    std::int32_t height;
    const char* note;
};

// Heights from (1 - cos(d * pi / 4)) * 2^24, d rounded to single precision, pi as 3.141592654.
constexpr ShapeCase shape_cases[] = {
    {0, 0, 0, "the centre of the ring is flat"},
    {1, 0, 4913932, "distance 1"},
    {-7, 0, 4913932, "distance 7 mirrors distance 1"},
    {4, 0, 33554432, "the crest at distance 4 is 512.0"},
    {0, 4, 33554432, "the crest across the other axis"},
    {3, 4, 28640499, "distance 5"},
    {1, 1, 9327866, "distance sqrt 2"},
    {5, 6, 185964, "sqrt 61, just inside 8"},
    {-8, 0, 0, "distance 8 is outside"},
    {7, 7, 0, "a corner is outside"},
};

TEST(WaterDropShape, IsTheRingOfTheFormula)
{
    DropShape shape{};
    compute_drop_shape(shape);
    for (const auto& c : shape_cases) {
        SCOPED_TRACE(c.note);
        // The patch is stored by row j, then column i, each shifted by 8 to run from 0 to 15:
        // offset (3, 4) sits at 12 * 16 + 11 = 203.
        EXPECT_EQ(shape[static_cast<std::size_t>((c.j + 8) * 16 + c.i + 8)], c.height);
    }
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(shape[static_cast<std::size_t>(b)], 0) << "row 0 lies at distance 8 or more";
    }
}

// The expected values follow t - (t >> 5), where t is half the neighbours' sum less the cell's
// previous value. In the first case four times 0x10000 halves to 0x20000, and taking off 0x1000
// leaves 0x1F000. The shift rounds down, so -1 damps to 0 while 31 loses nothing.
struct StepCase {
    std::int32_t neighbour; // each of the four neighbours in the current grid
    std::int32_t before;    // the cell in the previous grid
    std::int32_t after;
    const char* note;
};

// The last case wraps twice: the sum 0x80000000 is negative and halves to 0xC0000000, less
// 0x50000000 is 0x70000000, and damping takes off 0x03800000.
constexpr StepCase step_cases[] = {
    {0x10000, 0, 0x1F000, "t = 2.0, damped by 1/32"},
    {0, -31, 31, "t = 31 keeps 31"},
    {0, 1, 0, "t = -1 becomes 0"},
    {0, 32, -31, "t = -32 becomes -31"},
    {0x7FFFFFFF, 0, -1, "the neighbours' sum wraps to -4"},
    {0x20000000, 0x50000000, 0x6C800000, "the sum and the difference both wrap"},
};

TEST(WaterStep, AveragesNeighboursLessThePreviousStateDampedAndWrapping)
{
    for (const auto& c : step_cases) {
        SCOPED_TRACE(c.note);
        auto grids = std::make_unique<std::array<WaveGrid, 2>>();
        WaveGrid* current = &(*grids)[0];
        WaveGrid* previous = &(*grids)[1];
        // Only the four side neighbours are set. The rest of both grids starts at zero, so a step
        // that also read the diagonals or the cell's own current value would go unnoticed here.
        for (const std::size_t k : {at(20, 29), at(20, 31), at(19, 30), at(21, 30)}) {
            (*current)[k] = c.neighbour;
        }
        (*previous)[at(20, 30)] = c.before;
        // step_water exchanges the caller's two pointers, so the address has to be kept beforehand
        // to tell which grid was written.
        WaveGrid* const written = previous;
        step_water(current, previous);
        EXPECT_EQ(current, written) << "the grid just written becomes current";
        EXPECT_EQ((*current)[at(20, 30)], c.after);
    }
}

TEST(WaterStep, NeverWritesTheBorder)
{
    auto grids = std::make_unique<std::array<WaveGrid, 2>>();
    WaveGrid* current = &(*grids)[0];
    WaveGrid* previous = &(*grids)[1];
    current->fill(0x40000); // a flat 4.0 everywhere would make the new border 8.0 if written
    // The new state overwrites the older grid, so after the exchange the border must still hold
    // this fill.
    previous->fill(-77);
    step_water(current, previous);
    for (int row = 0; row < 55; ++row) {
        for (int column = 0; column < 85; ++column) {
            const bool border = row == 0 || row == 54 || column == 0 || column == 84;
            if (border) {
                ASSERT_EQ((*current)[at(row, column)], -77) << row << ", " << column;
            }
        }
    }
    // Shows that the step did run up to the border: half of 16.0 less -77 is 524365, damped to
    // 507979.
    EXPECT_NE((*current)[at(1, 1)], -77);
}

// Intensity is the height difference two rows down plus the one two columns right, each shifted to
// whole units, plus 128 and clamped to 0..255. Slopes of 5 and -3 give 130. Map cell (10, 20)
// reads from grid cell (11, 21), because the map leaves out the grid's border.
struct SlopeCase {
    std::int32_t centre, below, right; // grid cells k, k + 170, k + 2 of map cell (10, 20)
    std::uint8_t intensity;
    const char* note;
};

constexpr SlopeCase slope_cases[] = {
    {0, 0, 0, 128, "flat"},
    {0, 5 << 16, -3 << 16, 130, "slopes add"},
    {0, -1, 0, 127, "the shift rounds toward minus infinity"},
    {0, 127 << 16, 1 << 16, 255, "256 clamps to 255"},
    {0, -(128 << 16), -1, 0, "-1 clamps to 0"},
    {0, 0x7F000000, 0x7F000000, 255, "far beyond the ramp"},
    {INT32_MIN, INT32_MAX, INT32_MIN, 127, "the difference wraps to -1"},
};

TEST(WaterIntensity, IsTheSlopeDownAndRightPlus128Clamped)
{
    for (const auto& c : slope_cases) {
        SCOPED_TRACE(c.note);
        auto grid = std::make_unique<WaveGrid>();
        (*grid)[at(11, 21)] = c.centre;
        (*grid)[at(13, 21)] = c.below;
        (*grid)[at(11, 23)] = c.right;
        IntensityMap map{};
        water_to_intensity(*grid, map);
        EXPECT_EQ(map[10 * 80 + 20], c.intensity);
    }
}

TEST(WaterIntensity, FlatWaterIsTheMiddleShadeEverywhere)
{
    const auto grid = std::make_unique<WaveGrid>();
    IntensityMap map{};
    // Starting from 0 makes a map cell that is never written fail the check for 128.
    map.fill(0);
    water_to_intensity(*grid, map);
    for (const std::uint8_t value : map) {
        ASSERT_EQ(value, 128);
    }
    // The 256 intensities share 32 ramp entries, eight to an entry, so flat water takes entry 16
    // and the brightest takes 31.
    EXPECT_EQ(water_ramp[128 / 8].character, 178);
    EXPECT_EQ(water_ramp[128 / 8].attribute, 0x39);
    EXPECT_EQ(water_ramp[0].character, 32) << "blank on black at the bottom";
    EXPECT_EQ(water_ramp[0].attribute, 0x01);
    EXPECT_EQ(water_ramp[255 / 8].character, 219) << "a white block at the top";
    EXPECT_EQ(water_ramp[255 / 8].attribute, 0x7F);
}

// The cases fit left = column_random % 61 + 4 and top = row_random % 31 + 4. For the first, 16838
// % 61 is 2 and 5758 % 31 is 23, giving column 6 and row 27. At the largest corner, row 34 and
// column 64, the 16 by 16 patch ends at row 49 and column 79, short of the border.
TEST(WaterDrop, LandsWhereTheTwoRandomNumbersPutItAndAddsToTheWater)
{
    DropShape shape{};
    compute_drop_shape(shape);
    struct Case {
        std::int32_t column_random, row_random;
        int top, left;
        const char* note;
    } cases[] = {
        {16838, 5758, 27, 6, "the generator's first two numbers"},
        {60, 30, 34, 64, "the furthest corner, still inside the border"},
        {32767, 0, 4, 14, "the largest number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        auto grid = std::make_unique<WaveGrid>();
        // A nonzero start tells adding apart from overwriting, and shows that cells outside the
        // patch keep their value.
        grid->fill(5);
        add_drop(*grid, shape, c.column_random, c.row_random);
        for (int row = 0; row < 55; ++row) {
            for (int column = 0; column < 85; ++column) {
                const int a = row - c.top;
                const int b = column - c.left;
                const bool inside = a >= 0 && a < 16 && b >= 0 && b < 16;
                const std::int32_t expected =
                    5 + (inside ? shape[static_cast<std::size_t>(a * 16 + b)] : 0);
                ASSERT_EQ((*grid)[at(row, column)], expected) << row << ", " << column;
            }
        }
        // Patch row 8 is the centre row and patch column 12 is 4 to its right, where the ring
        // peaks at 512.0.
        EXPECT_EQ((*grid)[at(c.top + 8, c.left + 12)], 5 + 33554432) << "the crest";
    }
}

struct TriggerStep {
    bool space_held;
    std::uint32_t row;
    bool drops;
};

// The steps of a case run in order on one set of triggers, since each answer depends on the rows
// and key states seen before it.
struct TriggerCase {
    bool space_held_at_start;
    std::vector<TriggerStep> steps;
    const char* note;
};

// A beat and a new press seen in the same call give a single drop, and a beat row is used up once
// it has dropped. Row 0 has to count as new on the first call, so the starting state must not look
// as if row 0 had already dropped.
TEST(WaterDropTriggers, OneDropPerBeatRowAndPerNewPress)
{
    const TriggerCase cases[] = {
        {false,
         {{false, 0, true},
          {false, 0, false},
          {false, 1, false},
          {false, 7, false},
          {false, 8, true},
          {false, 8, false},
          {false, 16, true}},
         "the first beat row drops, then each row once"},
        {false,
         {{false, 3, false}, {false, 4, false}, {false, 64, true}, {false, 9, false}},
         "only multiples of 8 are beats"},
        {false,
         {{true, 3, true}, {true, 3, false}, {true, 5, false}, {false, 5, false}, {true, 5, true}},
         "holding space gives one drop; the next needs a new press"},
        {true,
         {{true, 3, false}, {false, 3, false}, {true, 3, true}},
         "space already held at the start is no press"},
        {false,
         {{true, 24, true}, {false, 24, false}, {true, 24, true}},
         "a press on a beat row takes that row's beat drop"},
        {false,
         {{false, 8, true}, {true, 8, true}},
         "after a beat drop without space, a press still drops"},
        {false,
         {{true, 0, true}, {true, 1, false}, {true, 8, true}, {true, 8, false}},
         "a beat row drops while space is held"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // Each case gets fresh triggers, so no beat row or held key carries over from the one
        // before.
        DropTriggers triggers = start_drop_triggers(c.space_held_at_start);
        for (std::size_t step = 0; step < c.steps.size(); ++step) {
            const auto& s = c.steps[step];
            EXPECT_EQ(drop_is_due(triggers, s.space_held, s.row), s.drops) << "step " << step;
        }
    }
}

} // namespace

// ---- the part through the headless machine ----

namespace {

// The shade ramp written out independently of the part, index = intensity / 8: (character,
// attribute).
constexpr std::uint8_t reference_ramp[32][2] = {
    {32, 0x01},  {176, 0x01}, {176, 0x01}, {177, 0x01}, {177, 0x01}, {178, 0x01}, {32, 0x13},
    {176, 0x13}, {177, 0x13}, {177, 0x13}, {178, 0x13}, {32, 0x39},  {176, 0x39}, {176, 0x39},
    {177, 0x39}, {177, 0x39}, {178, 0x39}, {219, 0x79}, {219, 0x79}, {178, 0x79}, {178, 0x79},
    {177, 0x79}, {177, 0x79}, {176, 0x79}, {32, 0x79},  {176, 0x7F}, {177, 0x7F}, {177, 0x7F},
    {178, 0x7F}, {178, 0x7F}, {219, 0x7F}, {219, 0x7F},
};

// Flat water with one drop whose 16x16 patch starts at grid row `top`, column `left`, lit and
// shaded by the rules of the water, computed here from the formulas alone.
std::array<std::uint8_t, 8000> page_with_one_drop(int top, int left)
{
    // The heights are wide enough not to wrap here, and the grid starts flat because stepping
    // still water leaves it at zero. The drop goes in unstepped, so the page matches a frame that
    // steps first and adds the drop afterwards.
    std::vector<std::int64_t> grid(85 * 55, 0);
    for (int i = -8; i < 8; ++i) {
        for (int j = -8; j < 8; ++j) {
            // The distance is rounded to single precision before the cosine, as for the shape
            // cases above; more precision could change the last digits of a height.
            const float d = static_cast<float>(std::sqrt(i * i + j * j));
            if (d < 8.0f) {
                grid[static_cast<std::size_t>((top + j + 8) * 85 + left + i + 8)] =
                    static_cast<std::int64_t>((1.0 - std::cos(d * 3.141592654 * 2.0 * 0.125)) *
                                              256.0 * 256.0 * 64.0 * 4.0);
            }
        }
    }
    std::array<std::uint8_t, 8000> page{};
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 80; ++x) {
            const auto k = static_cast<std::size_t>((y + 1) * 85 + x + 1);
            // Shifting each difference before adding matters: two differences of -1 give -1 each,
            // so 126, while shifting their sum would give 127.
            const std::int64_t slope =
                ((grid[k + 170] - grid[k]) >> 16) + ((grid[k + 2] - grid[k]) >> 16) + 128;
            const auto entry =
                static_cast<std::size_t>(std::clamp<std::int64_t>(slope, 0, 255) / 8);
            // Each screen cell takes two bytes, the character and then its attribute.
            page[static_cast<std::size_t>(2 * (y * 80 + x))] = reference_ramp[entry][0];
            page[static_cast<std::size_t>(2 * (y * 80 + x) + 1)] = reference_ramp[entry][1];
        }
    }
    return page;
}

TEST(WaterRun, FirstFrameIsOneStepWithTheFirstBeatDropAndTheSixthOrderEndsIt)
{
    ASSERT_TRUE(data_set_available()) << "the generated data set is missing";
    const TempDir dir;
    copy_data_set(dir.path);
    // 64-row orders at speed 3: a row lasts just over two refreshes, so the water, which starts
    // one refresh after the wobble saw order 4 begin, still sees its row 0, a beat. Nothing before
    // the water draws random numbers.
    write_bytes(dir.path / "ppp.s3m", write_s3m(fixture_module(22, 3, 255)));
    // An order lasts about 132 refreshes at this speed, so order 6 begins near refresh 792; the
    // run must go on past that to record the next part.
    auto arguments = headless_arguments(dir.path);
    arguments.insert(arguments.end(), {"--dump-pages", (dir.path / "pages").string(), "--trace",
                                       (dir.path / "trace").string(), "--max-ticks", "860"});
    const RunResult run = run_textdemo(arguments);
    ASSERT_EQ(run.status, 3) << run.err;

    const auto records = read_dump(dir.path / "pages");
    // Font block 1 marks the water's records. A second one must exist too, because the first shows
    // the blank page and the frame to compare comes after it.
    const auto water = std::find_if(records.begin(), records.end(),
                                    [](const PageRecord& r) { return r.font_block == 1; });
    ASSERT_TRUE(water != records.end() && water + 1 != records.end()) << "no water frame";
    EXPECT_EQ(water->rows, 50);
    EXPECT_EQ(water->page[0], 32) << "the first record is the page the mode set left";
    EXPECT_EQ(water->page[1], 7);
    const PageRecord& first_frame = *(water + 1);
    EXPECT_EQ(first_frame.font_block, 1);
    // Row 27 and column 6 come from the generator's first two numbers, 16838 and 5758, so a random
    // number drawn earlier in the demo would move the drop and fail this.
    EXPECT_TRUE(first_frame.page == page_with_one_drop(27, 6))
        << "expected one step of flat water and the drop at grid row 27, column 6";

    // The last water frame polled order 6 in the refresh before the next part's first record.
    const auto next =
        std::find_if(water, records.end(), [](const PageRecord& r) { return r.font_block != 1; });
    ASSERT_TRUE(next != records.end()) << "the water did not end by order 6";
    const auto trace = read_trace(dir.path / "trace");
    const auto order_during = [&](std::uint32_t refresh) {
        const auto line = std::find_if(trace.begin(), trace.end(),
                                       [&](const TraceLine& l) { return l.refresh == refresh; });
        // A refresh with no trace line gives -1, which matches neither order expected below.
        return line == trace.end() ? -1 : static_cast<int>(line->order);
    };
    // Checking both refreshes fixes the exact end: stopping a refresh late would put order 6 in
    // the earlier one as well, and stopping early would leave order 5 in the later one.
    EXPECT_EQ(order_during(next->refresh - 1), 6);
    EXPECT_EQ(order_during(next->refresh - 2), 5);
}

} // namespace
