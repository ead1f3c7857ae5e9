// bench/parts/tunnel_bench.cpp: the compute of one tunnel frame in each of its variants, to be
// read against the 14.27 ms refresh period (142.7 us is 1 per cent). The copy to the visible page
// is the machine's and not counted.

#include <memory>

#include <benchmark/benchmark.h>

#include "parts/tunnel.h"

namespace {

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
