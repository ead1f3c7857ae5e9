// tests/parts/landscape_render_test.cpp: the landscape renderer: the sky, the projection of level
// ground at the distances whose rows the design names, the shading of a span, the clip rows over
// whole frames, the torus, and golden frames of a crafted map (checked against an independent model
// of the renderer).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "parts/landscape.h"

namespace {

constexpr std::int32_t unit = 65536;
constexpr std::uint8_t untouched = 255; // above any ground intensity (at most 192)
constexpr std::int32_t map_period = 256 * unit;

// The three tables, installed where the renderer reads them for as long as the fixture lives.
struct InstalledTables {
    std::unique_ptr<HeightField> heights = std::make_unique<HeightField>();
    std::unique_ptr<ShadeMap> shades = std::make_unique<ShadeMap>();
    std::unique_ptr<FadeTable> fades = std::make_unique<FadeTable>();

    InstalledTables()
    {
        height_field = heights.get();
        shade_map = shades.get();
        fade_table = fades.get();
        build_fade_table();
    }
    ~InstalledTables()
    {
        height_field = nullptr;
        shade_map = nullptr;
        fade_table = nullptr;
        height_bounds = nullptr;
    }
    InstalledTables(const InstalledTables&) = delete;
    InstalledTables& operator=(const InstalledTables&) = delete;

    // Ridges with a little noise, 0..264 units high, steep enough to cast shadows.
    void prepare_hills()
    {
        auto raw = std::make_unique<std::array<std::uint8_t, 65536>>();
        const auto triangle = [](int v, int period) { return std::abs(v % period - period / 2); };
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                (*raw)[static_cast<std::size_t>(y * 256 + x)] = static_cast<std::uint8_t>(
                    3 * triangle(x, 64) + 2 * triangle(y, 32) + (x * 7 + y * 13) % 5);
            }
        }
        prepare_terrain_tables(*raw, *heights, *shades);
    }

    // The bounds of the heights as they are now, for the renderer; off again with nullptr.
    void install_bounds()
    {
        bounds = std::make_unique<HeightBounds>();
        bound_heights(*heights, *bounds);
        height_bounds = bounds.get();
    }
    std::unique_ptr<HeightBounds> bounds;
};

std::uint8_t view_at(int row, int column)
{
    return landscape_view[static_cast<std::size_t>(row * 80 + column)];
}

void start_frame()
{
    clip_row.fill(50);
    edge_shade.fill(-1);
}

std::uint64_t view_hash()
{
    std::uint64_t hash = 0xcbf29ce484222325u; // FNV-1a
    for (const std::uint8_t byte : landscape_view) {
        hash = (hash ^ byte) * 0x100000001b3u;
    }
    return hash;
}

TEST(LandscapeRender, SkyFallsFrom255To193AndLeavesTheGroundRows)
{
    landscape_view.fill(untouched);
    fill_sky();
    constexpr std::pair<int, int> rows[] = {{0, 255},  {1, 253},  {2, 251},  {3, 250}, {4, 248},
                                            {34, 198}, {35, 196}, {36, 195}, {37, 193}};
    for (const auto& [row, value] : rows) {
        for (int column = 0; column < 80; ++column) {
            ASSERT_EQ(view_at(row, column), value) << "row " << row << " column " << column;
        }
    }
    EXPECT_TRUE(std::all_of(landscape_view.begin() + 38 * 80, landscape_view.end(),
                            [](std::uint8_t v) { return v == untouched; }));
}

// Distance 0 on level ground of shade 150: every column samples the camera's own cell at scale
// 25, projects to row 25 + 25 x (units below the camera) / 8, and paints one shade.
TEST(LandscapeRender, DistanceZeroProjectsTheCameraCell)
{
    struct Case {
        std::int32_t ground_below_camera;
        std::int32_t expected_clip;
        const char* note;
    };
    constexpr Case cases[] = {
        {8 * unit, 50, "8 units below projects to row 50: nothing painted"},
        {7 * unit, 46, "7 units below: rows 49 to 47"},
        {0, 25, "ground at the camera's height lies on row 25"},
        {-40 * unit, -1, "ground far above: the whole column"},
    };
    InstalledTables tables;
    tables.heights->fill(-30 * unit);
    tables.shades->fill(150);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        landscape_view.fill(untouched);
        start_frame();
        const std::int32_t camera_height = -30 * unit - c.ground_below_camera;
        cast_view_row(0x123456, 0x789ABC, 0x123456, 0x789ABC, camera_height, 25 * unit, 0);
        for (int column = 0; column < 80; ++column) {
            ASSERT_EQ(clip_row[static_cast<std::size_t>(column)], c.expected_clip);
            ASSERT_EQ(edge_shade[static_cast<std::size_t>(column)], 150 * unit);
            for (int row = 0; row < 50; ++row) {
                ASSERT_EQ(view_at(row, column), row > c.expected_clip ? 150 : untouched)
                    << "row " << row << " column " << column;
            }
        }
    }
}

