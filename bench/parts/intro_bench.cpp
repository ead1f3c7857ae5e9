// bench/parts/intro_bench.cpp: the intro's colour matching (once, before its first page), also in
// per cent of the 14.27 ms refresh period ("refresh_pct").

#include <array>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench/parts/refresh_share.h"
#include "display/text_screen.h"
#include "parts/intro.h"

namespace {

void intro_matching(benchmark::State& state)
{
    Palette palette{};
    for (std::size_t index = 0; index < palette.size(); ++index) {
        palette[index] = {static_cast<std::uint8_t>(index % 64),
                          static_cast<std::uint8_t>((index * 7) % 64),
                          static_cast<std::uint8_t>((index * 13) % 64)};
    }
    std::array<PaletteEntry, 1024> mix_colours{};
    std::array<TextCell, 256> palette_cells{};
    const auto begin = BenchClock::now();
    for (auto _ : state) {
        build_mix_colours(mix_colours);
        match_palette(palette, mix_colours, palette_cells);
        benchmark::DoNotOptimize(palette_cells.data());
    }
    state.counters["refresh_pct"] = per_cent_of_refresh(begin, state);
}
BENCHMARK(intro_matching)->Unit(benchmark::kMicrosecond);

} // namespace
