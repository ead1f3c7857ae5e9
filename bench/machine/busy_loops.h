#pragma once
// bench/machine/busy_loops.h: loops that keep cores busy beside a benchmark's run, to load the
// machine; each is a detached thread that spins until `busy` turns false.

#include <atomic>
#include <cstdint>
#include <thread>

inline void start_busy_loops(unsigned count, const std::atomic<bool>& busy)
{
    for (unsigned loop = 0; loop < count; ++loop) {
        std::thread([&busy] {
            volatile std::uint64_t spin = 0;
            while (busy.load(std::memory_order_relaxed)) {
                spin = spin + 1;
            }
        }).detach();
    }
}