// 50 units above level ground of shade 128: distances 0 to 5 project below the view, 6 paints
// rows 49 and 48 (top row 47), 7 goes on up to row 45.
TEST(LandscapeRender, CameraFiftyUnitsUpFirstPaintsAtDistanceSix)
{
    InstalledTables tables;
    tables.heights->fill(-20 * unit);
    tables.shades->fill(128);
    landscape_view.fill(untouched);
    start_frame();
    constexpr std::int32_t expected_clip[] = {50, 50, 50, 50, 50, 50, 47, 44};
    for (std::int32_t distance = 0; distance < 8; ++distance) {
        SCOPED_TRACE(distance);
        cast_view_row(5 * unit, 9 * unit, 6 * unit, 10 * unit, -70 * unit, 1638400 / (distance + 1),
                      distance);
        EXPECT_EQ(clip_row[0], expected_clip[distance]);
        EXPECT_EQ(clip_row[79], expected_clip[distance]);
        if (distance == 6) {
            // From the shade of distance 5 (122) toward that of 6 (121), reached on row 47.
            EXPECT_EQ(view_at(49, 40), 121);
            EXPECT_EQ(view_at(48, 40), 121);
            EXPECT_EQ(view_at(47, 40), untouched);
        }
    }
}

// A span runs linearly from the previous sample's shade on the old clip row toward the new
// sample's shade, which it would reach on the new top row; the first span of a column starts on
// row 49, one step into the run from row 50.
TEST(LandscapeRender, SpanShadeRunsBetweenTheTwoSamples)
{
    struct Case {
        std::int32_t clip_before, edge_before, camera_height;
        int expected_top;            // the clip row afterwards
        std::array<int, 5> expected; // rows from the old clip row (or 49) upward
        const char* note;
    };
    // Ground 6.4 units below the camera projects to row 45 at distance 0.
    constexpr Case cases[] = {
        {30, 100 * unit, 0, 25, {100, 120, 140, 160, 180}, "ground at the camera's height"},
        {50, 100 * unit, -419431, 45, {120, 140, 160, 180, -1}, "first span: from row 49"},
        {50, -1, -419431, 45, {200, 200, 200, 200, -1}, "first distance: one shade"},
    };
    InstalledTables tables;
    tables.heights->fill(0);
    tables.shades->fill(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        landscape_view.fill(untouched);
        clip_row.fill(c.clip_before);
        edge_shade.fill(c.edge_before);
        cast_view_row(0, 0, 0, 0, c.camera_height, 25 * unit, 0);
        EXPECT_EQ(clip_row[3], c.expected_top);
        const int bottom = std::min(c.clip_before, 49);
        for (int k = 0; k < 5 && c.expected[static_cast<std::size_t>(k)] >= 0; ++k) {
            EXPECT_EQ(view_at(bottom - k, 3), c.expected[static_cast<std::size_t>(k)]) << k;
        }
        EXPECT_EQ(view_at(c.expected_top, 3), untouched);
        EXPECT_EQ(view_at(bottom + 1 < 50 ? bottom + 1 : 0, 3), untouched);
    }
}

TEST(LandscapeRender, ColumnPaintedToRowZeroTakesNoMorePaint)
{
    InstalledTables tables;
    tables.heights->fill(-100 * unit);
    tables.shades->fill(160);
    landscape_view.fill(untouched);
    fill_sky();
    render_landscape(7 * unit, 3 * unit, -60 * unit, 0.3f); // 40 units under the ground
    EXPECT_TRUE(std::all_of(clip_row.begin(), clip_row.end(), [](int row) { return row == -1; }));
    EXPECT_TRUE(std::all_of(landscape_view.begin(), landscape_view.end(), [](std::uint8_t v) {
        return v == 160;
    })) << "the distance-0 shade over the sky, never a farther one";
}

struct Pose {
    std::int32_t x, y, height;
    float angle;
};
constexpr Pose hill_poses[] = {
    {0, 0, 0, 0.0f},
    {3276800, 6553600, -19660800, 0.7f},
    {-1234567, 20000000, -13107200, 2.5f},
    {8388608, -5000000, -16000000, -1.2f},
};

