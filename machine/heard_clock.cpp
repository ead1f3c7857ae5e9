// machine/heard_clock.cpp: the music as it is heard, kept as one number: the moment of the steady
// clock at which the music's frame 0 is (or was) heard. The output's reports move the reported
// moment; the refresh thread alone moves the followed one toward it, a little per refresh.

#include "machine/heard_clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "machine/vga.h"

namespace {

constexpr std::int64_t no_anchor = std::numeric_limits<std::int64_t>::min();
constexpr double refresh_period_ns = 1.0e12 / vga_refresh_rate_mhz;

std::atomic<bool> begun{false};                          // by the main flow
std::atomic<std::int64_t> begin_ns{0};                   // by the main flow
std::atomic<std::uint32_t> heard_rate_hz{44100};         // by the main flow
std::atomic<std::int32_t> offset_ns{0};                  // by the main flow (the command line)
std::atomic<std::int64_t> reported_anchor_ns{no_anchor}; // by the output's thread
std::atomic<std::int64_t> followed_anchor_ns{no_anchor}; // by the refresh thread

std::int64_t steady_ns(HeardTime at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The followed moment, or the reported one before the first refresh has followed it.
std::int64_t anchor_ns()
{
    const std::int64_t followed = followed_anchor_ns.load();
    return followed != no_anchor ? followed : reported_anchor_ns.load();
}

} // namespace

void heard_clock_begin(std::uint32_t rate_hz)
{
    heard_rate_hz.store(rate_hz);
    reported_anchor_ns.store(no_anchor);
    followed_anchor_ns.store(no_anchor);
    begin_ns.store(steady_ns(std::chrono::steady_clock::now()));
    begun.store(true);
}

void heard_clock_report(HeardTime at, double heard_frame)
{
    if (!begun.load() || !std::isfinite(heard_frame)) {
        return;
    }
    const double frame_ns = heard_frame * 1.0e9 / heard_rate_hz.load();
    if (std::abs(frame_ns) > 1.0e18) {
        return; // no output reports a position centuries away; keep the arithmetic in range
    }
    reported_anchor_ns.store(steady_ns(at) - static_cast<std::int64_t>(std::llround(frame_ns)));
}

void heard_clock_end()
{
    begun.store(false);
    reported_anchor_ns.store(no_anchor);
    followed_anchor_ns.store(no_anchor);
}

std::atomic<bool> frozen_while_begun{false}; // by the main flow and the viewer

void heard_clock_freeze()
{
    frozen_while_begun.store(begun.load());
    heard_clock_end();
}

void heard_clock_thaw()
{
    if (frozen_while_begun.exchange(false)) {
        heard_clock_begin(heard_rate_hz.load());
    }
}

void heard_clock_set_offset_ms(std::int32_t offset_ms)
{
    offset_ns.store(std::clamp(offset_ms, -10000, 10000) * 1000000);
}

HeardState heard_clock_state()
{
    if (!begun.load()) {
        return HeardState::free;
    }
    if (reported_anchor_ns.load() != no_anchor) {
        return HeardState::following;
    }
    const auto waited =
        std::chrono::nanoseconds(steady_ns(std::chrono::steady_clock::now()) - begin_ns.load());
    return waited < heard_start_deadline ? HeardState::waiting : HeardState::free;
}

void heard_clock_follow()
{
    const std::int64_t reported = reported_anchor_ns.load();
    if (reported == no_anchor) {
        return;
    }
    const std::int64_t followed = followed_anchor_ns.load();
    const double difference = static_cast<double>(reported) - static_cast<double>(followed);
    if (followed == no_anchor || std::abs(difference) > heard_snap_ns) {
        followed_anchor_ns.store(reported);
        return;
    }
    // An eighth of the difference per refresh smooths the reports' jitter over a tenth of a
    // second; the slew bounds how much faster or slower than real time the music then seems.
    const double limit = heard_slew * refresh_period_ns;
    const double step = std::clamp(difference / 8.0, -limit, limit);
    const auto whole_step = static_cast<std::int64_t>(std::llround(step));
    followed_anchor_ns.store(whole_step != 0 ? followed + whole_step : reported);
}

HeardTime heard_clock_time_of(double music_seconds)
{
    const double at_ns = static_cast<double>(anchor_ns()) + music_seconds * 1.0e9 +
                         static_cast<double>(offset_ns.load());
    return HeardTime(std::chrono::duration_cast<HeardTime::duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(at_ns))));
}

double heard_clock_frame(HeardTime at)
{
    const double since_ns = static_cast<double>(steady_ns(at)) - static_cast<double>(anchor_ns()) -
                            static_cast<double>(offset_ns.load());
    return since_ns * heard_rate_hz.load() / 1.0e9;
}

double heard_clock_seconds(HeardTime at)
{
    return heard_clock_frame(at) / heard_rate_hz.load();
}

double heard_clock_latency_ms(HeardTime at, std::uint64_t rendered_frames)
{
    const double heard = (static_cast<double>(steady_ns(at)) - static_cast<double>(anchor_ns())) *
                         heard_rate_hz.load() / 1.0e9;
    return (static_cast<double>(rendered_frames) - heard) * 1000.0 / heard_rate_hz.load();
}
