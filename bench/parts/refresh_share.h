#pragma once
// bench/parts/refresh_share.h: the refresh share the part benchmarks report beside their times:
// wall time per iteration in per cent of the 14.27 ms refresh period, as the counter "refresh_pct".

#include <chrono>

#include <benchmark/benchmark.h>

using BenchClock = std::chrono::steady_clock;
inline constexpr double bench_refresh_period_s = 1.0 / 70.086;

// Wall time per iteration of the loop that began at `begin`, in per cent of a refresh period.
inline double per_cent_of_refresh(BenchClock::time_point begin, const benchmark::State& state)
{
    const std::chrono::duration<double> elapsed = BenchClock::now() - begin;
    return 100.0 * elapsed.count() / static_cast<double>(state.iterations()) /
           bench_refresh_period_s;
}
