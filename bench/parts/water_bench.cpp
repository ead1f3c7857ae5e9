// bench/parts/water_bench.cpp: the compute of one water frame, to be read against the 14.27 ms
// refresh period (142.7 us is 1 per cent). A frame that keeps up with the refresh sees one tick, so
// the water runs two steps in it. The copy to the visible page is the machine's and not counted.

#include <array>
#include <memory>

#include <benchmark/benchmark.h>

#include "parts/water.h"

namespace {

void water_frame(benchmark::State& state)
{
    auto grids = std::make_unique<std::array<WaveGrid, 2>>();
    WaveGrid* current = &(*grids)[0];
    WaveGrid* previous = &(*grids)[1];
    DropShape shape{};
    compute_drop_shape(shape);
    add_drop(*current, shape, 16838, 5758);
    add_drop(*current, shape, 1234, 4321);
    IntensityMap map{};
    TextScreen screen{};
    for (auto _ : state) {
        step_water(current, previous);
        step_water(current, previous);
        water_to_intensity(*current, map);
        for (std::size_t index = 0; index < screen.size(); ++index) {
            screen[index] = water_ramp[map[index] >> 3];
        }
        benchmark::DoNotOptimize(screen.data());
    }
}
BENCHMARK(water_frame)->Unit(benchmark::kMicrosecond);

} // namespace
