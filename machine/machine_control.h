#pragma once
// machine/machine_control.h: the machine's clock and keyboard delivery, as the platform's parts see
// them: the sound system installs its timer here, the keyboard sources deliver bytes here, and the
// frontends are called once per refresh to show the page.

#include <cstdint>
#include <string>

enum class ClockMode { real, virtual_time };

struct MachineConfig {
    ClockMode clock = ClockMode::real;
    // Stop with status 3 when the timer handler's next call would pass this many; -1: never.
    std::int64_t max_ticks = -1;
    // The real clock's refreshes come from the frontend's machine_advance rather than a thread of
    // ours (a browser page, which has no threads and whose clock is its audio's).
    bool refresh_from_frontend = false;
};

// Main thread, once, before the demo starts; registers machine_stop as an exit handler.
void machine_start(const MachineConfig& config);
// Stops every machine thread; runs once, at exit, after the keyboard handler is removed.
void machine_stop();
bool machine_virtual_clock();
// Main flow, between two sessions of a process that plays many short ones on the virtual clock
// (the fuzzers): the refresh count starts again from 0, as after machine_start, so a new session's
// audio is rendered from its own start.
void machine_restart_virtual_clock();

// True while the main flow runs refreshes on the virtual clock to a viewer's seek target, on any
// clock: the sound renders each refresh's frames in the wait then, as on the virtual clock, and
// the output is held.
bool machine_replaying();
// True while the refresh whose timer call runs now lies before the seek's target, or before a
// --start-at's seek is taken (the loading): nobody sees or hears it (no picture, no dump, no
// trace, no capture's sound).
bool machine_refresh_hidden();

// The sound system's timer. Called once per refresh (synchronised) or at its own rate, one call at
// a time: on the real clock from the refresh thread, or from inside the main flow's wait when it
// waits for that refresh's tick; from inside the main flow's wait on the virtual clock. The
// argument is the number of the refresh (1, 2, ...) or timer tick it stands for.
using TimerHandler = void (*)(std::uint32_t tick);
void clock_set_timer(TimerHandler handler, std::uint32_t rate_mhz, bool synchronised);
void clock_remove_timer();

// Delivers one scan-code byte to the keyboard interrupt, from a machine thread (or a virtual
// wait). Wakes the main flow's wait afterwards.
void keyboard_deliver(std::uint8_t byte);
bool keyboard_handler_installed();
// True while the main flow waits for any key at the end (the key script answers it with Enter).
bool machine_waiting_for_any_key();

// Called once per refresh with the refresh's number, in order, to show the page; the page then
// is as the main flow left it when it last waited (vga_snapshot reads it). On the real clock that
// is at the retrace on the refresh thread when the main flow waits (or, where the frontend allows
// it and the main flow ran the tick, in its wait at the retrace's time), else at the main flow's
// next wait, on the main thread; on the virtual clock always inside the main flow's wait. Set by
// the frontend.
using PresentHandler = void (*)(std::uint32_t refresh);
void machine_set_present(PresentHandler handler);
// After machine_set_present (which clears it): the frontend's present may also run inside the
// main flow's wait at the retrace's time, so where the main flow takes the ticks on the refresh's
// own schedule it shows their retraces too, and the refresh thread sleeps on.
void machine_set_present_in_wait(bool allowed);

// The real clock's two steps of refresh `refresh`, which the refresh thread takes; tests take them
// by hand instead (without machine_start). The tick (at 96.5 per cent of the period) runs the
// synchronised timer and the key script, false when --max-ticks ended the run there; the retrace
// shows the page, or leaves it to the main flow's next wait when the main flow is drawing.
bool machine_refresh_tick(std::uint32_t refresh);
void machine_refresh_retrace(std::uint32_t refresh);

// Asks the main flow to end with `status` at its next wait (for machine threads and signals).
void machine_request_exit(int status);

// For the tests, on the real clock: how often the refresh thread has woken at its alarm so far.
std::uint64_t machine_refresh_thread_wakes();

// ---- a frontend that drives the clock ----

// How the main flow waits where no thread can block: `wait` returns once `wake` has been called
// (the frontend suspends the flow and resumes it then); `pause`, called after every refresh on the
// virtual clock, may hand control to the frontend's host for a while. Set before the demo starts.
struct MachineWaitHooks {
    void (*wait)() = nullptr;
    void (*wake)() = nullptr;
    void (*pause)() = nullptr;
};
void machine_set_wait_hooks(const MachineWaitHooks& hooks);
// With refresh_from_frontend: runs every refresh (and unsynchronised timer tick) due by `seconds`
// since the machine started, while the main flow is suspended in its wait.
void machine_advance(double seconds);
// Refreshes since the start, on either clock.
std::uint32_t machine_refresh_count();

// Thrown through a machine thread's stack when the program ends from it (a key's forced exit):
// every machine thread that calls into the demo catches it at its top and ends; the main flow
// takes the exit path at its next wait.
struct MachineThreadStop {};
