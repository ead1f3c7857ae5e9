#pragma once
// machine/viewer_engine.h: what the viewer's controls (machine/viewer.cpp) and the clock
// (machine/machine.cpp) share. Nothing outside machine/ includes it.

#include <cstdint>

#include "main/machine_services.h"

// ---- the clock's side (machine/machine.cpp) ----

std::int32_t machine_timer_calls();
void machine_wake_main_flow();

// Why the refresh clock holds: each reason is taken and given back on its own.
enum RefreshHold : unsigned { hold_for_pause = 1, hold_for_seek = 2 };
// Any thread. The refresh thread (or the page's machine_advance) takes no tick from its next
// check on; with `until_parked` this returns once it has stopped (the main flow, before a
// restart). Neither waits for the demo.
void refresh_clock_hold(RefreshHold reason, bool until_parked);
// Gives `reason` back; once none is left the refreshes go on. With `resync` they go on from
// refresh `refresh` + 1 on a new schedule whose music time is the refresh's own (after a restart).
void refresh_clock_release(RefreshHold reason, bool resync, std::uint32_t refresh);
// Returns once the refresh thread has stopped in a hold (at once when there is none, it is the
// caller, or nothing holds it): a pause is whole when the request returns.
void refresh_clock_wait_parked();
// While held for a pause: one refresh, its tick and its retrace, at once.
void refresh_clock_step();

// ---- the viewer's side (machine/viewer.cpp) ----

// Every byte keyboard_deliver passes while the demo's handler is installed, except the replay's.
void viewer_key_delivered(std::uint8_t byte, std::int32_t tick);
// The next logged byte due at `ticks` while a replay runs; false when none is.
bool viewer_next_replayed_key(std::int32_t ticks, std::uint8_t& byte);
// Main flow, at every turn of a wait while the demo's keyboard handler is installed: takes the
// requests that need the main flow (seeks, the next loop, the start). May throw ViewerRestart,
// or start a replay (machine_replaying()).
void viewer_serve(WaitReason reason);
// Main flow: a --start-at's seek is still to be taken (at the next viewer_serve).
bool viewer_start_pending();
// Any thread: true from the start of a run with --start-at until its seek begins to replay (or
// finds nothing to do): the demo's refreshes meanwhile are none of the run's.
bool viewer_start_unseen();
// Main flow, inside the wait, once the replay has reached its target.
void viewer_replay_done();
// Machine threads and the page's clock: the refresh at which the run ends (0: never).
std::uint32_t viewer_stop_refresh();

// ---- the machine's part of a restart and of a replay (machine/machine.cpp) ----

// Every count back to 0, the adapter as after machine_start.
void machine_restart_counts();
// The main flow runs the virtual clock from here until the timer's calls reach `target`.
void machine_begin_replay(std::uint32_t target);
