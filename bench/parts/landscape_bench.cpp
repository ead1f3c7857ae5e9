// bench/parts/landscape_bench.cpp: one landscape frame (sky, terrain, conversion to cells) against
// the 14.27 ms refresh period, beside a renderer that evaluates the bilinear height and shade
// afresh in every column instead of by forward differences, and beside tables on 64 KiB boundaries.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include <benchmark/benchmark.h>

#include "parts/landscape.h"
#include "parts/parts.h"

namespace {

// Measures the same circular flight with render_landscape and with a direct renderer defined here,
// as whole frames and as rendering alone. Each benchmark first builds a BenchTables, which fills
// the terrain tables and points the global table pointers at them; pose_of and the direct renderer
// read those globals, so the object must outlive the loop. The picture forms in landscape_view,
// which the whole-frame runs then pass to show_through_ramp.
constexpr double refresh_period_s = 0.01427;

// The three tables in one block whose start lies `offset` bytes past a 64 KiB boundary.
struct BenchTables {
    // The fade table's slot is counted as a second ShadeMap, so the sum is exact only while both
    // types have the same size.
    static constexpr std::size_t table_bytes = sizeof(HeightField) + 2 * sizeof(ShadeMap);
    std::uint8_t* storage = nullptr;
    std::unique_ptr<HeightBounds> bounds = std::make_unique<HeightBounds>();

    explicit BenchTables(std::size_t offset)
    {
        storage = static_cast<std::uint8_t*>(
            ::operator new (table_bytes + 65536 + offset, std::align_val_t{65536}));
        height_field = new (storage + offset) HeightField{};
        shade_map = new (storage + offset + sizeof(HeightField)) ShadeMap{};
        fade_table = new (storage + offset + sizeof(HeightField) + sizeof(ShadeMap)) FadeTable{};
        auto raw = std::make_unique<std::array<std::uint8_t, 65536>>();
        // A zigzag from period / 2 down to 0 and back. The sum below stays within 3 * 32 + 2 * 16
        // + 4 = 132, so it fits a byte.
        const auto triangle = [](int v, int period) { return std::abs(v % period - period / 2); };
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                (*raw)[static_cast<std::size_t>(y * 256 + x)] = static_cast<std::uint8_t>(
                    3 * triangle(x, 64) + 2 * triangle(y, 32) + (x * 7 + y * 13) % 5);
            }
        }
        // Fills the height field, so it has to come before bound_heights, which works from the
        // finished heights.
        peak_height = prepare_terrain_tables(*raw, *height_field, *shade_map);
        build_fade_table();
        bound_heights(*height_field, *bounds);
        height_bounds = bounds.get(); // as the flight installs them
    }
    ~BenchTables()
    {
        // The globals are cleared before the storage and the bounds go, so none of them is left
        // pointing at released memory.
        height_field = nullptr;
        shade_map = nullptr;
        fade_table = nullptr;
        height_bounds = nullptr;
        ::operator delete (storage, std::align_val_t{65536});
    }
    BenchTables(const BenchTables&) = delete;
    BenchTables& operator=(const BenchTables&) = delete;
};

// A pose per frame along a circle over the ridges, so the frames see varied ground.
struct BenchPose {
    std::int32_t x, y, height;
    float angle;
};
BenchPose pose_of(std::int64_t frame)
{
    // Half a degree per frame, 720 frames to the circle. Frame 0 stands at x = 188, y = 128 in
    // 16.16 and looks along growing y, the direction of travel.
    const double turn = static_cast<double>(frame % 720) * 3.141592654 / 360.0;
    const auto x = static_cast<std::int32_t>((128.0 + 60.0 * std::cos(turn)) * 65536.0);
    const auto y = static_cast<std::int32_t>((128.0 + 60.0 * std::sin(turn)) * 65536.0);
    // Smaller values are higher ground, so subtracting the clearance lifts the camera.
    const std::int32_t height = ground_height(*height_field, x, y) - camera_clearance_fx;
    return {x, y, height, static_cast<float>(turn + 1.5707963)};
}

// Times each frame itself, so the share of the refresh period can be reported as a plain number.
template <typename Frame> void time_frames(benchmark::State& state, Frame frame)
{
    double total_s = 0.0;
    std::int64_t index = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame(pose_of(index++));
        benchmark::ClobberMemory();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Takes effect only for benchmarks registered with UseManualTime.
        state.SetIterationTime(elapsed.count());
        total_s += elapsed.count();
    }
    // The mean frame time over the period: 1.427 ms per frame gives 10.
    state.counters["refresh_pct"] =
        100.0 * total_s / (static_cast<double>(state.iterations()) * refresh_period_s);
}

// ---- the straightforward renderer ----

