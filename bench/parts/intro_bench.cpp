// bench/intro_fire_bench.cpp: the intro's colour matching (once, before its first page) and one
// frame of the fire, each also in per cent of the 14.27 ms refresh period ("refresh_pct").

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "display/text_screen.h"
#include "parts/fire.h"
#include "parts/intro.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double refresh_period_s = 1.0 / 70.086;

// Wall time per iteration of the loop that began at `begin`, in per cent of a refresh period.
double per_cent_of_refresh(Clock::time_point begin, const benchmark::State& state)
{
    const std::chrono::duration<double> elapsed = Clock::now() - begin;
    return 100.0 * elapsed.count() / static_cast<double>(state.iterations()) / refresh_period_s;
}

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
    const auto begin = Clock::now();
    for (auto _ : state) {
        build_mix_colours(mix_colours);
        match_palette(palette, mix_colours, palette_cells);
        benchmark::DoNotOptimize(palette_cells.data());
    }
    state.counters["refresh_pct"] = per_cent_of_refresh(begin, state);
}
BENCHMARK(intro_matching)->Unit(benchmark::kMicrosecond);

// A frame as the part runs it when it keeps up: two steps (one tick plus one), the tile pressed in
// on both, then the 4000 cells into the page. The credits are a quarter lit, in stripes.
void fire_frame(benchmark::State& state)
{
    std::vector<std::uint8_t> credits(64000);
    for (std::size_t index = 0; index < credits.size(); ++index) {
        credits[index] = index % 4 == 0 ? 15 : 0;
    }
    const std::span<const std::uint8_t, 64000> picture(credits.data(), credits.size());
    std::array<std::uint8_t, 4800> fire_field{};
    std::uint32_t row = 0;
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (int step = 0; step < 2; ++step) {
            fire_step(fire_field);
            feed_fire(fire_field);
            press_credits_tile(fire_field, picture, 17, 17 + row / 64 % 4, row % 64);
        }
        show_fire(fire_field);
        row = (row + 1) % 256;
        benchmark::DoNotOptimize(fire_field.data());
    }
    state.counters["refresh_pct"] = per_cent_of_refresh(begin, state);
}
BENCHMARK(fire_frame)->Unit(benchmark::kMicrosecond);

void fire_rule_pass(benchmark::State& state)
{
    std::array<std::uint8_t, 4800> fire_field{};
    feed_fire(fire_field);
    const auto begin = Clock::now();
    for (auto _ : state) {
        fire_step(fire_field);
        benchmark::DoNotOptimize(fire_field.data());
    }
    state.counters["refresh_pct"] = per_cent_of_refresh(begin, state);
}
BENCHMARK(fire_rule_pass)->Unit(benchmark::kMicrosecond);

} // namespace
