// machine/machine.cpp: the refresh clock, the one wait primitive, the keyboard vector and the
// process exit. On the real clock a refresh thread ticks at 70.086 Hz and the main flow blocks on
// one atomic event counter; on the virtual clock time passes only inside the main flow's waits, one
// refresh per failed test, so a run is a pure function of its inputs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

#include "machine/audio_output.h"
#include "machine/console.h"
#include "machine/heard_clock.h"
#include "machine/io_ports.h"
#include "machine/key_script.h"
#include "machine/machine_control.h"
#include "machine/recorders.h"
#include "machine/screenshot.h"
#include "machine/vga.h"
#include "machine/viewer.h"
#include "machine/viewer_engine.h"
#include "main/machine_services.h"
#include "main/scan_codes.h"

namespace {

MachineConfig machine_config;
std::thread::id main_thread_id;

// Bumped (and waited on) after every tick, keyboard byte and exit request.
std::atomic<std::uint32_t> machine_events{0};
std::atomic<int> exit_request{-1}; // status the main flow is asked to end with; -1: none
std::atomic<bool> stopping{false};
std::atomic<bool> waiting_for_any_key{false};

std::atomic<TimerHandler> timer_handler{nullptr};
// The timer handler's calls so far, on every clock: the ticks of the key script and --max-ticks.
// The demo's frame clock rises once per call, so the two agree without the machine reading it;
// signed 32 bits that wrap, and never reset, as that clock.
std::atomic<std::int32_t> timer_calls{0};
std::atomic<std::uint32_t> timer_rate_mhz{vga_refresh_rate_mhz};
std::atomic<bool> timer_synchronised{true};
std::atomic<PresentHandler> present_handler{nullptr};
std::atomic<bool> present_in_wait{false}; // the present may run in the main flow's wait

// The handler that owns the keyboard before the demo installs its own: keys go to the console.
void system_keyboard_handler()
{
    console_keyboard_byte(port_read(keyboard_data_port));
}
std::atomic<InterruptHandler> keyboard_vector{system_keyboard_handler};

std::atomic<std::uint32_t> refresh_count{0}; // since the start: the refresh thread's, or the wait's
std::thread refresh_thread;
std::thread timer_thread;

// The viewer's seek: the main flow runs the virtual clock until the timer's calls reach the
// target. Written by the main flow alone.
std::atomic<bool> replaying{false};
std::atomic<bool> refresh_hidden{false};
std::uint32_t replay_target = 0;
thread_local bool delivering_replayed_key = false; // the main flow's, inside its wait

// The viewer's hold on the real clock's refreshes (machine/viewer_engine.h).
std::mutex hold_lock;
std::condition_variable hold_changed;
std::atomic<unsigned> hold_reasons{0};
bool refresh_parked = false; // the refresh thread waits in its hold
int held_steps = 0;
bool resync_pending = false;
std::uint32_t resync_refresh = 0;
// The page's clock, which has no thread: the refreshes due are counted from the last release.
bool page_rebase_pending = false;
double page_base_seconds = 0.0;
std::uint32_t page_base_refresh = 0;

MachineWaitHooks wait_hooks;
// The frontend's clock: unsynchronised timer ticks run so far; true while the main flow is
// suspended in its wait, so what runs now comes from the frontend's host, not the main flow.
std::uint64_t frontend_timer_ticks = 0;
bool main_flow_suspended = false;

using Clock = std::chrono::steady_clock;

std::int64_t steady_ns(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

Clock::time_point steady_time(std::int64_t ns)
{
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
// The main flow blocks on machine_events through the kernel's futex itself: the standard wait
// spins and yields sixteen times first, a cost at every refresh for a wait that is nearly always
// long. A waker calls the kernel only while the count says someone may be blocked: the count is
// raised before the last test of the counter, so a bump that test misses finds it raised.
std::atomic<std::uint32_t> event_waiters{0};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* event_word()
{
    return reinterpret_cast<std::uint32_t*>(&machine_events);
}

void wait_for_event(std::uint32_t seen)
{
    event_waiters.fetch_add(1);
    if (machine_events.load() == seen) {
        syscall(SYS_futex, event_word(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    event_waiters.fetch_sub(1);
}

// As wait_for_event, but no later than `until_ns` on the steady clock (CLOCK_MONOTONIC, which
// the refresh thread's alarm uses too); true when that time came with no event before it.
bool wait_for_event_until(std::uint32_t seen, std::int64_t until_ns)
{
    event_waiters.fetch_add(1);
    if (machine_events.load() == seen) {
        const timespec until{static_cast<std::time_t>(until_ns / 1000000000),
                             static_cast<long>(until_ns % 1000000000)};
        syscall(SYS_futex, event_word(), FUTEX_WAIT_BITSET_PRIVATE, seen, &until, nullptr,
                FUTEX_BITSET_MATCH_ANY);
    }
    event_waiters.fetch_sub(1);
    return machine_events.load() == seen && steady_ns(Clock::now()) >= until_ns;
}

void notify_event()
{
    if (event_waiters.load() != 0) {
        syscall(SYS_futex, event_word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}
#else
void wait_for_event(std::uint32_t seen)
{
    machine_events.wait(seen);
}

// Elsewhere the main flow takes no tick (its alarm cannot be moved), so it never waits with a
// deadline; were it to, it would wait for the event.
bool wait_for_event_until(std::uint32_t seen, std::int64_t)
{
    wait_for_event(seen);
    return false;
}

void notify_event()
{
    machine_events.notify_all();
}
#endif

void wake_main_flow()
{
    machine_events.fetch_add(1);
    notify_event();
    if (wait_hooks.wake != nullptr) {
        wait_hooks.wake();
    }
}

void check_exit_request()
{
    const int status = exit_request.load();
    if (status >= 0) {
        std::exit(status);
    }
}

// The check before each call of the timer handler: would the call pass --max-ticks?
bool tick_limit_passed(std::uint32_t tick)
{
    if (machine_config.max_ticks < 0 || tick <= machine_config.max_ticks) {
        return false;
    }
    console_message("textdemo: stopped after %lld ticks (--max-ticks)\n",
                    static_cast<long long>(machine_config.max_ticks));
    return true;
}

void deliver_scripted_keys()
{
    if (!keyboard_handler_installed()) {
        return;
    }
    std::uint8_t byte = 0;
    if (replaying.load()) {
        while (viewer_next_replayed_key(timer_calls.load(), byte)) {
            delivering_replayed_key = true;
            keyboard_deliver(byte);
            delivering_replayed_key = false;
        }
    }
    while (key_script_next_due(timer_calls.load(), byte)) {
        keyboard_deliver(byte);
    }
    ScriptedByte view{};
    while (key_script_next_view_due(timer_calls.load(), view)) {
        if (view.viewer_action == viewer_seek) {
            viewer_request_seek(view.seek_refresh);
        } else {
            viewer_request(static_cast<ViewerAction>(view.viewer_action));
        }
    }
    if (waiting_for_any_key.load() && key_script_active() && key_script_empty()) {
        keyboard_deliver(scan_enter.code);
    }
}

// The refreshes are numbered as the demo counts them: refresh n is the one at whose tick its frame
// clock reaches n, on every clock and after a restart alike. The machine's own count also holds
// the refreshes before the demo's timer first ran (the setup screens, the loading), which are none
// of the demo's; this is that count at the first tick, since the start or the last restart.
std::atomic<std::uint32_t> demo_refresh_base{0}; // by whoever runs the timer
std::atomic<bool> demo_refreshes_begun{false};   // likewise; cleared by a restart

// Whoever runs the timer, at each of its calls: the first fixes the base.
void begin_demo_refreshes(std::uint32_t refresh)
{
    if (!demo_refreshes_begun.load()) {
        demo_refresh_base.store(refresh - 1);
        demo_refreshes_begun.store(true);
    }
}

// The demo's number of the machine's refresh `refresh`; 0 for one before the demo's first tick.
std::uint32_t demo_refresh_of(std::uint32_t refresh)
{
    if (!demo_refreshes_begun.load()) {
        return 0;
    }
    const std::uint32_t base = demo_refresh_base.load();
    return refresh > base ? refresh - base : 0;
}

// One call of the timer handler at the machine's refresh `refresh`, counted once it has returned
// (the demo's tick count rises at the end of the handler too).
void call_timer_handler(TimerHandler handler, std::uint32_t refresh)
{
    begin_demo_refreshes(refresh);
    handler(demo_refresh_of(refresh));
    timer_calls.fetch_add(1); // wraps, unlike a signed ++
}

// The same for a timer that keeps its own time (the refresh could not be measured): its ticks are
// its calls, whatever the refreshes do meanwhile.
void call_free_timer_handler(TimerHandler handler)
{
    begin_demo_refreshes(refresh_count.load() + 1);
    handler(static_cast<std::uint32_t>(timer_calls.load()) + 1);
    timer_calls.fetch_add(1);
}

// The retrace of the machine's refresh `refresh`: the recorders take the page, then the frontend
// shows it (and the screenshot keeps what it showed; the page has no screenshot of ours). The
// recorders and the screenshot number it as the demo does and take none from before its first
// tick, so a dump holds the demo's refreshes alone, as on the virtual clock.
void show_refresh(std::uint32_t refresh)
{
    const std::uint32_t demo_refresh = demo_refresh_of(refresh);
    if (demo_refresh != 0) {
        recorders_dump_page(demo_refresh);
    }
    if (const auto present = present_handler.load()) {
        present(refresh);
    }
#if !defined(__EMSCRIPTEN__)
    screenshot_keep_shown(demo_refresh);
#endif
}

// ---- the hand-over of finished pages (real clock) ----
//
// A retrace shows the page as the main flow left it when it last waited, never one caught half
// drawn. The main flow holds the page while it draws; while it waits, the refresh thread may take
// it for a retrace. A retrace that finds the main flow drawing leaves its picture to the main
// flow's next wait, so the refresh thread never waits for the demo; the main flow, leaving a wait,
// waits at most for a picture being taken.
enum PageHolder : std::uint32_t { main_flow_drawing, main_flow_waiting, retrace_showing };
std::atomic<std::uint32_t> page_holder{main_flow_drawing};
std::atomic<std::uint32_t> passed_retrace{0}; // the newest retrace; raised by whoever ran its tick
std::atomic<std::uint32_t> shown_retrace{0};  // the newest retrace shown; by the page's holder

// Retraces pass in order, but two threads raise the count (a late refresh thread may find a newer
// retrace passed by the main flow), so it only ever rises; the restarts set it outright.
void raise_passed_retrace(std::uint32_t refresh)
{
    std::uint32_t newest = passed_retrace.load();
    while (static_cast<std::int32_t>(refresh - newest) > 0 &&
           !passed_retrace.compare_exchange_weak(newest, refresh)) {
    }
}

// The retrace the main flow owes: that of a tick it ran in its wait with a frontend to show it,
// at its time on the own schedule of `owed_retrace_origin_ns`; 0: none. The main flow shows it in
// its wait, or passes it to the page's next holder; a restart or a seek's landing drops it.
std::atomic<std::uint32_t> owed_retrace{0};
std::int64_t owed_retrace_origin_ns = 0; // by the main flow alone

// The page's holder: one picture for every retrace that passed since the last shown, in order.
void show_passed_retraces()
{
    const std::uint32_t newest = passed_retrace.load();
    for (std::uint32_t refresh = shown_retrace.load(); refresh != newest;) {
        ++refresh;
        show_refresh(refresh);
        shown_retrace.store(refresh);
    }
}

std::int64_t retrace_due_ns(std::int64_t origin_ns, std::uint64_t refresh);

// Main flow, entering a wait: a retrace it owes whose time has come passed while it drew.
void pass_owed_retrace_if_due()
{
    const std::uint32_t owed = owed_retrace.load();
    if (owed != 0 && steady_ns(Clock::now()) >= retrace_due_ns(owed_retrace_origin_ns, owed)) {
        owed_retrace.store(0);
        raise_passed_retrace(owed);
    }
}

// Main flow, entering a wait on the real clock: its page is finished.
void hand_over_page()
{
    pass_owed_retrace_if_due();
    for (;;) {
        show_passed_retraces();
        page_holder.store(main_flow_waiting);
        if (passed_retrace.load() == shown_retrace.load()) {
            return;
        }
        // A retrace passed while we showed the others and found us drawing: it is ours, unless
        // the refresh thread has just taken the page to show it itself.
        std::uint32_t expected = main_flow_waiting;
        if (!page_holder.compare_exchange_strong(expected, main_flow_drawing)) {
            return;
        }
    }
}

// Main flow, leaving a wait on the real clock: draws again once no retrace is taking the page.
void take_page_back()
{
    for (;;) {
        std::uint32_t expected = main_flow_waiting;
        if (page_holder.compare_exchange_strong(expected, main_flow_drawing)) {
            return;
        }
        page_holder.wait(expected);
    }
}

// One refresh of the virtual clock, inside a wait of the main flow.
void virtual_refresh()
{
    const std::uint32_t current = refresh_count.load();
    const std::uint32_t stop = viewer_stop_refresh();
    if (stop != 0 && !replaying.load() && static_cast<std::uint32_t>(timer_calls.load()) >= stop &&
        keyboard_handler_installed()) {
        std::exit(0);
    }
    if (current >= 1 && !replaying.load()) {
        show_refresh(current);
    }
    const std::uint32_t next = current + 1;
    if (const auto handler = timer_handler.load()) {
        if (tick_limit_passed(static_cast<std::uint32_t>(timer_calls.load()) + 1)) {
            std::exit(3);
        }
        refresh_hidden.store(replaying.load() &&
                             static_cast<std::uint32_t>(timer_calls.load()) + 1 < replay_target);
        call_timer_handler(handler, next);
        refresh_hidden.store(false);
    }
    refresh_count.store(next);
    deliver_scripted_keys();
    // A seek's replay gives the page its turns too, so it can say that it works; the keys that
    // come meanwhile wait for the landing.
    if (wait_hooks.pause != nullptr) {
        wait_hooks.pause();
    }
}

Clock::time_point tick_time(Clock::time_point start, std::uint64_t tick, std::uint32_t rate_mhz)
{
    const std::chrono::duration<double> seconds(static_cast<double>(tick) * 1000.0 / rate_mhz);
    return start + std::chrono::duration_cast<Clock::duration>(seconds);
}

// The refreshes' own schedule: refresh n's retrace comes n periods after the schedule's origin,
// its tick 3.5 per cent of a period before that. The main flow reads the same origin when it takes
// a tick itself, so both find the same times.
constexpr double refresh_period_ns = 1.0e12 / vga_refresh_rate_mhz;

std::int64_t retrace_due_ns(std::int64_t origin_ns, std::uint64_t refresh)
{
    return origin_ns + std::llround(static_cast<double>(refresh) * refresh_period_ns);
}

std::int64_t tick_due_ns(std::int64_t origin_ns, std::uint64_t refresh)
{
    return origin_ns + std::llround((static_cast<double>(refresh) - 0.035) * refresh_period_ns);
}

// The origin that puts refresh `refresh` one period from now, as a schedule that starts now.
std::int64_t origin_for(std::uint64_t refresh)
{
    return steady_ns(Clock::now()) -
           std::llround(static_cast<double>(refresh - 1) * refresh_period_ns);
}

// The times of a refresh's tick and retrace: on the refresh's own schedule, or, while a device
// output plays, when the music's time of the refresh is heard, so the refreshes keep to the sound
// as it leaves the output. The music's first refresh has its retrace as its first frame is heard.
struct RefreshSchedule {
    std::int64_t origin_ns = steady_ns(Clock::now()); // the own schedule's
    bool following = false;
    bool own_times = false;        // the last times were the own schedule's
    std::uint64_t music_first = 0; // the refresh whose retrace is the music's start

    // Holds while a device output starts; false when the machine stops meanwhile.
    bool times(std::uint64_t refresh, Clock::time_point& tick_at, Clock::time_point& retrace_at)
    {
        own_times = false;
        HeardState heard = heard_clock_state();
        while (heard == HeardState::waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stopping.load()) {
                return false;
            }
            if (hold_reasons.load() != 0) {
                tick_at = retrace_at = Clock::now(); // the hold is taken before the tick
                return true;
            }
            heard = heard_clock_state();
        }
        constexpr double period_seconds = 1000.0 / vga_refresh_rate_mhz;
        if (heard == HeardState::following) {
            heard_clock_follow();
            if (!following) {
                // Normally the music has just been heard; a report later than the deadline
                // finds it further on, and the refreshes take up from there.
                following = true;
                const double heard_seconds = std::max(0.0, heard_clock_seconds(Clock::now()));
                music_first = refresh - static_cast<std::uint64_t>(
                                            std::min(heard_seconds / period_seconds, 1.0e9));
            }
            const double music_seconds =
                static_cast<double>(refresh - music_first) * period_seconds;
            tick_at = heard_clock_time_of(music_seconds - 0.035 * period_seconds);
            retrace_at = heard_clock_time_of(music_seconds);
            return true;
        }
        if (following) {
            following = false;
            origin_ns = origin_for(refresh);
        }
        own_times = true;
        retrace_at = steady_time(retrace_due_ns(origin_ns, refresh));
        tick_at = steady_time(tick_due_ns(origin_ns, refresh));
        return true;
    }

    // After a pause: the own schedule goes on from now; a followed sound goes on by itself.
    void go_on_from(std::uint64_t refresh) { origin_ns = origin_for(refresh); }

    // After a restart: refresh n is the music's time n refresh periods in, heard or not.
    void resync_at(std::uint64_t refresh)
    {
        go_on_from(refresh);
        following = heard_clock_state() != HeardState::free;
        music_first = 0;
    }
};

// ---- one wake-up a refresh (real clock) ----
//
// The refresh thread sleeps until its alarm rings. While the main flow waits for the next tick,
// it sleeps until the tick's time and runs the tick itself, and moves the alarm to the tick after
// without waking the thread: a frame it then draws past that time finds the refresh thread
// standing in, on time. So on the own schedule, with nobody showing the retraces, only the main
// flow wakes, and it sets the alarm once a refresh. Whoever runs a tick takes its turn first. On
// Linux the alarm is a timer file, whose time any thread may set again; elsewhere (or without
// one) the refresh thread sleeps on the hold's condition variable and keeps every tick.

// The tick's turn: the last refresh ticked, shifted up a bit, and in the low bit that a thread
// has the turn (it runs that refresh's tick, or the refresh thread is parked in a hold).
std::atomic<std::uint64_t> tick_turn{0};
constexpr std::uint64_t turn_taken = 1;

std::uint64_t next_refresh_of(std::uint64_t turn)
{
    return (turn >> 1) + 1;
}

// The own schedule's origin while the main flow may take the ticks; by the refresh thread alone.
constexpr std::int64_t not_handed = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> handed_origin_ns{not_handed};
// True on the thread that has the turn for a tick (the main flow's wait, or the refresh thread).
thread_local bool running_tick = false;
std::atomic<std::uint64_t> refresh_thread_wakes{0}; // for the tests

// True while the refresh thread waits for the turn, to park in a hold; under hold_lock.
std::atomic<bool> turn_wanted{false};

// Gives the turn back after a tick; the refresh thread, if it waits for it, hears of it.
void give_back_turn(std::uint64_t turn)
{
    tick_turn.store(turn);
    if (turn_wanted.load()) {
        const std::lock_guard lock(hold_lock);
        hold_changed.notify_all();
    }
}

std::atomic<std::int64_t> alarm_ns{0}; // where the alarm is no timer file: by the refresh thread
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
int alarm_file = -1; // made by machine_start with the refresh thread

bool alarm_movable()
{
    return alarm_file >= 0;
}
#else
bool alarm_movable()
{
    return false;
}
#endif

void set_alarm(std::int64_t at_ns)
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (alarm_file >= 0) {
        const std::int64_t at = std::max<std::int64_t>(at_ns, 1); // 0 would disarm it
        itimerspec time{};
        time.it_value = {static_cast<std::time_t>(at / 1000000000),
                         static_cast<long>(at % 1000000000)};
        timerfd_settime(alarm_file, TFD_TIMER_ABSTIME, &time, nullptr);
        return;
    }
#endif
    alarm_ns.store(at_ns);
}

// Any thread: the refresh thread wakes now (a hold, the stop, a tick given back).
void ring_alarm()
{
    if (alarm_movable()) {
        set_alarm(1);
        return;
    }
    {
        const std::lock_guard lock(hold_lock);
        alarm_ns.store(0);
    }
    hold_changed.notify_all();
}

// Refresh thread: until the alarm rings at its time, however often that was set again meanwhile.
void wait_for_alarm()
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (alarm_file >= 0) {
        std::uint64_t rings = 0;
        while (read(alarm_file, &rings, sizeof rings) < 0 && errno == EINTR) {
        }
        refresh_thread_wakes.fetch_add(1);
        return;
    }
#endif
    std::unique_lock lock(hold_lock);
    while (steady_ns(Clock::now()) < alarm_ns.load() && !stopping.load() &&
           hold_reasons.load() == 0) {
        hold_changed.wait_until(lock, steady_time(alarm_ns.load()));
    }
    refresh_thread_wakes.fetch_add(1);
}

// The alarm has two writers, the refresh thread for the time it needs and the main flow for the
// tick it sleeps until; each setting is made under alarm_lock with what the main flow sleeps for,
// so the refresh thread never sets back a time the main flow has moved past its tick. A hold or
// the stop rings it after raising its flag; a writer that finds the flag raised after its own
// setting rings it too, so no setting hides the ring.
std::mutex alarm_lock;
// The refresh whose tick the main flow sleeps until; 0: none.
std::uint64_t main_flow_sleeps_for = 0;

void ring_if_wanted()
{
    if (stopping.load() || hold_reasons.load() != 0) {
        ring_alarm();
    }
}

// Refresh thread, before it sleeps until refresh `refresh`'s tick at `at_ns`.
void set_refresh_alarm(std::uint64_t refresh, std::int64_t at_ns)
{
    {
        const std::lock_guard lock(alarm_lock);
        if (main_flow_sleeps_for != refresh || handed_origin_ns.load() == not_handed) {
            set_alarm(at_ns);
        }
    }
    ring_if_wanted();
}

// Main flow: it sleeps until refresh `refresh`'s tick (0: for none), and the refresh thread is to
// wake at `at_ns`.
void set_main_flow_alarm(std::uint64_t refresh, std::int64_t at_ns)
{
    {
        const std::lock_guard lock(alarm_lock);
        main_flow_sleeps_for = refresh;
        set_alarm(at_ns);
    }
    ring_if_wanted();
}

// Main flow: it sleeps for no tick now (it ran it, or the refresh thread did).
void main_flow_sleeps_for_none()
{
    const std::lock_guard lock(alarm_lock);
    main_flow_sleeps_for = 0;
}

// May the main flow's wait show the retraces of the ticks it runs? With no frontend to show
// them, or one whose present may run there; never while a recorder dumps the pages.
bool wait_may_show_retraces()
{
    return (present_handler.load() == nullptr || present_in_wait.load()) &&
           !recorders_dumping_pages();
}

// Main flow: may it take the next tick in its wait? Not while a frontend whose present must run
// on the refresh thread or a recorder shows the retraces (the refresh thread wakes for them
// anyway), the heard clock leads the refreshes, the viewer holds them, or the timer is not the
// refresh's.
bool main_flow_may_tick()
{
    return std::this_thread::get_id() == main_thread_id && timer_handler.load() != nullptr &&
           timer_synchronised.load() && wait_may_show_retraces() && hold_reasons.load() == 0 &&
           !replaying.load() && exit_request.load() < 0 && heard_clock_state() == HeardState::free;
}

// The main flow's part of a wait: the tick it sleeps until, on which origin.
struct WaitTick {
    std::uint64_t sleeps_for = 0;
    std::int64_t origin_ns = 0;
};

// Main flow, leaving its wait or giving the ticks back to the refresh thread: a tick it slept
// until and nobody has run is the thread's again, at its time (at once, where the schedule has
// changed meanwhile). Rare: a key ended the wait before the tick, a hold or the heard clock took
// over.
void give_back_alarm(WaitTick& wait)
{
    if (wait.sleeps_for == 0) {
        return;
    }
    if (next_refresh_of(tick_turn.load()) <= wait.sleeps_for) {
        set_main_flow_alarm(0, handed_origin_ns.load() == wait.origin_ns
                                   ? tick_due_ns(wait.origin_ns, wait.sleeps_for)
                                   : 1);
    } else {
        main_flow_sleeps_for_none();
    }
    wait.sleeps_for = 0;
}

// Main flow, in a wait on the real clock: sleeps until the retrace it owes (that of the tick it
// ran last) and shows it, then until the next tick's time, or an event before either, and runs
// the tick itself. False when the refresh thread keeps the ticks: the wait then sleeps until its
// event.
bool take_tick_in_wait(std::uint32_t seen, WaitTick& wait)
{
    const std::int64_t origin = handed_origin_ns.load();
    std::uint64_t turn = tick_turn.load();
    const bool may_tick = origin != not_handed && (turn & turn_taken) == 0 && main_flow_may_tick();
    if (const std::uint32_t owed = owed_retrace.load(); owed != 0) {
        // On its time while the schedule holds; at once where it changed, a hold came or the
        // refresh thread runs a tick (it stands in: this retrace is late already).
        if (may_tick && origin == owed_retrace_origin_ns &&
            !wait_for_event_until(seen, retrace_due_ns(origin, owed))) {
            return true; // an event first: the wait tests its condition again
        }
        owed_retrace.store(0);
        machine_refresh_retrace(owed);
        return true;
    }
    if (!may_tick) {
        give_back_alarm(wait);
        return false;
    }
    const std::uint64_t refresh = next_refresh_of(turn);
    const std::int64_t due = tick_due_ns(origin, refresh);
    if (wait.sleeps_for != refresh || wait.origin_ns != origin) {
        // The thread stands in for the tick after this one, or for this one should we wake a
        // whole refresh late.
        set_main_flow_alarm(refresh, tick_due_ns(origin, refresh + 1));
        wait = {refresh, origin};
    }
    if (!wait_for_event_until(seen, due)) {
        return true; // an event first: the wait tests its condition again
    }
    if (!tick_turn.compare_exchange_strong(turn, (refresh << 1) | turn_taken)) {
        // The refresh thread stood in, and sets its alarm itself.
        wait.sleeps_for = 0;
        main_flow_sleeps_for_none();
        return true;
    }
    if (!main_flow_may_tick() || handed_origin_ns.load() != origin) {
        // A hold, a frontend or the heard clock came while we slept: the tick is the thread's.
        give_back_turn(turn);
        give_back_alarm(wait);
        return true;
    }
    running_tick = true;
    const bool going = machine_refresh_tick(static_cast<std::uint32_t>(refresh));
    running_tick = false;
    if (!going) {
        return true; // keeps the turn: the run ends at the wait's next test
    }
    refresh_count.store(static_cast<std::uint32_t>(refresh));
    give_back_turn(refresh << 1);
    if (present_handler.load() != nullptr) {
        // Its retrace is the main flow's too: shown at its time if the frame is drawn by then,
        // else at the next wait, as a retrace that finds the main flow drawing.
        owed_retrace_origin_ns = origin;
        owed_retrace.store(static_cast<std::uint32_t>(refresh));
    }
    // The alarm is at the next tick's time already.
    wait.sleeps_for = 0;
    main_flow_sleeps_for_none();
    return true;
}

// Refresh thread, before each refresh: while the viewer holds the clock it parks with the tick's
// turn, so the main flow takes no tick either, and takes a step's refresh at once (its tick and
// retrace, without the sound). False when the machine stops, or a step ended the run.
bool park_while_held(RefreshSchedule& schedule)
{
    std::unique_lock lock(hold_lock);
    if (hold_reasons.load() == 0 && !resync_pending) {
        return true;
    }
    handed_origin_ns.store(not_handed);
    // A tick the main flow has begun ends first.
    std::uint64_t turn = 0;
    turn_wanted.store(true);
    for (;;) {
        hold_changed.wait(lock, [&turn] {
            turn = tick_turn.load();
            return stopping.load() || (turn & turn_taken) == 0;
        });
        if (stopping.load()) {
            turn_wanted.store(false);
            return false;
        }
        if (tick_turn.compare_exchange_strong(turn, turn | turn_taken)) {
            break;
        }
    }
    turn_wanted.store(false);
    std::uint64_t refresh = next_refresh_of(turn);
    const bool was_held = hold_reasons.load() != 0;
    while (hold_reasons.load() != 0) {
        refresh_parked = true;
        hold_changed.notify_all();
        hold_changed.wait(lock, [] {
            return stopping.load() || hold_reasons.load() == 0 ||
                   (held_steps > 0 && hold_reasons.load() == hold_for_pause);
        });
        refresh_parked = false;
        if (stopping.load()) {
            return false;
        }
        if (hold_reasons.load() == 0) {
            break;
        }
        --held_steps;
        lock.unlock();
        running_tick = true;
        const bool going = machine_refresh_tick(static_cast<std::uint32_t>(refresh));
        running_tick = false;
        if (!going) {
            return false;
        }
        refresh_count.store(static_cast<std::uint32_t>(refresh));
        machine_refresh_retrace(static_cast<std::uint32_t>(refresh));
        ++refresh;
        lock.lock();
    }
    if (resync_pending) {
        resync_pending = false;
        refresh = std::uint64_t{resync_refresh} + 1;
        schedule.resync_at(refresh);
    } else if (was_held) {
        schedule.go_on_from(refresh);
    }
    tick_turn.store((refresh - 1) << 1);
    return true;
}

// Refresh thread: the synchronised timer fires at 96.5 per cent of each refresh period, the
// retrace (the frontend's picture) comes at its end, so a frame drawn right after the tick shows.
// On the own schedule with nobody to show the retraces the main flow takes the ticks it waits
// for, and the thread wakes only for those it finds the main flow drawing past.
void run_refresh_thread()
{
    try {
        RefreshSchedule schedule;
        while (!stopping.load()) {
            if (!park_while_held(schedule)) {
                break;
            }
            const std::uint64_t refresh = next_refresh_of(tick_turn.load());
            Clock::time_point tick_at;
            Clock::time_point retrace_at;
            if (!schedule.times(refresh, tick_at, retrace_at)) {
                break;
            }
            // Nobody looks at the retrace without a frontend or a recorder, and a frontend may
            // let the main flow's wait show it: save the wake-up.
            const bool shows = present_handler.load() != nullptr || recorders_dumping_pages();
            handed_origin_ns.store(alarm_movable() && schedule.own_times && wait_may_show_retraces()
                                       ? schedule.origin_ns
                                       : not_handed);
            set_refresh_alarm(refresh, steady_ns(tick_at));
            wait_for_alarm();
            if (stopping.load()) {
                break;
            }
            if (hold_reasons.load() != 0 || Clock::now() < tick_at) {
                continue; // a hold, or the main flow has given a tick back since: look again
            }
            std::uint64_t turn = (refresh - 1) << 1;
            if (!tick_turn.compare_exchange_strong(turn, (refresh << 1) | turn_taken)) {
                if ((turn & turn_taken) != 0) {
                    // The main flow's tick runs (or ended the run): the next one is after it.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                continue;
            }
            running_tick = true;
            const bool going = machine_refresh_tick(static_cast<std::uint32_t>(refresh));
            running_tick = false;
            if (!going) {
                return; // keeps the turn: the main flow takes no tick after the last
            }
            refresh_count.store(static_cast<std::uint32_t>(refresh));
            give_back_turn(refresh << 1);
            if (shows) {
                std::this_thread::sleep_until(retrace_at);
                machine_refresh_retrace(static_cast<std::uint32_t>(refresh));
            }
        }
    } catch (const MachineThreadStop&) {
    }
}

// Timer thread for a timer that is not tied to the display (the refresh could not be measured).
void run_timer_thread()
{
    try {
        const auto start = Clock::now();
        for (std::uint64_t tick = 1; !stopping.load(); ++tick) {
            std::this_thread::sleep_until(tick_time(start, tick, timer_rate_mhz.load()));
            const auto handler = timer_handler.load();
            if (stopping.load() || handler == nullptr) {
                break;
            }
            if (tick_limit_passed(static_cast<std::uint32_t>(timer_calls.load()) + 1)) {
                machine_request_exit(3);
                return;
            }
            call_free_timer_handler(handler);
            wake_main_flow();
            deliver_scripted_keys();
        }
    } catch (const MachineThreadStop&) {
    }
}

} // namespace

void machine_start(const MachineConfig& config)
{
    machine_config = config;
    main_thread_id = std::this_thread::get_id();
    vga_reset();
    std::atexit(machine_stop);
    if (config.clock == ClockMode::real && !config.refresh_from_frontend) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
        // Without the timer file the refresh thread still runs, on its own: the main flow's
        // waits leave every tick to it.
        alarm_file = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
#endif
        refresh_thread = std::thread(run_refresh_thread);
    }
}

void machine_stop()
{
    if (stopping.exchange(true)) {
        return;
    }
    {
        const std::lock_guard lock(hold_lock);
        hold_changed.notify_all();
    }
    ring_alarm();
    for (auto* thread : {&refresh_thread, &timer_thread}) {
        if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) {
            thread->join();
        } else if (thread->joinable()) {
            thread->detach();
        }
    }
}

bool machine_virtual_clock()
{
    return machine_config.clock == ClockMode::virtual_time;
}

void machine_restart_virtual_clock()
{
    refresh_count = 0;
}

void clock_set_timer(TimerHandler handler, std::uint32_t rate_mhz, bool synchronised)
{
    timer_rate_mhz.store(rate_mhz);
    timer_synchronised.store(synchronised && rate_mhz == vga_refresh_rate_mhz);
    timer_handler.store(handler);
    if (machine_config.clock == ClockMode::real && !machine_config.refresh_from_frontend &&
        !timer_synchronised.load() && !timer_thread.joinable()) {
        timer_thread = std::thread(run_timer_thread);
    }
}

void clock_remove_timer()
{
    timer_handler.store(nullptr);
}

namespace {

// Keys a frontend's thread delivers while a seek replays the run: the replay must see only the
// keys it logged, so these wait, in order, for its landing (deliver_keys_after_replay).
std::mutex keys_after_replay_lock;
std::vector<std::uint8_t> keys_after_replay;

// True when the byte is kept for after the replay.
bool keep_for_after_replay(std::uint8_t byte)
{
    if (std::this_thread::get_id() == main_thread_id) {
        return false;
    }
    const std::lock_guard lock(keys_after_replay_lock);
    if (!replaying.load() && keys_after_replay.empty()) {
        return false;
    }
    keys_after_replay.push_back(byte);
    return true;
}

// The main flow, once a replay has landed.
void deliver_keys_after_replay()
{
    for (;;) {
        std::uint8_t byte = 0;
        {
            const std::lock_guard lock(keys_after_replay_lock);
            if (keys_after_replay.empty()) {
                return;
            }
            byte = keys_after_replay.front();
            keys_after_replay.erase(keys_after_replay.begin());
        }
        keyboard_controller_receive(byte);
        if (keyboard_handler_installed()) {
            viewer_key_delivered(byte, timer_calls.load());
        }
        keyboard_vector.load()();
    }
}

} // namespace

void keyboard_deliver(std::uint8_t byte)
{
    if (keep_for_after_replay(byte)) {
        wake_main_flow();
        return;
    }
    if (keyboard_handler_installed() && !delivering_replayed_key) {
        viewer_key_delivered(byte, timer_calls.load());
    }
    keyboard_controller_receive(byte);
    keyboard_vector.load()();
    wake_main_flow();
}

bool keyboard_handler_installed()
{
    return keyboard_vector.load() != system_keyboard_handler;
}

bool machine_waiting_for_any_key()
{
    return waiting_for_any_key.load();
}

void machine_set_present(PresentHandler handler)
{
    present_in_wait.store(false);
    present_handler.store(handler);
}

void machine_set_present_in_wait(bool allowed)
{
    present_in_wait.store(allowed);
}

bool machine_refresh_tick(std::uint32_t refresh)
{
    const auto handler = timer_handler.load();
    if (const std::uint32_t stop = viewer_stop_refresh();
        stop != 0 && handler != nullptr && keyboard_handler_installed() &&
        static_cast<std::uint32_t>(timer_calls.load()) + 1 >= stop) {
        // The stop's own refresh is neither ticked nor shown, as on the virtual clock.
        machine_request_exit(0);
        return false;
    }
    if (handler != nullptr && timer_synchronised.load()) {
        if (tick_limit_passed(static_cast<std::uint32_t>(timer_calls.load()) + 1)) {
            machine_request_exit(3);
            return false;
        }
        call_timer_handler(handler, refresh);
        wake_main_flow();
        deliver_scripted_keys();
    }
    return true;
}

void machine_refresh_retrace(std::uint32_t refresh)
{
    raise_passed_retrace(refresh);
    // Both the refresh thread and the main flow's wait show retraces: one raised while the other
    // showed is taken up by the other once it lets the page go.
    for (;;) {
        std::uint32_t expected = main_flow_waiting;
        if (!page_holder.compare_exchange_strong(expected, retrace_showing)) {
            return;
        }
        show_passed_retraces();
        page_holder.store(main_flow_waiting);
        page_holder.notify_all();
        if (passed_retrace.load() == shown_retrace.load()) {
            return;
        }
    }
}

std::uint64_t machine_refresh_thread_wakes()
{
    return refresh_thread_wakes.load();
}

void machine_request_exit(int status)
{
    int none = -1;
    exit_request.compare_exchange_strong(none, status);
    wake_main_flow();
}

void machine_set_wait_hooks(const MachineWaitHooks& hooks)
{
    wait_hooks = hooks;
}

// The frontend's host, between two steps of the main flow: the same order as the refresh thread,
// the timer and then the retrace of each refresh in turn.
void machine_advance(double seconds)
{
    // The virtual clock's time passes only inside the main flow's waits, whatever the page does.
    if (machine_config.clock != ClockMode::real || !machine_config.refresh_from_frontend ||
        !(seconds > 0.0) || stopping.load() || exit_request.load() >= 0) {
        return;
    }
    if (replaying.load()) {
        return;
    }
    if (hold_reasons.load() != 0) {
        // Held: time does not pass; a step takes one refresh at once.
        page_rebase_pending = true;
        if (held_steps > 0 && hold_reasons.load() == hold_for_pause) {
            --held_steps;
            try {
                const std::uint32_t refresh = refresh_count.load() + 1;
                if (machine_refresh_tick(refresh)) {
                    refresh_count.store(refresh);
                    machine_refresh_retrace(refresh);
                }
            } catch (const MachineThreadStop&) {
            }
        }
        return;
    }
    if (page_rebase_pending) {
        page_rebase_pending = false;
        page_base_seconds = seconds;
        page_base_refresh = refresh_count.load();
    }
    // Far beyond any run, and a whole count of refreshes before it becomes an integer.
    const double refreshes_due = std::min(
        page_base_refresh + (seconds - page_base_seconds) * vga_refresh_rate_mhz / 1000.0, 4.0e9);
    const auto due = static_cast<std::uint32_t>(refreshes_due);
    try {
        while (refresh_count.load() < due && exit_request.load() < 0) {
            const std::uint32_t refresh = refresh_count.load() + 1;
            if (!machine_refresh_tick(refresh)) {
                break;
            }
            refresh_count.store(refresh);
            machine_refresh_retrace(refresh);
        }
        const auto handler = timer_handler.load();
        if (handler != nullptr && !timer_synchronised.load()) {
            const double ticks_due = std::min(seconds * timer_rate_mhz.load() / 1000.0, 4.0e9);
            while (frontend_timer_ticks < static_cast<std::uint64_t>(ticks_due) &&
                   exit_request.load() < 0) {
                if (tick_limit_passed(static_cast<std::uint32_t>(timer_calls.load()) + 1)) {
                    machine_request_exit(3);
                    break;
                }
                ++frontend_timer_ticks;
                call_free_timer_handler(handler);
                wake_main_flow();
                deliver_scripted_keys();
            }
        }
    } catch (const MachineThreadStop&) {
    }
}

std::uint32_t machine_refresh_count()
{
    return refresh_count.load();
}

// ---- main/machine_services.h ----

InterruptHandler get_keyboard_vector()
{
    return keyboard_vector.load();
}

void set_keyboard_vector(InterruptHandler handler)
{
    keyboard_vector.store(handler != nullptr ? handler : system_keyboard_handler);
}

void machine_wait_until(WaitReason reason, const std::function<bool()>& done)
{
    const auto virtual_now = [] {
        return machine_config.clock == ClockMode::virtual_time || replaying.load();
    };
    waiting_for_any_key.store(reason == WaitReason::any_key);
    // On the real clock the page is the retrace's while the main flow waits; a seek's replay
    // takes it back for the virtual clock's shows, and hands it over again once it has landed.
    bool handed_over = false;
    const auto match_page_holder = [&handed_over, &virtual_now] {
        if (!virtual_now() && !handed_over) {
            hand_over_page();
            handed_over = true;
        } else if (virtual_now() && handed_over) {
            take_page_back();
            handed_over = false;
        }
    };
    // A --start-at's seek is taken before the page is handed over, so the refreshes that passed
    // while the demo loaded are never shown: the first picture is the landing's.
    if (!keyboard_handler_installed() || replaying.load() || !viewer_start_pending()) {
        match_page_holder();
    }
    WaitTick tick;
    for (;;) {
        const std::uint32_t seen = machine_events.load();
        check_exit_request();
        if (replaying.load() && static_cast<std::uint32_t>(timer_calls.load()) >= replay_target) {
            replaying.store(false);
            viewer_replay_done();
            deliver_keys_after_replay();
            // The target's page is drawn once this wait ends, and shown at the next one.
            if (done()) {
                break;
            }
        }
        if (keyboard_handler_installed() && !replaying.load()) {
            try {
                viewer_serve(reason);
            } catch (const ViewerRestart&) {
                give_back_alarm(tick);
                if (handed_over) {
                    take_page_back();
                }
                waiting_for_any_key.store(false);
                throw;
            }
        }
        match_page_holder();
        if (done()) {
            break;
        }
        if (virtual_now()) {
            virtual_refresh();
        } else if (wait_hooks.wait != nullptr) {
            main_flow_suspended = true;
            wait_hooks.wait();
            main_flow_suspended = false;
        } else if (!take_tick_in_wait(seen, tick)) {
            wait_for_event(seen);
        }
    }
    give_back_alarm(tick);
    if (handed_over) {
        take_page_back();
    }
    waiting_for_any_key.store(false);
}

void machine_exit(int status)
{
    const bool from_main_flow =
        main_thread_id == std::thread::id{} ||
        (std::this_thread::get_id() == main_thread_id && !main_flow_suspended);
    if (from_main_flow) {
        std::exit(status);
    }
    machine_request_exit(status);
    throw MachineThreadStop{};
}

// ---- the viewer's engine (machine/viewer_engine.h) ----

bool machine_replaying()
{
    return replaying.load();
}

bool machine_refresh_hidden()
{
    return refresh_hidden.load() || viewer_start_unseen();
}

std::int32_t machine_timer_calls()
{
    return timer_calls.load();
}

void machine_wake_main_flow()
{
    wake_main_flow();
}

void refresh_clock_hold(RefreshHold reason, bool until_parked)
{
    std::unique_lock lock(hold_lock);
    hold_reasons.fetch_or(reason);
    if (reason == hold_for_pause) {
        held_steps = 0;
    }
    hold_changed.notify_all();
    if (alarm_movable()) {
        ring_alarm(); // the refresh thread sleeps on its timer file: it parks now
    }
    if (until_parked && refresh_thread.joinable() &&
        refresh_thread.get_id() != std::this_thread::get_id() && !running_tick) {
        hold_changed.wait(lock, [] { return refresh_parked || stopping.load(); });
    }
}

void refresh_clock_release(RefreshHold reason, bool resync, std::uint32_t refresh)
{
    const std::lock_guard lock(hold_lock);
    if (resync) {
        resync_pending = true;
        resync_refresh = refresh;
        // The landing's own page goes out at the main flow's next wait, with its own number.
        owed_retrace.store(0);
        passed_retrace.store(refresh);
        shown_retrace.store(refresh > 0 ? refresh - 1 : 0);
        page_rebase_pending = true;
    }
    hold_reasons.fetch_and(~static_cast<unsigned>(reason));
    if (hold_reasons.load() == 0) {
        page_rebase_pending = true;
    }
    hold_changed.notify_all();
}

void refresh_clock_wait_parked()
{
    std::unique_lock lock(hold_lock);
    // A request from inside a tick (the key script's) waits for nothing: the refresh thread
    // parks once this tick has given the turn back.
    if (refresh_thread.joinable() && refresh_thread.get_id() != std::this_thread::get_id() &&
        !running_tick) {
        hold_changed.wait(
            lock, [] { return refresh_parked || stopping.load() || hold_reasons.load() == 0; });
    }
}

void refresh_clock_step()
{
    const std::lock_guard lock(hold_lock);
    if (hold_reasons.load() == hold_for_pause) {
        ++held_steps;
        hold_changed.notify_all();
    }
}

void machine_restart_counts()
{
    refresh_count.store(0);
    timer_calls.store(0);
    demo_refreshes_begun.store(false);
    demo_refresh_base.store(0);
    frontend_timer_ticks = 0;
    owed_retrace.store(0);
    passed_retrace.store(0);
    shown_retrace.store(0);
    page_holder.store(main_flow_drawing);
    waiting_for_any_key.store(false);
    vga_reset();
}

void machine_begin_replay(std::uint32_t target)
{
    replay_target = target;
    owed_retrace.store(0);
    replaying.store(true);
}
