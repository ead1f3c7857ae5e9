// bench/tunnel_water_wobble_bench.cpp: the compute of one frame of the wobble, the water and the
// tunnel, to be read against the 14.27 ms refresh period (142.7 us is 1 per cent). A frame that
// keeps up with the refresh sees one tick, so the wobble and the water run two steps in it. The
// copy to the visible page is the machine's and not counted.

#include <memory>

#include <benchmark/benchmark.h>

#include "parts/tunnel.h"
#include "parts/water.h"
#include "parts/wobble.h"

namespace {

void wobble_frame(benchmark::State& state)
{
    build_wobble_tables();
    auto picture = std::make_unique<WobblePicture>();
    auto text = std::make_unique<WobbleTextPicture>();
    for (std::size_t n = 0; n < picture->size(); ++n) {
        (*picture)[n] = static_cast<std::uint8_t>(n * 7);
    }
    for (std::size_t n = 0; n < text->size(); ++n) {
        (*text)[n] = static_cast<std::uint8_t>(n % 3 == 0 ? 0 : n);
    }
    auto screen = std::make_unique<TextScreen>();
    int phase = 0;
    for (auto _ : state) {
        for (int step = 0; step < 2; ++step) {
            phase = (phase + 1) & 0xFF;
            draw_wobble_picture(*picture, *screen, phase);
            draw_text_overlay(*text, *screen, 79);
        }
        benchmark::DoNotOptimize(screen->data());
    }
}
BENCHMARK(wobble_frame)->Unit(benchmark::kMicrosecond);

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

void tunnel_frame(benchmark::State& state)
{
    auto texture = std::make_unique<TunnelTexture>();
    auto columns = std::make_unique<TunnelTable>();
    auto rows = std::make_unique<TunnelTable>();
    for (std::size_t n = 0; n < texture->size(); ++n) {
        (*texture)[n] = static_cast<std::uint8_t>(n ^ (n >> 8));
    }
    for (std::size_t n = 0; n < columns->size(); ++n) {
        (*columns)[n] = static_cast<std::uint8_t>(n * 3);
        (*rows)[n] = static_cast<std::uint8_t>(n / 320);
    }
    auto screen = std::make_unique<TextScreen>();
    const TunnelVariant& variant = tunnel_variants[static_cast<std::size_t>(state.range(0))];
    std::uint16_t time = 100;
    for (auto _ : state) {
        time = static_cast<std::uint16_t>(time + 2);
        draw_tunnel_frame(*screen, *texture, *columns, *rows, time, variant);
        benchmark::DoNotOptimize(screen->data());
    }
}
BENCHMARK(tunnel_frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