// Every column is painted in one run from row 49 up to just below its clip row, inside the view.
TEST(LandscapeRender, SpansFillEachColumnFromTheBottomOnly)
{
    InstalledTables tables;
    tables.prepare_hills();
    for (const Pose& pose : hill_poses) {
        SCOPED_TRACE(pose.angle);
        landscape_view.fill(untouched);
        render_landscape(pose.x, pose.y, pose.height, pose.angle);
        for (int column = 0; column < 80; ++column) {
            const std::int32_t clip = clip_row[static_cast<std::size_t>(column)];
            ASSERT_GE(clip, -1);
            ASSERT_LT(clip, 50);
            for (int row = 0; row < 50; ++row) {
                ASSERT_EQ(view_at(row, column) == untouched, row <= clip)
                    << "row " << row << " column " << column;
            }
        }
    }
}

// The fan's end points are truncated toward zero, so an end point that changes sign moves by one
// unit; these poses keep every end point (at most 158 cells away) on one side of 0.
// Heights and camera values at the ends of the 32-bit range wrap in the renderer's sums (the
// two's-complement wrap of 32-bit registers) instead of overflowing, and the spans still stay
// inside the view.
TEST(LandscapeRender, ExtremeValuesWrapAndStayInTheView)
{
    InstalledTables tables;
    std::uint32_t state = 99;
    for (std::size_t index = 0; index < tables.heights->size(); ++index) {
        state = state * 1103515245u + 12345u;
        // Mostly any 32-bit value; some cells at the two ends of the range.
        (*tables.heights)[index] = index % 7 == 0   ? INT32_MIN
                                   : index % 7 == 1 ? INT32_MAX
                                                    : static_cast<std::int32_t>(state);
        (*tables.shades)[index] = static_cast<std::uint8_t>((state >> 24) % 193);
    }
    constexpr Pose poses[] = {
        {INT32_MAX, INT32_MIN, INT32_MIN, 1.0f},
        {INT32_MIN, INT32_MAX, INT32_MAX, -2.0f},
        {0, 0, INT32_MIN, 0.0f},
        {123456789, -987654321, 0, 4.0f},
    };
    for (const Pose& pose : poses) {
        SCOPED_TRACE(pose.angle);
        landscape_view.fill(untouched);
        render_landscape(pose.x, pose.y, pose.height, pose.angle);
        for (int column = 0; column < 80; ++column) {
            const std::int32_t clip = clip_row[static_cast<std::size_t>(column)];
            ASSERT_GE(clip, -1);
            ASSERT_LE(clip, 50);
            for (int row = clip + 1; row < 50; ++row) {
                ASSERT_NE(view_at(row, column), untouched) << "row " << row;
            }
        }
    }
    // Halfway from INT32_MIN (cell 0, 0) to INT32_MAX (cell 0, 1): the difference wraps to -1,
    // half of it rounds down to -1, and INT32_MIN - 1 wraps to INT32_MAX.
    EXPECT_EQ(ground_height(*tables.heights, 0x8000, 0), INT32_MAX);
}

TEST(LandscapeRender, MovingByTheMapPeriodGivesTheSamePicture)
{
    constexpr Pose poses[] = {
        {40000000, 30000000, -19660800, 0.7f},
        {-30000000, -45000000, -13107200, 2.5f},
        {35000000, -30000000, -16000000, -1.2f},
    };
    InstalledTables tables;
    tables.prepare_hills();
    for (const Pose& pose : poses) {
        SCOPED_TRACE(pose.angle);
        landscape_view.fill(0);
        render_landscape(pose.x, pose.y, pose.height, pose.angle);
        const IntensityMap reference = landscape_view;
        constexpr std::pair<std::int32_t, std::int32_t> shifts[] = {
            {map_period, 0}, {-map_period, 0}, {0, map_period}, {0, -map_period}};
        for (const auto& [shift_x, shift_y] : shifts) {
            landscape_view.fill(0);
            render_landscape(pose.x + shift_x, pose.y + shift_y, pose.height, pose.angle);
            EXPECT_EQ(landscape_view, reference) << shift_x << " " << shift_y;
        }
    }
}

// Frames of the hill map from a cleared view, as an independent model of the design computes
// them; a change here changes the picture.
TEST(LandscapeRender, GoldenFrames)
{
    constexpr std::uint64_t expected[] = {
        0xabd96ff21fb15ba5u,
        0x24acf8eca7fc3070u,
        0xaf081da6d76f87fau,
        0xdcb72b552f953094u,
    };
    InstalledTables tables;
    tables.prepare_hills();
    for (std::size_t k = 0; k < std::size(hill_poses); ++k) {
        SCOPED_TRACE(k);
        landscape_view.fill(0);
        fill_sky();
        render_landscape(hill_poses[k].x, hill_poses[k].y, hill_poses[k].height,
                         hill_poses[k].angle);
        EXPECT_EQ(view_hash(), expected[k]);
    }
}