// cast_view_row with the bilinear height and shade evaluated in full at every column.
void cast_view_row_direct(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                          std::int32_t camera_height, std::int32_t scale, std::int32_t distance)
{
    const HeightField& heights = *height_field;
    const ShadeMap& shades = *shade_map;
    const FadeTable& fades = *fade_table;
    // The division is by 80 columns, so the last one samples a step short of x1.
    const std::int32_t dx = wrapping_sub(x1, x0) / 80;
    const std::int32_t dy = wrapping_sub(y1, y0) / 80;
    std::int32_t x = x0;
    std::int32_t y = y0;
    for (std::size_t column = 0; column < 80; ++column) {
        // Shift and mask split 16.16 consistently below zero too: -1 becomes cell -1, fraction
        // 65535.
        const std::int32_t cx = x >> 16;
        const std::int32_t cy = y >> 16;
        const std::int32_t fx = x & 0xFFFF;
        const std::int32_t fy = y & 0xFFFF;
        const auto bilinear = [&](std::int32_t v00, std::int32_t v10, std::int32_t v01,
                                  std::int32_t v11) {
            const std::int32_t top = v00 + fixed_mul(fx, v10 - v00);
            const std::int32_t bottom = v01 + fixed_mul(fx, v11 - v01);
            return top + fixed_mul(fy, bottom - top);
        };
        const std::int32_t h =
            bilinear(heights[map_index(cy, cx)], heights[map_index(cy, cx + 1)],
                     heights[map_index(cy + 1, cx)], heights[map_index(cy + 1, cx + 1)]);
        const std::int32_t s = bilinear(
            shades[map_index(cy, cx)] * 65536, shades[map_index(cy, cx + 1)] * 65536,
            shades[map_index(cy + 1, cx)] * 65536, shades[map_index(cy + 1, cx + 1)] * 65536);
        // 13107200 is 200 in 16.16 and the shift by 19 also divides by 8, so ground level with the
        // camera lands on row 200 / 8 = 25 of 50.
        const std::int32_t w = fixed_mul(h - camera_height, scale) + 13107200;
        const std::int32_t v = fades[map_index(s >> 16, distance)] * 65536;
        const std::int32_t t = w >> 19;
        // Rows are cast from near to far and clip_row holds how far up the column is filled, so
        // ground that does not rise above it is hidden.
        if (t < clip_row[column]) {
            // -1 marks a column without an earlier sample; its first stretch gets one flat shade.
            if (edge_shade[column] == -1) {
                edge_shade[column] = v;
            }
            std::int32_t bottom_row = clip_row[column];
            const std::int64_t rows = bottom_row - t;
            // Shade change per row, in 64 bits because the product outgrows 32. A difference of 10
            // * 65536 over 5 rows gives 2 * 65536. The branch condition keeps rows above zero.
            const auto step = static_cast<std::int32_t>(
                (std::int64_t{v - edge_shade[column]} * 65536) / (rows * 256) >> 8);
            std::int32_t a = edge_shade[column];
            // clip_row starts at 50, one past the last row, so the shade advances by the row that
            // is skipped.
            if (bottom_row > 49) {
                a += (bottom_row - 49) * step;
                bottom_row = 49;
            }
            for (std::int32_t row = bottom_row; row > std::max(t, -1); --row) {
                landscape_view[static_cast<std::size_t>(row) * 80 + column] =
                    static_cast<std::uint8_t>((a >> 16) & 0xFF);
                a += step;
            }
            // At -1 the column is full: a later t of -5 still enters the branch, but the loop
            // draws nothing.
            clip_row[column] = std::max(t, -1);
        }
        // Stored for hidden samples too, so the next visible stretch blends from the ground just
        // before it.
        edge_shade[column] = v;
        x += dx;
        y += dy;
    }
}

void render_landscape_direct(std::int32_t x, std::int32_t y, std::int32_t height, float angle)
{
    // Both arrays carry state from one cast row to the next and must start afresh each frame.
    clip_row.fill(50);
    edge_shade.fill(-1);
    const double left = double{angle} - double{0.785398185f};
    const double right = double{angle} + double{0.785398185f};
    // Steps grow with distance: 1 below 64, 2 below 128, then 3, which makes 107 rows instead of
    // 160.
    for (std::int32_t f = 0; f < 160; f += (f >> 6) + 1) {
        const double r = f * 65536.0;
        // The ends lie 45 degrees either side of the heading. The scale is 25 in 16.16 at f = 0
        // and 1 at f = 24; the + 1 avoids dividing by zero.
        cast_view_row_direct(
            truncate_to_int32(x + r * std::cos(left)), truncate_to_int32(y + r * std::sin(left)),
            truncate_to_int32(x + r * std::cos(right)), truncate_to_int32(y + r * std::sin(right)),
            height, 1638400 / (f + 1), f);
    }
}

// ---- benchmarks ----

void landscape_frame(benchmark::State& state)
{
    const BenchTables tables(static_cast<std::size_t>(state.range(0)));
    time_frames(state, [](const BenchPose& pose) {
        fill_sky();
        render_landscape(pose.x, pose.y, pose.height, pose.angle);
        show_through_ramp(landscape_view.data(), landscape_ramp.data(), 3);
    });
}
// 0: every table on a 64 KiB boundary; 4160: none of them.
BENCHMARK(landscape_frame)->Arg(0)->Arg(4160)->UseManualTime();

void landscape_frame_direct(benchmark::State& state)
{
    const BenchTables tables(0);
    time_frames(state, [](const BenchPose& pose) {
        // The sky goes first because the renderer writes only ground and leaves the rows above it
        // untouched.
        fill_sky();
        render_landscape_direct(pose.x, pose.y, pose.height, pose.angle);
        show_through_ramp(landscape_view.data(), landscape_ramp.data(), 3);
    });
}
BENCHMARK(landscape_frame_direct)->UseManualTime();

// Uses the library's own timing, so pose_of is included and no refresh share is reported. Without
// fill_sky, rows above the ground keep earlier contents.
void landscape_render_only(benchmark::State& state)
{
    const BenchTables tables(0);
    std::int64_t frame = 0;
    for (auto _ : state) {
        const BenchPose pose = pose_of(frame++);
        render_landscape(pose.x, pose.y, pose.height, pose.angle);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(landscape_render_only);

// Starts from frame 0 with the same table placement as landscape_render_only, so the two differ
// only in the renderer.
void landscape_render_only_direct(benchmark::State& state)
{
    const BenchTables tables(0);
    std::int64_t frame = 0;
    for (auto _ : state) {
        const BenchPose pose = pose_of(frame++);
        render_landscape_direct(pose.x, pose.y, pose.height, pose.angle);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(landscape_render_only_direct);

} // namespace
