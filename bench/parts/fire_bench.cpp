// bench/parts/fire_bench.cpp: one frame of the fire and one pass of its rule, each also in per
// cent of the 14.27 ms refresh period ("refresh_pct").

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/parts/refresh_share.h"
#include "parts/fire.h"

namespace {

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
    const auto begin = BenchClock::now();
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
    const auto begin = BenchClock::now();
    for (auto _ : state) {
        fire_step(fire_field);
        benchmark::DoNotOptimize(fire_field.data());
    }
    state.counters["refresh_pct"] = per_cent_of_refresh(begin, state);
}
BENCHMARK(fire_rule_pass)->Unit(benchmark::kMicrosecond);

} // namespace
