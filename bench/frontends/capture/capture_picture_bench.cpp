// bench/frontends/capture/capture_picture_bench.cpp: one video frame drawn from the scan-out, as
// the capture's encoding threads draw each frame before the encoder takes it.

#include <vector>

#include <benchmark/benchmark.h>

#include "frontends/capture/capture_picture.h"

namespace {

// Times the conversion of one scanned-out text page into a video frame, once as YUV planes and
// once as 32-bit RGB dots. busy_picture fills a snapshot, scans it out into the dots and builds
// the scaling for the wanted size. Both benchmarks do this before their loop, so only the drawing
// is timed.
struct Picture {
    VgaSnapshot snapshot;
    std::vector<std::uint8_t> dots = std::vector<std::uint8_t>(scanout_max_width * scanout_height);
    CaptureScaling scaling;
};

// Shade characters in every colour, so neighbouring dots differ as in the busiest parts.
Picture busy_picture(int width, int height)
{
    Picture picture;
    picture.snapshot.rows = 50;
    // Even bytes hold characters, odd bytes attributes: index 0, 2, 4 gives characters 176, 178,
    // 177 with attributes 0, 14, 28, the product wrapping at 256.
    for (std::size_t index = 0; index < picture.snapshot.page.size(); index += 2) {
        picture.snapshot.page[index] = static_cast<std::uint8_t>(176 + index % 3);
        picture.snapshot.page[index + 1] = static_cast<std::uint8_t>(index * 7);
    }
    // The remainder keeps each value in 0 to 63, the range of a VGA palette register: index 5
    // gives 65 % 64 = 1.
    for (std::size_t index = 0; index < picture.snapshot.registers.size(); ++index) {
        picture.snapshot.registers[index] = static_cast<std::uint8_t>(index * 13 % 64);
    }
    // The span's extent is fixed, so the vector must hold exactly that many dots.
    scan_out(picture.snapshot, true, 9,
             std::span<std::uint8_t, scanout_max_width * scanout_height>(picture.dots));
    picture.scaling.width = width;
    picture.scaling.height = height;
    build_scaling(picture.scaling, true);
    return picture;
}

void draw_yuv_frame(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Picture picture = busy_picture(width, height);
    // One full plane and two of a quarter size: 1440 x 1080 takes 1555200 + 2 x 388800 = 2332800
    // bytes, the third plane starting at 1944000. Width and height must be even.
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(width * height) * 3 / 2);
    const YuvPlanes frame{
        {planes.data(), planes.data() + width * height, planes.data() + width * height * 5 / 4},
        {width, width / 2, width / 2}};
    for (auto _ : state) {
        draw_yuv(picture.scaling, picture.snapshot, ScannedDots(picture.dots), frame);
        benchmark::DoNotOptimize(planes.data());
    }
}
BENCHMARK(draw_yuv_frame)->Args({1440, 1080})->Args({720, 540});

void draw_rgb_frame(benchmark::State& state)
{
    const Picture picture = busy_picture(1440, 1080);
    // The buffer, the size given to busy_picture and the 1440 passed to draw_rgb must change
    // together.
    std::vector<std::uint32_t> dots(1440 * 1080);
    for (auto _ : state) {
        draw_rgb(picture.scaling, picture.snapshot, ScannedDots(picture.dots), dots.data(), 1440);
        benchmark::DoNotOptimize(dots.data());
    }
}
BENCHMARK(draw_rgb_frame);

} // namespace