// The bounds only let the renderer skip samples it proves hidden: the view, the clip rows and the
// shades each column ends on are the same with them as without, on the hills seen from poses
// where near ridges hide most of the land, and on ground raised close to where the sums could
// wrap (there the bounds are ignored near the camera and used far from it).
TEST(LandscapeRender, BoundsChangeNothing)
{
    struct Frame {
        IntensityMap view;
        std::array<std::int32_t, 80> clip, edge;
        bool operator==(const Frame&) const = default;
    };
    const auto render = [](const Pose& pose) {
        landscape_view.fill(untouched);
        render_landscape(pose.x, pose.y, pose.height, pose.angle);
        return Frame{landscape_view, clip_row, edge_shade};
    };
    const auto compare = [&](InstalledTables& tables, const Pose& pose) {
        height_bounds = nullptr;
        const Frame plain = render(pose);
        tables.install_bounds();
        EXPECT_EQ(render(pose), plain);
        // One fan row alone, from a part-painted frame, settles every shade it leaves; at the
        // nearest row's scale over a row 120 cells wide, where most samples are alone in their
        // cells and, on the raised ground, some projections wrap.
        const auto one_row = [&pose] {
            clip_row.fill(30);
            edge_shade.fill(7 * unit);
            cast_view_row(pose.x, pose.y, pose.x + 120 * unit, pose.y + 9 * unit, pose.height,
                          1638400, 19);
            return Frame{landscape_view, clip_row, edge_shade};
        };
        const Frame bounded = one_row();
        height_bounds = nullptr;
        EXPECT_EQ(bounded, one_row());
    };
    InstalledTables tables;
    tables.prepare_hills();
    constexpr Pose low_poses[] = {
        {5000000, 9000000, -2000000, 0.1f},  // low in a valley: ridges hide the far land
        {16000000, 2000000, -9000000, 1.9f}, // just over a ridge
        {-7000000, 700000, -17000000, -2.8f},
    };
    for (const Pose& pose : hill_poses) {
        SCOPED_TRACE(pose.angle);
        compare(tables, pose);
    }
    for (const Pose& pose : low_poses) {
        SCOPED_TRACE(pose.angle);
        compare(tables, pose);
    }
    // Hills 15 times as high, up to 3,960 units, just under the 4,096 (2^28) the bounds allow.
    for (std::int32_t& height : *tables.heights) {
        height = static_cast<std::int32_t>(std::int64_t{height} * 15);
    }
    for (const std::int32_t camera_height : {-300000000, -260000000, -200000000}) {
        SCOPED_TRACE(camera_height);
        compare(tables, {3276800, 6553600, camera_height, 0.7f});
    }
    ASSERT_TRUE(tables.bounds->sums_exact);
}

TEST(LandscapeRender, HeightBoundsOfACell)
{
    auto heights = std::make_unique<HeightField>();
    auto bounds = std::make_unique<HeightBounds>();
    heights->fill(-10 * unit);
    (*heights)[map_index(4, 6)] = -30 * unit - 1; // the highest corner of cells (3..4, 5..6)
    (*heights)[map_index(0, 0)] = 2 * unit;       // wraps into cells (255, 255), (255, 0), ...
    bound_heights(*heights, *bounds);
    EXPECT_EQ(bounds->cell_top_units[map_index(4, 6)], -31) << "rounded toward the higher";
    EXPECT_EQ(bounds->cell_top_units[map_index(3, 5)], -31);
    EXPECT_EQ(bounds->cell_top_units[map_index(4, 7)], -10);
    EXPECT_EQ(bounds->cell_top_units[map_index(255, 255)], -10);
    EXPECT_EQ(bounds->smallest, -30 * unit - 1);
    EXPECT_EQ(bounds->largest, 2 * unit);
    EXPECT_TRUE(bounds->sums_exact);
    (*heights)[map_index(9, 9)] = 1 << 28;
    bound_heights(*heights, *bounds);
    EXPECT_FALSE(bounds->sums_exact) << "2^28 could wrap a sum";
}

TEST(LandscapeRender, FixedMul)
{
    struct Case {
        std::int32_t a, b, expected;
        const char* note;
    };
    constexpr Case cases[] = {
        {0x00018000, 0x00018000, 0x00024000, "1.5 x 1.5"},
        {-0x00008000, 0x00010000, -0x00008000, "-0.5 x 1"},
        {-1, 1, -1, "rounds toward minus infinity"},
        {0x7FFF0000, 0x00020000, -0x00020000, "32767 x 2 wraps to -2"},
        {INT32_MIN, INT32_MIN, 0, "only the low 32 bits of 2^46"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(fixed_mul(c.a, c.b), c.expected);
    }
}

} // namespace
