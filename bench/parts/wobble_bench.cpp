// bench/parts/wobble_bench.cpp: the compute of one wobble frame, to be read against the 14.27 ms
// refresh period (142.7 us is 1 per cent). A frame that keeps up with the refresh sees one tick, so
// the wobble runs two steps in it. The copy to the visible page is the machine's and not counted.

#include <memory>

#include <benchmark/benchmark.h>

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

} // namespace
