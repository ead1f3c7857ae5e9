// tests/machine/machine_test.cpp: the headless machine's contract: refresh n has rendered
// floor(n x 44100 x 1000 / 70086) frames, the trace shows the position after them, the dump holds
// one record per refresh, and two runs with the same inputs give the same bytes. And the real
// clock's hand-over: a retrace shows only pages the main flow finished; a waiting main flow takes
// the ticks itself (and, for a frontend that lets it, shows their retraces), and the refresh
// thread wakes only for those the main flow draws past.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "content/s3m_writer.h"
#include "machine/machine_control.h"
#include "machine/vga.h"
#include "machine/viewer.h"
#include "main/machine_services.h"
#include "tests/test_support.h"

namespace {

std::vector<std::uint8_t> quick_module()
{
    return write_s3m(fixture_module(24, 1, 255));
}

// ---- the real clock's hand-over, driven by hand ----

std::atomic<std::uint32_t> hand_ticks{0};

void count_hand_tick(std::uint32_t)
{
    hand_ticks.fetch_add(1);
}

constexpr std::uint8_t torn_picture = 0; // cells of two frames in one picture

std::mutex pictures_mutex;
std::vector<std::pair<std::uint32_t, std::uint8_t>> shown_pictures; // refresh, frame's character
std::atomic<std::uint32_t> shown_count{0};

// A frame fills every cell with one character, so a picture with two is one caught half drawn.
void record_picture(std::uint32_t refresh)
{
    static VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    std::uint8_t character = snapshot.page[0];
    for (std::size_t cell = 0; cell < snapshot.page.size(); cell += 2) {
        if (snapshot.page[cell] != character) {
            character = torn_picture;
        }
    }
    {
        const std::lock_guard lock(pictures_mutex);
        shown_pictures.emplace_back(refresh, character);
    }
    shown_count.fetch_add(1);
    shown_count.notify_all();
}

void fill_page(std::uint8_t character, std::size_t from_cell, std::size_t to_cell)
{
    const auto page = page_memory();
    for (std::size_t cell = from_cell; cell < to_cell; ++cell) {
        page[2 * cell].store(character);
    }
}

void wait_for_hand_tick(std::uint32_t tick)
{
    machine_wait_until(WaitReason::next_tick, [tick] { return hand_ticks.load() >= tick; });
}

void wait_until_shown(std::uint32_t count)
{
    for (std::uint32_t now = shown_count.load(); now < count; now = shown_count.load()) {
        shown_count.wait(now);
    }
}

std::vector<std::pair<std::uint32_t, std::uint8_t>> pictures_so_far()
{
    const std::lock_guard lock(pictures_mutex);
    return shown_pictures;
}

// ---- one wake-up a refresh, on the refresh thread's own schedule ----

using SteadyClock = std::chrono::steady_clock;

struct LoggedTick {
    std::uint32_t refresh = 0;
    SteadyClock::time_point at;
    bool by_main_flow = false;
};

// Ticks run one at a time (whoever has the tick's turn), so only the count is shared. The count
// goes on past the log's end; the checks see that.
std::array<LoggedTick, 1024> logged_ticks;
std::atomic<std::uint32_t> logged_count{0};
std::thread::id child_main_flow;

void log_tick(std::uint32_t refresh)
{
    const std::uint32_t index = logged_count.load();
    if (index < logged_ticks.size()) {
        logged_ticks[index] = {refresh, SteadyClock::now(),
                               std::this_thread::get_id() == child_main_flow};
    }
    logged_count.store(index + 1);
}

// The main flow in its wait until `count` ticks are logged, or 10 s have passed.
void wait_in_machine(std::uint32_t count)
{
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    machine_wait_until(WaitReason::next_tick, [count, deadline] {
        return logged_count.load() >= count || SteadyClock::now() > deadline;
    });
}

// The main flow drawing (outside the machine's wait) until `count` ticks are logged; false if
// they have not come within 10 s.
bool draw_until(std::uint32_t count)
{
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (logged_count.load() < count) {
        if (SteadyClock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How many of ticks [from, to) the main flow ran; -1 unless they all came and were logged.
int by_main_flow(std::uint32_t from, std::uint32_t to)
{
    if (logged_count.load() < to || to > logged_ticks.size()) {
        return -1;
    }
    int count = 0;
    for (std::uint32_t index = from; index < to; ++index) {
        count += logged_ticks[index].by_main_flow ? 1 : 0;
    }
    return count;
}

// The main flow waits for `count` more ticks; a failure's description, or nullptr. It runs them,
// and the refresh thread wakes only to stand in for one it finds the main flow late for (a busy
// machine may wake the main flow more than a refresh late): never more often than it ticks.
const char* check_waiting_stretch(std::uint32_t count)
{
    wait_in_machine(logged_count.load() + 2); // the main flow has the ticks from its wait on
    const std::uint64_t wakes = machine_refresh_thread_wakes();
    const std::uint32_t from = logged_count.load();
    wait_in_machine(from + count);
    const int main_flow_ticks = by_main_flow(from, from + count);
    if (main_flow_ticks < static_cast<int>(count / 2)) {
        return "the waiting main flow did not take the ticks";
    }
    if (machine_refresh_thread_wakes() - wakes >
        count - static_cast<std::uint32_t>(main_flow_ticks)) {
        return "the refresh thread woke for ticks the main flow took";
    }
    return nullptr;
}

void take_no_keys() {}

// In a child of its own (the machine's threads and exit handlers are the process's): the real
// clock with its refresh thread and no frontend; a failure is a line on standard error, status 1.
int check_one_wake_up_a_refresh()
{
    const auto fail = [](const char* what, std::uint64_t value) {
        std::fprintf(stderr, "%s (%llu)\n", what, static_cast<unsigned long long>(value));
        return 1;
    };
    child_main_flow = std::this_thread::get_id();
    const auto started = SteadyClock::now();
    machine_start({ClockMode::real, -1, false});
    clock_set_timer(log_tick, vga_refresh_rate_mhz, true);
    set_keyboard_vector(take_no_keys); // the viewer takes the pause once the demo has the keyboard

    // Waiting: the main flow runs the ticks and the refresh thread sleeps on.
    if (const char* failure = check_waiting_stretch(20)) {
        return fail(failure, logged_count.load());
    }

    // Drawing past the ticks' times: the refresh thread stands in for every one.
    const std::uint32_t from = logged_count.load();
    if (!draw_until(from + 10)) {
        return fail("no ticks while the main flow draws", logged_count.load() - from);
    }
    if (by_main_flow(from, from + 10) != 0) {
        return fail("a tick of the main flow while it drew", from);
    }

    // Waiting again, it takes them back.
    if (const char* failure = check_waiting_stretch(10)) {
        return fail(failure, logged_count.load());
    }

    // Paused from another thread while the main flow waits: no tick until the pause ends, then
    // the main flow takes them again.
    std::atomic<bool> resumed{false};
    std::atomic<std::uint32_t> paused_at{0};
    std::atomic<std::uint32_t> held_at{0};
    std::thread viewer([&] {
        viewer_request(ViewerAction::toggle_pause); // returns once the clock has stopped
        paused_at.store(logged_count.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the pause itself
        held_at.store(logged_count.load());
        resumed.store(true);
        viewer_request(ViewerAction::toggle_pause);
    });
    machine_wait_until(WaitReason::next_tick, [&] { return resumed.load(); });
    viewer.join();
    if (held_at.load() != paused_at.load()) {
        return fail("ticks went on while paused", held_at.load() - paused_at.load());
    }
    if (const char* failure = check_waiting_stretch(10)) {
        return fail(failure, logged_count.load());
    }

    // Whoever ran them, the ticks came in order, none twice, none lost, none before its time.
    constexpr double period_seconds = 1000.0 / vga_refresh_rate_mhz;
    const std::uint32_t count = logged_count.load();
    if (count > logged_ticks.size()) {
        return fail("more ticks than a run this long has", count);
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        const LoggedTick& tick = logged_ticks[index];
        if (index > 0 && tick.refresh != logged_ticks[index - 1].refresh + 1) {
            return fail("ticks out of order at refresh", tick.refresh);
        }
        const double since_start = std::chrono::duration<double>(tick.at - started).count();
        if (since_start < (tick.refresh - 1) * period_seconds) {
            return fail("a tick before its time, refresh", tick.refresh);
        }
    }
    return 0;
}

struct LoggedPicture {
    std::uint32_t refresh = 0;
    std::uint8_t character = 0; // the page's first, the low byte of the tick its frame followed
    bool by_main_flow = false;
};

// Pictures come one at a time (whoever holds the page), so only the count is shared.
std::array<LoggedPicture, 1024> logged_pictures;
std::atomic<std::uint32_t> picture_count{0};

void log_picture(std::uint32_t refresh)
{
    const std::uint32_t index = picture_count.load();
    if (index < logged_pictures.size()) {
        logged_pictures[index] = {refresh, page_memory()[0].load(),
                                  std::this_thread::get_id() == child_main_flow};
    }
    picture_count.store(index + 1);
}

// The main flow draws a frame after each tick: the tick's refresh in the page's first cell.
void draw_after_ticks(std::uint32_t count)
{
    for (std::uint32_t drawn = 0; drawn < count; ++drawn) {
        wait_in_machine(logged_count.load() + 1);
        const std::uint32_t last = logged_count.load() - 1;
        if (last < logged_ticks.size()) {
            page_memory()[0].store(static_cast<std::uint8_t>(logged_ticks[last].refresh));
        }
    }
}

// In a child of its own, as above, with a frontend whose present may run in the main flow's wait:
// the waiting main flow takes the ticks and shows their retraces, each once and in order, with
// the frame drawn after the tick, and the refresh thread sleeps on.
int check_retraces_shown_in_the_wait()
{
    const auto fail = [](const char* what, std::uint64_t value) {
        std::fprintf(stderr, "%s (%llu)\n", what, static_cast<unsigned long long>(value));
        return 1;
    };
    child_main_flow = std::this_thread::get_id();
    machine_set_present(log_picture);
    machine_set_present_in_wait(true);
    machine_start({ClockMode::real, -1, false});
    clock_set_timer(log_tick, vga_refresh_rate_mhz, true);
    set_keyboard_vector(take_no_keys);

    constexpr std::uint32_t count = 40;
    draw_after_ticks(3); // the main flow has the ticks from its wait on
    const std::uint64_t wakes = machine_refresh_thread_wakes();
    const std::uint32_t from = logged_count.load();
    const std::uint32_t pictures_from = picture_count.load();
    draw_after_ticks(count);
    const int main_flow_ticks = by_main_flow(from, from + count);
    if (main_flow_ticks < static_cast<int>(count / 2)) {
        return fail("the waiting main flow did not take the ticks", logged_count.load());
    }
    if (machine_refresh_thread_wakes() - wakes >
        count - static_cast<std::uint32_t>(main_flow_ticks)) {
        return fail("the refresh thread woke for refreshes the main flow took",
                    machine_refresh_thread_wakes() - wakes);
    }
    const std::uint32_t pictures_to = picture_count.load();
    if (pictures_to > logged_pictures.size() || pictures_to - pictures_from < count / 2) {
        return fail("pictures missing", pictures_to - pictures_from);
    }
    std::uint32_t by_main = 0;
    std::uint32_t of_own_frame = 0;
    for (std::uint32_t index = pictures_from; index < pictures_to; ++index) {
        const LoggedPicture& picture = logged_pictures[index];
        if (index > 0 && picture.refresh != logged_pictures[index - 1].refresh + 1) {
            return fail("a retrace shown twice or not at all, refresh", picture.refresh);
        }
        by_main += picture.by_main_flow ? 1 : 0;
        of_own_frame += picture.character == static_cast<std::uint8_t>(picture.refresh) ? 1 : 0;
    }
    if (by_main < (pictures_to - pictures_from) / 2) {
        return fail("the main flow's wait showed few of the retraces", by_main);
    }
    if (of_own_frame < (pictures_to - pictures_from) / 2) {
        return fail("few retraces showed the frame drawn after their tick", of_own_frame);
    }
    return 0;
}

// Runs `check` in a child process; its failure is the child's standard error.
void expect_child_passes(int (*check)())
{
    const TempDir temp;
    const auto errors = temp.path / "errors.txt";
    EXPECT_EQ(status_in_child(check, errors), 0) << read_text(errors);
}

} // namespace

TEST(RealClock, TheWaitingMainFlowTakesTheTicksAndTheRefreshThreadOnlyThoseItDrawsPast)
{
    expect_child_passes(check_one_wake_up_a_refresh);
}

TEST(RealClock, AFrontendWhosePresentMayRunInTheWaitHasItsRetracesShownByTheWaitingMainFlow)
{
    expect_child_passes(check_retraces_shown_in_the_wait);
}

TEST(RealClock, ARetraceShowsTheFinishedPageNeverTheHalfDrawnOne)
{
    using Shown = std::vector<std::pair<std::uint32_t, std::uint8_t>>;
    clock_set_timer(count_hand_tick, vga_refresh_rate_mhz, true);
    machine_set_present(record_picture);
    std::atomic<bool> half_drawn{false};
    std::atomic<bool> may_finish{false};
    std::atomic<bool> c_drawn{false};
    // The main flow: frame A, then B held half drawn until the test lets it finish, then C.
    std::thread main_flow([&] {
        fill_page('A', 0, 4000);
        wait_for_hand_tick(1);
        fill_page('B', 0, 2000);
        half_drawn.store(true);
        half_drawn.notify_all();
        may_finish.wait(false);
        fill_page('B', 2000, 4000);
        wait_for_hand_tick(3);
        fill_page('C', 0, 4000);
        c_drawn.store(true);
        c_drawn.notify_all();
        wait_for_hand_tick(4);
    });

    machine_refresh_tick(1);
    half_drawn.wait(false);
    // Two retraces while the main flow draws: neither waits for it, neither shows anything yet.
    machine_refresh_retrace(1);
    machine_refresh_tick(2);
    machine_refresh_retrace(2);
    EXPECT_EQ(pictures_so_far(), Shown{});
    may_finish.store(true);
    may_finish.notify_all();
    wait_until_shown(2);
    EXPECT_EQ(pictures_so_far(), (Shown{{1, 'B'}, {2, 'B'}}))
        << "late retraces show the page at the main flow's next wait, one picture each";

    // The main flow waits: the retrace shows its page at once.
    machine_refresh_retrace(3);
    wait_until_shown(3);
    machine_refresh_tick(3);
    c_drawn.wait(false);
    machine_refresh_retrace(4); // waiting again, or about to: either way C
    wait_until_shown(4);
    machine_refresh_tick(4);
    main_flow.join();
    EXPECT_EQ(pictures_so_far(), (Shown{{1, 'B'}, {2, 'B'}, {3, 'B'}, {4, 'C'}}));
    machine_set_present(nullptr);
    clock_remove_timer();
}

namespace {

// Each trace line's position is that of an independent player that has rendered exactly the
// frames due by the line's refresh; stops at the first that is not.
void expect_positions_of_an_independent_player(const std::vector<TraceLine>& trace,
                                               const std::vector<std::uint8_t>& module_bytes)
{
    openmpt::module player(module_bytes);
    player.set_repeat_count(-1);
    std::vector<float> scratch(2 * 256);
    std::uint64_t rendered = 0;
    for (const auto& line : trace) {
        const std::uint64_t target = std::uint64_t{line.refresh} * 44100 * 1000 / 70086;
        while (rendered < target) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(target - rendered, 256));
            rendered += player.read_interleaved_stereo(44100, count, scratch.data());
        }
        SCOPED_TRACE(line.refresh);
        ASSERT_EQ(line.order, static_cast<std::uint32_t>(player.get_current_order()));
        ASSERT_EQ(line.row, static_cast<std::uint32_t>(player.get_current_row()));
    }
}

} // namespace

TEST(VirtualClock, TraceFollowsTheFramesRenderedByEachRefresh)
{
    TempDir data;
    make_quick_data_set(data.path);
    const auto module_bytes = quick_module();
    auto arguments = headless_arguments(data.path);
    arguments.insert(arguments.end(), {"--trace", (data.path / "trace").string()});
    const auto result = run_textdemo(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto trace = read_trace(data.path / "trace");
    ASSERT_GE(trace.size(), 300u);

    expect_positions_of_an_independent_player(trace, module_bytes);
    for (std::size_t index = 0; index < trace.size(); ++index) {
        ASSERT_EQ(trace[index].refresh, index + 1);
    }
}

// The music runs ahead of the refreshes on a worker of its own: over a song that jumps back and
// breaks its patterns early, for longer than the worker may run ahead, the trace still gives at
// each refresh the position of a player that has rendered exactly that refresh's frames.
TEST(VirtualClock, MusicRenderedAheadKeepsEachRefreshsPositionThroughJumps)
{
    TempDir data;
    make_quick_data_set(data.path);
    S3mModule module = fixture_module(6, 2, 150, 24); // each pattern breaks after 24 rows
    S3mPattern jumping = module.patterns[0];
    jumping.rows[9].push_back({0, s3m_no_note, 0, s3m_no_volume, 2, 0}); // position jump to 0
    module.patterns.push_back(jumping);
    module.orders = {0, 0, 1, 0, 0, 0}; // order 2 jumps back to order 0, again and again
    const auto module_bytes = write_s3m(module);
    write_bytes(data.path / "ppp.s3m", module_bytes);
    auto arguments = headless_arguments(data.path);
    arguments.insert(arguments.end(),
                     {"--max-ticks", "3000", "--trace", (data.path / "trace").string()});
    const auto result = run_textdemo(arguments);
    ASSERT_EQ(result.status, 3) << result.err;
    const auto trace = read_trace(data.path / "trace");
    ASSERT_EQ(trace.size(), 3000u);

    expect_positions_of_an_independent_player(trace, module_bytes);
    std::uint32_t jumps_back = 0;
    std::uint32_t last_order = 0;
    for (const auto& line : trace) {
        jumps_back += line.order < last_order ? 1 : 0;
        last_order = line.order;
    }
    EXPECT_GE(jumps_back, 10u) << "the song jumps back within the run";
}

TEST(VirtualClock, DumpHasOneRecordPerRefreshAndRunsRepeatExactly)
{
    TempDir data;
    make_quick_data_set(data.path);
    const auto run = [&](const std::string& name) {
        auto arguments = headless_arguments(data.path);
        arguments.insert(arguments.end(), {"--dump-pages", (data.path / (name + ".dump")).string(),
                                           "--trace", (data.path / (name + ".trace")).string()});
        return run_textdemo(arguments);
    };
    ASSERT_EQ(run("first").status, 0);
    ASSERT_EQ(run("second").status, 0);
    EXPECT_EQ(read_text(data.path / "first.dump"), read_text(data.path / "second.dump"));
    EXPECT_EQ(read_text(data.path / "first.trace"), read_text(data.path / "second.trace"));

    const auto records = read_dump(data.path / "first.dump");
    ASSERT_GE(records.size(), 300u);
    for (std::size_t index = 0; index < records.size(); ++index) {
        EXPECT_EQ(records[index].refresh, index + 1);
    }
    if (!records.empty()) {
        // The fire leaves the last picture in 50 rows with the default colour registers.
        const auto& last = records.back();
        EXPECT_EQ(last.rows, 50);
        EXPECT_EQ(last.registers[3 * 20], 42);
        EXPECT_EQ(last.registers[3 * 20 + 1], 21);
        EXPECT_EQ(last.registers[3 * 57 + 2], 63);
    }
}
