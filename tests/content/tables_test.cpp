// tests/content/tables_test.cpp: the generated tunnel tables, height map and camera path, checked
// for what the parts need of them: a tube with no seam at three zooms, a map that tiles with light
// and shadow on it, and a flight that lasts the part, faces where it goes and stays clear of the
// ground the demo prepares.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "content/tables.h"
#include "parts/landscape.h"
#include "parts/tunnel.h"

namespace fs = std::filesystem;

namespace {

constexpr double pi = 3.14159265358979323846;

std::vector<std::uint8_t> read_data_file_bytes(const char* name)
{
    std::ifstream in(fs::path(TEXTDEMO_DATA_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shorter way round a circle of 256 from a to b, -128..127.
int circular_step(int a, int b)
{
    return ((b - a + 128) % 256 + 256) % 256 - 128;
}

struct TunnelTables {
    std::vector<std::uint8_t> bytes = read_data_file_bytes("tunnel02.raw");
    int column(int x, int y) const { return bytes.at(std::size_t(y * 320 + x)); }
    int row(int x, int y) const { return bytes.at(65535 + std::size_t(y * 320 + x)); }
};

// Distance from the tube's axis as the screen shows it: cells are 1.2 times as tall as wide.
double screen_radius(int x, int y)
{
    const double dx = x - tunnel_axis_x;
    const double dy = (y - tunnel_axis_y) * 1.2;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

// ---- tunnel ----

TEST(TunnelTables, TwoBlocksOf65535BytesPaddedWithZeros)
{
    const TunnelTables tables;
    ASSERT_EQ(tables.bytes.size(), 2u * 65535u);
    for (const std::size_t block : {0u, 65535u}) {
        SCOPED_TRACE(block);
        EXPECT_TRUE(std::all_of(tables.bytes.begin() + std::ptrdiff_t(block + 64000),
                                tables.bytes.begin() + std::ptrdiff_t(block + 65535),
                                [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(TunnelTables, ColumnIsTheAngleRoundTheAxis)
{
    const TunnelTables tables;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const double angle = std::atan2((y - tunnel_axis_y) * 1.2, x - tunnel_axis_x);
            const int expected = int(std::floor(angle / (2.0 * pi) * 256.0)) & 0xFF;
            // One column either way: a different arctangent may round the other way at a border.
            ASSERT_LE(std::abs(circular_step(expected, tables.column(x, y))), 1)
                << "at " << x << "," << y;
        }
    }
}

TEST(TunnelTables, NoSeamAnywhereAwayFromTheAxis)
{
    const TunnelTables tables;
    int wraps_crossed = 0;
    for (int y = 0; y < 199; ++y) {
        for (int x = 0; x < 319; ++x) {
            if (screen_radius(x, y) < 8.0) {
                continue; // the far end, where every ring is thinner than a cell
            }
            for (const auto& [nx, ny] :
                 {std::array<int, 2>{x + 1, y}, std::array<int, 2>{x, y + 1}}) {
                const int a = tables.column(x, y);
                const int b = tables.column(nx, ny);
                wraps_crossed += std::abs(a - b) > 128 ? 1 : 0;
                // A step of one row turns the angle by at most 1.2 / radius radians.
                const double allowed = 256.0 / (2.0 * pi) * 1.2 / screen_radius(x, y) + 1.0;
                ASSERT_LE(std::abs(circular_step(a, b)), allowed) << "at " << x << "," << y;
            }
        }
    }
    // Neighbours on either side of the line where the angle wraps from 255 to 0 were compared.
    EXPECT_GT(wraps_crossed, 100);
}

TEST(TunnelTables, DepthGrowsTowardTheAxis)
{
    const TunnelTables tables;
    // Eight rays from the axis to the view's edge; along each the row only ever grows inward.
    for (int ray = 0; ray < 8; ++ray) {
        SCOPED_TRACE(ray);
        const double angle = ray * pi / 4 + 0.1;
        int previous_row = -1;
        double previous_radius = 0.0;
        for (double r = 6.0; r < 200.0; r += 1.0) {
            const int x = int(std::floor(tunnel_axis_x + r * std::cos(angle)));
            const int y = int(std::floor(tunnel_axis_y + r * std::sin(angle) / 1.2));
            if (x < 0 || x >= 320 || y < 0 || y >= 200) {
                break;
            }
            // Whole positions along the ray; compare only those that lie further out.
            if (screen_radius(x, y) <= previous_radius) {
                continue;
            }
            const int row = tables.row(x, y);
            if (previous_row >= 0) {
                EXPECT_LE(circular_step(previous_row, row), 0) << "at radius " << r;
            }
            previous_row = row;
            previous_radius = screen_radius(x, y);
        }
    }
}

TEST(TunnelTables, EveryVariantLooksDownTheMiddleOfTheTube)
{
    const TunnelTables tables;
    for (std::size_t v = 0; v < tunnel_variants.size(); ++v) {
        SCOPED_TRACE(v);
        const TunnelVariant& variant = tunnel_variants[v];
        // The four cells round the screen's centre face four different quarters of the tube.
        std::array<int, 4> quarters{};
        int k = 0;
        for (const int i : {24, 25}) {
            for (const int j : {39, 40}) {
                const int x = j * variant.step + variant.column_offset;
                const int y = i * variant.step + variant.row_offset;
                quarters[std::size_t(k++)] = tables.column(x, y) / 64;
            }
        }
        std::sort(quarters.begin(), quarters.end());
        EXPECT_EQ(quarters, (std::array<int, 4>{0, 1, 2, 3}));
    }
}

// ---- height map ----

namespace {

std::vector<std::uint8_t> height_map()
{
    return read_data_file_bytes("mappi.raw");
}

int height_at(const std::vector<std::uint8_t>& map, int x, int y)
{
    return map[std::size_t((y & 255) * 256 + (x & 255))];
}

} // namespace

TEST(HeightMap, SpansTheFullRangeAndTilesAcrossItsEdges)
{
    const std::vector<std::uint8_t> map = height_map();
    ASSERT_EQ(map.size(), 65536u);
    EXPECT_EQ(*std::min_element(map.begin(), map.end()), 0);
    EXPECT_EQ(*std::max_element(map.begin(), map.end()), 255);
    for (const bool across_rows : {false, true}) {
        SCOPED_TRACE(across_rows ? "rows 255 and 0" : "columns 255 and 0");
        const auto step = [&](int a, int i) {
            return across_rows ? std::abs(height_at(map, i, a) - height_at(map, i, a + 1))
                               : std::abs(height_at(map, a, i) - height_at(map, a + 1, i));
        };
        int steepest_inside = 0;
        long inside_total = 0;
        for (int a = 0; a < 255; ++a) {
            for (int i = 0; i < 256; ++i) {
                steepest_inside = std::max(steepest_inside, step(a, i));
                inside_total += step(a, i);
            }
        }
        int steepest_edge = 0;
        long edge_total = 0;
        for (int i = 0; i < 256; ++i) {
            steepest_edge = std::max(steepest_edge, step(255, i));
            edge_total += step(255, i);
        }
        // The edge is like any other line of the map, not a cliff.
        EXPECT_LE(steepest_edge, steepest_inside);
        EXPECT_LE(double(edge_total) / 256.0, 2.0 * double(inside_total) / (255.0 * 256.0));
    }
}

TEST(HeightMap, PreparedTerrainShowsLitSlopesAndShadows)
{
    const std::vector<std::uint8_t> map = height_map();
    auto heights = std::make_unique<HeightField>();
    auto shades = std::make_unique<ShadeMap>();
    prepare_terrain_tables(std::span<const std::uint8_t, 65536>(map.data(), 65536), *heights,
                           *shades);
    // Level ground shades 128; lit slopes go toward 192, slopes turned away and cast shadows
    // toward 4. A fair share of the map in each.
    const auto share = [&](auto predicate) {
        return double(std::count_if(shades->begin(), shades->end(), predicate)) / 65536.0;
    };
    EXPECT_GT(share([](std::uint8_t s) { return s >= 150; }), 0.05);
    EXPECT_GT(share([](std::uint8_t s) { return s <= 64; }), 0.05);
}

// ---- camera path ----

namespace {

struct Flight {
    std::vector<CameraPose> steps; // one pose per refresh at the start speed, as the demo flies
};

// The flight as the landscape part makes it at its start speed: path_t from 0 by 0.04 in single
// precision, the next segment once it reaches 1.
Flight fly_path()
{
    Flight flight;
    for (std::int32_t segment = 0; segment + 4 <= path_count; ++segment) {
        const std::span<const PathRecord, 4> records(&path_records[std::size_t(segment)], 4);
        for (float t = 0.0f; t < 1.0f; t = t + 0.04f) {
            flight.steps.push_back(evaluate_spline(records, t));
        }
    }
    return flight;
}

double wrap_angle(double angle)
{
    return angle - 2.0 * pi * std::floor(angle / (2.0 * pi) + 0.5);
}

} // namespace

TEST(CameraPath, TheDemoReadsEveryRecordAndTheyLastThePart)
{
    const std::vector<std::uint8_t> file = read_data_file_bytes("path.vxl");
    ASSERT_GE(file.size(), 4u);
    const std::int32_t count = std::int32_t(std::uint32_t(file[0] | file[1] << 8 | file[2] << 16) |
                                            std::uint32_t(file[3]) << 24);
    EXPECT_EQ(file.size(), 4u + 16u * std::size_t(count));
    read_path((fs::path(TEXTDEMO_DATA_DIR) / "path.vxl").c_str());
    ASSERT_EQ(path_count, count);
    for (std::int32_t k = 0; k < path_count; ++k) {
        const PathRecord& r = path_records[std::size_t(k)];
        ASSERT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.height) &&
                    std::isfinite(r.angle))
            << "record " << k;
    }
    // Orders 10 to 17: 7 x 64 rows of 0.1339 s at 70.086 refreshes a second, 25 steps a segment.
    const double refreshes = 7 * 64 * 0.1339 * 70.086;
    EXPECT_GE(path_count - 3, int(std::ceil(refreshes / 25.0)));
}

TEST(CameraPath, FliesSteadilyAndFacesWhereItGoes)
{
    read_path((fs::path(TEXTDEMO_DATA_DIR) / "path.vxl").c_str());
    const Flight flight = fly_path();
    ASSERT_GT(flight.steps.size(), 4000u);
    std::vector<double> lengths;
    for (std::size_t i = 1; i < flight.steps.size(); ++i) {
        const CameraPose& a = flight.steps[i - 1];
        const CameraPose& b = flight.steps[i];
        const double dx = (double(b.x) - a.x) / 65536.0;
        const double dy = (double(b.y) - a.y) / 65536.0;
        lengths.push_back(std::sqrt(dx * dx + dy * dy));
        SCOPED_TRACE(i);
        // The view looks along the flight; the angle turns smoothly, never by a whole turn.
        ASSERT_LE(std::fabs(wrap_angle(std::atan2(dy, dx) - b.angle)), 0.2);
        ASSERT_LE(std::fabs(double(b.angle) - a.angle), 0.02);
    }
    std::vector<double> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_GE(sorted.front(), 0.8 * median);
    EXPECT_LE(sorted.back(), 1.2 * median);
}

TEST(CameraPath, StaysClearOfThePreparedGround)
{
    const std::vector<std::uint8_t> map = height_map();
    auto heights = std::make_unique<HeightField>();
    auto shades = std::make_unique<ShadeMap>();
    prepare_terrain_tables(std::span<const std::uint8_t, 65536>(map.data(), 65536), *heights,
                           *shades);
    read_path((fs::path(TEXTDEMO_DATA_DIR) / "path.vxl").c_str());
    const auto clearance = [&](const CameraPose& pose) {
        const std::int32_t ground =
            ground_height(*heights, truncate_to_int32(pose.x), truncate_to_int32(pose.y));
        return std::int64_t{ground} - truncate_to_int32(pose.height); // smaller is higher
    };
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    for (const CameraPose& pose : fly_path().steps) {
        lowest = std::min(lowest, clearance(pose));
    }
    // Between the steps too, as another speed would sample the spline.
    for (std::int32_t segment = 0; segment + 4 <= path_count; ++segment) {
        const std::span<const PathRecord, 4> records(&path_records[std::size_t(segment)], 4);
        for (int j = 0; j <= 100; ++j) {
            lowest = std::min(lowest, clearance(evaluate_spline(records, float(j) / 100.0f)));
        }
    }
    EXPECT_GE(lowest, path_ground_margin_fx);
}
