// tests/machine/heard_clock_test.cpp: the heard clock against a fake output that renders in
// buffers and reports a given latency: the frame the clock says is heard trails the rendered one
// by that latency, advances every refresh, and takes a change of latency without a jump.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "machine/heard_clock.h"
#include "machine/vga.h"

namespace {

constexpr double rate_hz = 44100.0;
constexpr double buffer_frames = 1024.0;
constexpr double refresh_seconds = 1000.0 / vga_refresh_rate_mhz;

struct FakeOutput {
    double latency_before_s; // reported until change_at_s
    double latency_after_s;
    double change_at_s;
    double jitter_s; // how late a report's moment may be (the callback's thread waking late)
};

struct LatencyCase {
    const char* note;
    FakeOutput output;
};

constexpr LatencyCase latency_cases[] = {
    {"no latency", {0.0, 0.0, 1e9, 0.0}},
    {"100 ms", {0.100, 0.100, 1e9, 0.0}},
    {"250 ms", {0.250, 0.250, 1e9, 0.0}},
    {"100 ms, reports up to 3 ms late", {0.100, 0.100, 1e9, 0.003}},
    {"100 ms, then 250 ms from 4 s", {0.100, 0.250, 4.0, 0.0}},
    {"250 ms, then 40 ms from 4 s", {0.250, 0.040, 4.0, 0.0}},
};

HeardTime at(double seconds)
{
    static const HeardTime start = std::chrono::steady_clock::now();
    return start +
           std::chrono::duration_cast<HeardTime::duration>(std::chrono::duration<double>(seconds));
}

TEST(HeardClock, TrailsTheRenderedFramesByTheReportedLatencyAndNeverJumps)
{
    for (const LatencyCase& test : latency_cases) {
        SCOPED_TRACE(test.note);
        const FakeOutput& output = test.output;
        heard_clock_set_offset_ms(0);
        heard_clock_begin(static_cast<std::uint32_t>(rate_hz));
        EXPECT_EQ(heard_clock_state(), HeardState::waiting);
        double rendered = 0.0; // frames the output has rendered
        double next_refresh = 0.0;
        double previous_heard = 0.0;
        double previous_now = -1.0;
        double worst_after_settling = 0.0;
        int report = 0;
        // The output renders a buffer as real time reaches what it has rendered, and says the
        // frame heard is what it rendered before that buffer less its latency figure, stamped
        // with the moment it reports, `late` after the buffer was asked for.
        for (double now = 0.0; now < 12.0; now += 0.0005) {
            const double latency =
                now < output.change_at_s ? output.latency_before_s : output.latency_after_s;
            if (now * rate_hz >= rendered) {
                const double late = output.jitter_s * ((report++ * 7) % 4) / 3.0;
                heard_clock_report(at(now + late), rendered - latency * rate_hz);
                rendered += buffer_frames;
            }
            if (now < next_refresh) {
                continue;
            }
            next_refresh += refresh_seconds;
            ASSERT_EQ(heard_clock_state(), HeardState::following);
            heard_clock_follow();
            const double heard = heard_clock_frame(at(now));
            // Every refresh the music moves on, within the slew of real time.
            if (previous_now >= 0.0) {
                const double real_frames = (now - previous_now) * rate_hz;
                EXPECT_GT(heard - previous_heard, (1.0 - heard_slew) * real_frames - 2.0);
                EXPECT_LT(heard - previous_heard, (1.0 + heard_slew) * real_frames + 2.0);
            }
            previous_heard = heard;
            previous_now = now;
            // A change takes at most its size over the slew, and a second to settle.
            const double settle_s =
                std::abs(output.latency_after_s - output.latency_before_s) / heard_slew + 1.0;
            const bool settled =
                now > 1.0 && (now < output.change_at_s || now > output.change_at_s + settle_s);
            if (!settled) {
                continue;
            }
            const double expected = (now - latency) * rate_hz;
            worst_after_settling =
                std::max(worst_after_settling, std::abs(heard - expected) / rate_hz);
            const double applied_ms =
                heard_clock_latency_ms(at(now), static_cast<std::uint64_t>(rendered));
            const double tolerance_ms = 1.0 + output.jitter_s * 1000.0;
            EXPECT_GE(applied_ms, latency * 1000.0 - tolerance_ms);
            EXPECT_LE(applied_ms, (latency + buffer_frames / rate_hz) * 1000.0 + tolerance_ms);
        }
        // Within a millisecond of the reports (a report's lateness is taken as latency).
        EXPECT_LT(worst_after_settling, 0.001 + output.jitter_s);
        heard_clock_end();
        EXPECT_EQ(heard_clock_state(), HeardState::free);
    }
}

TEST(HeardClock, TheOffsetMovesThePictureAgainstTheSound)
{
    heard_clock_begin(static_cast<std::uint32_t>(rate_hz));
    heard_clock_report(at(2.0), 2.0 * rate_hz); // frame 0 was heard at 0 s
    heard_clock_follow();
    constexpr struct {
        std::int32_t offset_ms;
        double heard_at_one_second; // frame heard at 1 s
    } offsets[] = {{0, rate_hz}, {40, 0.96 * rate_hz}, {-120, 1.12 * rate_hz}};
    for (const auto& offset : offsets) {
        SCOPED_TRACE(offset.offset_ms);
        heard_clock_set_offset_ms(offset.offset_ms);
        EXPECT_NEAR(heard_clock_frame(at(1.0)), offset.heard_at_one_second, 1.0);
        const double shown_s =
            std::chrono::duration<double>(heard_clock_time_of(1.0) - at(0.0)).count();
        EXPECT_NEAR(shown_s, 1.0 + offset.offset_ms / 1000.0, 1e-6);
    }
    heard_clock_set_offset_ms(0);
    heard_clock_end();
}

TEST(HeardClock, AReportNeverSeenLeavesTheRefreshFreeAndOtherwiseWaits)
{
    EXPECT_EQ(heard_clock_state(), HeardState::free);
    heard_clock_report(at(1.0), 100.0); // before begin: an output not followed
    EXPECT_EQ(heard_clock_state(), HeardState::free);
    heard_clock_begin(static_cast<std::uint32_t>(rate_hz));
    EXPECT_EQ(heard_clock_state(), HeardState::waiting);
    heard_clock_report(at(1.0), std::nan("")); // nonsense from an output is ignored
    EXPECT_EQ(heard_clock_state(), HeardState::waiting);
    heard_clock_report(at(1.0), -512.0); // the first frame still on its way counts as a start
    EXPECT_EQ(heard_clock_state(), HeardState::following);
    heard_clock_end();
}

} // namespace
