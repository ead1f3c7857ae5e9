// bench/machine/picture_bench.cpp: the scan-out that every pixel frontend runs once per refresh.

#include <vector>

#include <benchmark/benchmark.h>

#include "machine/picture.h"

namespace {

VgaSnapshot shaded_50_rows()
{
    VgaSnapshot snapshot;
    snapshot.rows = 50;
    for (std::size_t index = 0; index < snapshot.page.size(); index += 2) {
        snapshot.page[index] = static_cast<std::uint8_t>(176 + index % 3);
        snapshot.page[index + 1] = static_cast<std::uint8_t>(index * 7);
    }
    return snapshot;
}

void scan_out_50_rows(benchmark::State& state, int cell_dots)
{
    const VgaSnapshot snapshot = shaded_50_rows();
    std::vector<std::uint8_t> pixels(scanout_max_width * scanout_height);
    for (auto _ : state) {
        scan_out(snapshot, true, cell_dots,
                 std::span<std::uint8_t, scanout_max_width * scanout_height>(pixels));
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK_CAPTURE(scan_out_50_rows, 9_dots, 9);
BENCHMARK_CAPTURE(scan_out_50_rows, 8_dots, 8);

// The whole picture straight into the 32-bit dots of a window `width` x `height`, as the window
// draws it after a change of colours.
void scan_out_cells_50_rows(benchmark::State& state, int width, int height)
{
    const VgaSnapshot snapshot = shaded_50_rows();
    const ScanoutScale scale = scanout_scale(9, width, height);
    const CellSet cells = all_cells(snapshot);
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        colours[index] = static_cast<std::uint32_t>(index * 0x010203u);
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    for (auto _ : state) {
        scan_out_cells(snapshot, true, colours, cells, scale,
                       reinterpret_cast<std::uint8_t*>(pixels.data()), width * 4);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK_CAPTURE(scan_out_cells_50_rows, 720x540, 720, 540);
BENCHMARK_CAPTURE(scan_out_cells_50_rows, 1024x768, 1024, 768);

} // namespace
