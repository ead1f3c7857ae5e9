// bench/machine/tick_lateness.cpp: how late the real clock's ticks come, headless. Plays the demo
// on the real clock with no picture and the silent output, notes the moment of every tick (by
// wrapping on_refresh_tick at link time) and which thread ran it, and prints how much later than
// the earliest one against the refresh grid each came. The main flow can be made to draw for a
// while after each wait (spinning), past the next tick's time when that is over a refresh, and
// busy loops can load the machine beside it.
//   textdemo_tick_lateness DATA_DIR [SECONDS [DRAW_US [BUSY_LOOPS]]]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/machine/busy_loops.h"
#include "machine/audio_output.h"
#include "machine/key_script.h"
#include "machine/machine_control.h"
#include "machine/vga.h"
#include "main/demo.h"
#include "main/machine_services.h"
#include "sound/setup.h"

extern "C" void __real__Z15on_refresh_tickv();
extern "C" void
__real__Z18machine_wait_until10WaitReasonRKSt8functionIFbvEE(WaitReason reason,
                                                             const std::function<bool()>& done);

namespace {

using Clock = std::chrono::steady_clock;

struct Tick {
    Clock::time_point at;
    bool by_main_flow = false;
};

// Ticks run one at a time (the tick's turn), so the log needs no lock; sized for the run.
std::vector<Tick> ticks;
std::atomic<std::size_t> tick_count{0};
std::atomic<std::size_t> ticks_logged{0}; // the entries written in full
std::thread::id main_flow;
std::chrono::microseconds draw_time{0};
std::atomic<bool> busy{true};

double percentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

void report()
{
    busy.store(false);
    const std::size_t count = ticks_logged.load();
    if (count < 2) {
        std::puts("fewer than two ticks");
        return;
    }
    constexpr double period_us = 1.0e9 / vga_refresh_rate_mhz;
    std::vector<double> offsets(count);
    std::size_t by_main_flow = 0;
    for (std::size_t index = 0; index < count; ++index) {
        const double since_first_us =
            std::chrono::duration<double, std::micro>(ticks[index].at - ticks[0].at).count();
        offsets[index] = since_first_us - static_cast<double>(index) * period_us;
        by_main_flow += ticks[index].by_main_flow ? 1 : 0;
    }
    const double earliest = *std::min_element(offsets.begin(), offsets.end());
    std::size_t over_1ms = 0;
    for (double& offset : offsets) {
        offset -= earliest;
        over_1ms += offset > 1000.0 ? 1 : 0;
    }
    const double seconds = static_cast<double>(count - 1) * period_us / 1.0e6;
    std::printf("%zu ticks over %.1f s, %.1f %% by the main flow; lateness after the earliest: "
                "median %.0f us, 99 %% %.0f us, 99.9 %% %.0f us, max %.0f us; %zu over 1 ms\n",
                count, seconds,
                100.0 * static_cast<double>(by_main_flow) / static_cast<double>(count),
                percentile(offsets, 0.5), percentile(offsets, 0.99), percentile(offsets, 0.999),
                percentile(offsets, 1.0), over_1ms);
    std::fflush(stdout);
}

} // namespace

extern "C" void __wrap__Z15on_refresh_tickv()
{
    const std::size_t index = tick_count.fetch_add(1);
    if (index < ticks.size()) {
        ticks[index] = {Clock::now(), std::this_thread::get_id() == main_flow};
        ticks_logged.store(index + 1);
    }
    __real__Z15on_refresh_tickv();
}

// The main flow draws for draw_time after every wait.
extern "C" void
__wrap__Z18machine_wait_until10WaitReasonRKSt8functionIFbvEE(WaitReason reason,
                                                             const std::function<bool()>& done)
{
    __real__Z18machine_wait_until10WaitReasonRKSt8functionIFbvEE(reason, done);
    const auto until = Clock::now() + draw_time;
    while (Clock::now() < until) {
    }
}

int main(int argc, char** argv)
{
    if (argc < 2 || chdir(argv[1]) != 0) {
        std::fputs("usage: textdemo_tick_lateness DATA_DIR [SECONDS [DRAW_US [BUSY_LOOPS]]]\n",
                   stderr);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    draw_time = std::chrono::microseconds(argc > 3 ? std::atoi(argv[3]) : 0);
    const int loops = argc > 4 ? std::atoi(argv[4]) : 0;
    start_busy_loops(static_cast<unsigned>(std::max(loops, 0)), busy);
    const auto refreshes = static_cast<std::int64_t>(seconds * vga_refresh_rate_mhz / 1000.0);
    ticks.resize(static_cast<std::size_t>(std::max<std::int64_t>(refreshes, 0)) + 16);
    main_flow = std::this_thread::get_id();
    audio_settings().output = AudioOutput::none;
    setup_prepare({false, true, false, false, false});
    key_script_load({});
    std::atexit(audio_stop);
    machine_start({ClockMode::real, refreshes});
    std::atexit(report);
    std::exit(demo_main());
}
