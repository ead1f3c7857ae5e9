#pragma once
// The machine's clock and keyboard delivery, as the platform's parts see them: the sound system
// installs its timer here, the keyboard sources deliver bytes here, and the frontends are called
// once per refresh to show the page.

#include <cstdint>
#include <string>

enum class ClockMode { real, virtual_time };

struct MachineConfig {
    ClockMode clock = ClockMode::real;
    std::int64_t max_ticks = -1; // stop with status 3 when frame_ticks would pass it; -1: never
};

// Main thread, once, before the demo starts; registers machine_stop as an exit handler.
void machine_start(const MachineConfig& config);
// Stops every platform thread; runs once, at exit, after the keyboard handler is removed.
void machine_stop();
bool machine_virtual_clock();
// Main flow, between two sessions of a process that plays many short ones on the virtual clock
// (the fuzzers): the refresh count starts again from 0, as after machine_start, so a new session's
// audio is rendered from its own start.
void machine_restart_virtual_clock();

// The sound system's timer. Called once per refresh (synchronised) or at its own rate, from the
// refresh thread on the real clock, from inside the main flow's wait on the virtual clock; the
// argument is the number of the refresh (1, 2, ...) or timer tick it stands for.
using TimerHandler = void (*)(std::uint32_t tick);
void clock_set_timer(TimerHandler handler, std::uint32_t rate_mhz, bool synchronised);
void clock_remove_timer();

// Delivers one scan-code byte to the keyboard interrupt, from a platform thread (or a virtual
// wait). Wakes the main flow's wait afterwards.
void keyboard_deliver(std::uint8_t byte);
bool keyboard_handler_installed();
// True while the main flow waits for any key at the end (the key script answers it with Enter).
bool machine_waiting_for_any_key();

// Called at each refresh's retrace with the refresh's number, on the refresh thread (real clock)
// or inside the main flow's wait (virtual clock). Set by the frontend.
using PresentHandler = void (*)(std::uint32_t refresh);
void machine_set_present(PresentHandler handler);

// Asks the main flow to end with `status` at its next wait (for platform threads and signals).
void machine_request_exit(int status);

// Thrown through a platform thread's stack when the program ends from it (a key's forced exit):
// every platform thread that calls into the demo catches it at its top and ends; the main flow
// takes the exit path at its next wait.
struct PlatformThreadStop {};
