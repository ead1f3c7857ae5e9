// bench/machine/crt_bench.cpp: the CRT look as the window draws it: a picture whose cells change
// in scattered runs, lit again around them, and the whole picture as a capture draws each frame.

#include <vector>

#include <benchmark/benchmark.h>

#include "machine/crt.h"

namespace {

// Shaded cells with bright and dark colours side by side, so the glow reaches over; `phase`
// moves the characters of every cell in runs of four out of twenty (a fifth of the picture).
VgaSnapshot moving_50_rows(std::size_t phase)
{
    VgaSnapshot snapshot;
    snapshot.rows = 50;
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        const bool moves = (cell + cell / 80 * 7) % 20 < 4;
        snapshot.page[2 * cell] =
            static_cast<std::uint8_t>(176 + (cell + (moves ? phase : 0u)) % 4);
        snapshot.page[2 * cell + 1] = static_cast<std::uint8_t>(cell * 7 % 128);
    }
    for (std::size_t index = 0; index < 768; ++index) {
        snapshot.registers[index] = static_cast<std::uint8_t>((index * 37) % 64);
    }
    return snapshot;
}

void crt_changed_cells(benchmark::State& state, int width, int height)
{
    const std::array<VgaSnapshot, 2> pictures{moving_50_rows(0), moving_50_rows(1)};
    const CellSet cells = changed_cells(pictures[0], true, pictures[1], true);
    CrtScreen screen = crt_screen(9, width, height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    crt_draw_whole(screen, pictures[0], true, pixels.data(), width);
    auto* area =
        reinterpret_cast<std::uint8_t*>(pixels.data() + screen.area.y * width + screen.area.x);
    std::vector<CrtRectangle> drawn;
    std::size_t next = 1;
    for (auto _ : state) {
        crt_draw(screen, pictures[next], true, cells, area, width * 4, drawn);
        benchmark::DoNotOptimize(pixels.data());
        next ^= 1;
    }
}
BENCHMARK_CAPTURE(crt_changed_cells, 720x540, 720, 540);
BENCHMARK_CAPTURE(crt_changed_cells, 1067x800, 1067, 800);

void crt_whole(benchmark::State& state, int width, int height)
{
    const VgaSnapshot snapshot = moving_50_rows(0);
    CrtScreen screen = crt_screen(9, width, height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    for (auto _ : state) {
        crt_draw_whole(screen, snapshot, true, pixels.data(), width);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK_CAPTURE(crt_whole, 1067x800, 1067, 800);
BENCHMARK_CAPTURE(crt_whole, 1440x1080, 1440, 1080);

} // namespace
