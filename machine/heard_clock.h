#pragma once
// machine/heard_clock.h: the music as it is heard. A device output says, from its own thread, which
// frame of the music its listener hears at a moment of the steady clock (what it rendered less
// everything after the player: its own buffer, the sound server's, the device's); the refresh
// thread follows that smoothly, so the refreshes and the play status the parts read keep to the
// sound as it leaves the output, whatever its latency. Without a device output (the silent pacing,
// the virtual clock, the page) the clock stays free and nothing of this is used.

#include <chrono>
#include <cstdint>

using HeardTime = std::chrono::steady_clock::time_point;

enum class HeardState {
    free,      // no device output leads: the refresh keeps its own time
    waiting,   // an output is starting: the refreshes (and so the first picture) hold
    following, // the refreshes and the play status follow the heard sound
};

// Main flow, before a device output starts (at `rate_hz`): the refreshes hold until its first
// report, for at most heard_start_deadline.
void heard_clock_begin(std::uint32_t rate_hz);
// The output's thread: the listener hears `heard_frame` of the music at `at` (negative: the first
// frame is still on its way). Reports may come at any time and jitter; the clock smooths them.
void heard_clock_report(HeardTime at, double heard_frame);
// Main flow, once the output has stopped: the refreshes keep their own time again.
void heard_clock_end();
// The viewer's pause: the clock stops where it is (reports are not taken) until heard_clock_thaw,
// which waits again for the output's next report, as at the start.
void heard_clock_freeze();
void heard_clock_thaw();
// The picture this many milliseconds later than the sound (positive) or earlier (--av-offset).
void heard_clock_set_offset_ms(std::int32_t offset_ms);

// Any thread. Free after heard_start_deadline without a report.
HeardState heard_clock_state();
constexpr auto heard_start_deadline = std::chrono::seconds(3);

// Refresh thread, once per refresh while following: one step toward the newest report. A small
// difference is taken over a few refreshes; a larger one at most heard_slew (5 per cent) faster or
// slower than real time, so the picture never jumps; only a difference beyond heard_snap_ns (or
// the first report) is taken at once.
void heard_clock_follow();
constexpr double heard_slew = 0.05;
constexpr double heard_snap_ns = 1.0e9;

// While following: when `music_seconds` into the music is heard, offset included; and the frame
// of the music heard at `at` (fractional; negative before the start).
HeardTime heard_clock_time_of(double music_seconds);
double heard_clock_frame(HeardTime at);
double heard_clock_seconds(HeardTime at);
// The latency the clock applies at `at`: `rendered_frames` (the output's) less the heard frame,
// in milliseconds, without the offset.
double heard_clock_latency_ms(HeardTime at, std::uint64_t rendered_frames);
