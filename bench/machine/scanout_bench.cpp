// bench/machine/scanout_bench.cpp: the scan-out that every pixel frontend runs once per refresh.

#include <benchmark/benchmark.h>
#include <vector>

#include "machine/vga.h"

namespace {

// Times scan_out on one 50-row page at 9 and at 8 dots per cell. The page and the pixel buffer are
// made once, before the timed loop, so only the conversion counts.
void scan_out_50_rows(benchmark::State& state, int cell_dots)
{
    VgaSnapshot snapshot;
    snapshot.rows = 50;
    for (std::size_t index = 0; index < snapshot.page.size(); index += 2) {
        // Even indices step through 176, 178, 177, so neighbouring cells differ in character as
        // well as attribute.
        snapshot.page[index] = static_cast<std::uint8_t>(176 + index % 3);
        snapshot.page[index + 1] = static_cast<std::uint8_t>(index * 7);
    }
    std::vector<std::uint8_t> pixels(scanout_max_width * scanout_height);
    for (auto _ : state) {
        scan_out(snapshot, true, cell_dots,
                 std::span<std::uint8_t, scanout_max_width * scanout_height>(pixels));
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK_CAPTURE(scan_out_50_rows, 9_dots, 9);
BENCHMARK_CAPTURE(scan_out_50_rows, 8_dots, 8);

} // namespace
