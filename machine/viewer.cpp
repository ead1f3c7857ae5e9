// machine/viewer.cpp: the viewer's controls over a live run. A pause holds the refresh clock and
// the output where they are; a seek replays the run on the virtual clock, from the start (the
// demo core restarts in the process) or from now, with the keys logged so far, and the real clock
// and the sound go on from its target. Every key byte the demo's handler takes is logged with
// the tick it came at, so the replay is the virtual run with that key script.

#include "machine/viewer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "machine/audio_output.h"
#include "machine/key_script.h"
#include "machine/machine_control.h"
#include "machine/vga.h"
#include "machine/viewer_engine.h"

namespace {

constexpr std::uint32_t seek_step_refreshes = 352; // 5 seconds at 70.086 Hz
constexpr std::uint32_t part_restart_grace = 70; // within a second of a part's start, go before it
constexpr auto working_after = std::chrono::milliseconds(200);

struct LoggedKey {
    std::int32_t tick;
    std::uint8_t byte;
};

// The key log has a lock of its own: the machine threads that deliver keys never wait for a seek.
std::mutex key_log_lock;
std::vector<LoggedKey> key_log;
std::size_t replay_cursor = 0;
bool replay_from_log = false; // a restart's replay hands out the log; a run-on does not

// Everything below under viewer_lock, but for the atomics.
std::mutex viewer_lock;
std::atomic<std::uint32_t> stop_refresh{0};
std::vector<ViewerChapter> chapters;
std::atomic<std::uint32_t> total_refreshes{0};
ViewerRunOptions run_options;
std::optional<std::uint32_t> pending_seek;
bool start_pending = true; // the first time the demo waits, --start-at takes effect
std::atomic<bool> start_unseen{false};
std::uint32_t restart_target = 0;
std::atomic<bool> paused{false};
bool stepped_while_paused = false;
bool audio_held = false;
bool audio_needs_resync = false; // a seek landed while paused: the output drops what it holds
std::uint32_t landed_refresh = 0;
std::atomic<std::uint32_t> actions_taken{0};
std::atomic<bool> seeking{false};
std::atomic<std::uint32_t> seek_target{0};
std::atomic<std::int64_t> seek_started_ns{0};
std::vector<std::int32_t> part_marks;
int running_part = -1; // the part the demo entered last, by machine_mark_part; -1: none yet

using Clock = std::chrono::steady_clock;

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

bool real_clock_run()
{
    return !machine_virtual_clock();
}

std::uint32_t current_refresh()
{
    return static_cast<std::uint32_t>(std::max(machine_timer_calls(), 0));
}

std::uint32_t clamp_target(std::int64_t refresh)
{
    const std::uint32_t total = total_refreshes.load();
    const std::int64_t last = total > 0 ? total : std::int64_t{0x7FFFFFFF};
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(refresh, 1, last));
}

// The music's frame at the start of refresh `refresh` + 1: what the virtual clock has rendered
// by the end of refresh `refresh`.
std::uint64_t music_frame_of(std::uint32_t refresh)
{
    return std::uint64_t{refresh} * audio_settings().rate_hz * 1000 / vga_refresh_rate_mhz;
}

int chapter_of(std::uint32_t refresh)
{
    int found = -1;
    for (std::size_t index = 0; index < chapters.size(); ++index) {
        if (chapters[index].first_refresh <= refresh) {
            found = static_cast<int>(index);
        }
    }
    return found;
}

// Under viewer_lock: the chapter of the part the demo runs (an Esc may have left the part that
// `refresh` has in a run without keys), else, during a seek or in a part that is no chapter,
// the chapter of `refresh`.
int shown_chapter(std::uint32_t refresh)
{
    if (!seeking.load() && running_part >= 0) {
        for (std::size_t index = 0; index < chapters.size(); ++index) {
            if (chapters[index].part == running_part) {
                return static_cast<int>(index);
            }
        }
    }
    return chapter_of(refresh);
}

// Under viewer_lock: the seek for the main flow to take at its next turn.
void ask_seek(std::uint32_t target)
{
    pending_seek = target;
    machine_wake_main_flow();
}

// Under viewer_lock.
void toggle_pause()
{
    if (!real_clock_run()) {
        return; // the virtual clock has no time of its own to stop
    }
    if (!paused.load()) {
        paused.store(true);
        stepped_while_paused = false;
        refresh_clock_hold(hold_for_pause, false);
        if (!audio_held) {
            audio_hold();
            audio_held = true;
        }
        return;
    }
    paused.store(false);
    if (stepped_while_paused) {
        // The steps' sound was never heard: the run goes on from the shown refresh, exactly.
        ask_seek(current_refresh());
        return;
    }
    if (audio_needs_resync) {
        audio_resync(music_frame_of(landed_refresh));
        audio_needs_resync = false;
    } else if (audio_held) {
        audio_resume();
    }
    audio_held = false;
    refresh_clock_release(hold_for_pause, false, 0);
}

// Main flow, without viewer_lock (the refresh thread may want it before it stops): a seek to
// `target`, on the virtual clock forward by running on, otherwise by restarting the demo and
// replaying (a real-clock run's state is not one a virtual run reaches, so only a replay from the
// start lands exactly).
void begin_seek(std::uint32_t target, bool clear_log)
{
    const std::uint32_t now = current_refresh();
    seek_target.store(target);
    seek_started_ns.store(now_ns());
    seeking.store(true);
    if (!real_clock_run() && !clear_log && target >= now) {
        start_unseen.store(false); // the replay hides what comes before its target from here
        machine_begin_replay(target);
        return;
    }
    if (real_clock_run()) {
        refresh_clock_hold(hold_for_seek, true);
        const std::lock_guard lock(viewer_lock);
        if (!audio_held) {
            audio_hold();
            audio_held = true;
        }
    }
    {
        const std::lock_guard lock(key_log_lock);
        if (clear_log) {
            key_log.clear();
        }
        std::erase_if(key_log, [target](const LoggedKey& key) {
            return static_cast<std::uint32_t>(std::max(key.tick, 0)) > target;
        });
    }
    const std::lock_guard lock(viewer_lock);
    restart_target = target;
    throw ViewerRestart{};
}

void take_request(ViewerAction action);

std::optional<std::uint32_t> parse_whole(std::string_view text)
{
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc{} || result.ptr != end || value > 0x7FFFFFFF) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// ---- the frontends' requests ----

void viewer_request(ViewerAction action)
{
    {
        const std::lock_guard lock(viewer_lock);
        take_request(action);
    }
    if (action == ViewerAction::toggle_pause && paused.load()) {
        refresh_clock_wait_parked();
    }
}

void viewer_request_seek(std::uint32_t refresh)
{
    const std::lock_guard lock(viewer_lock);
    if (!keyboard_handler_installed() && !seeking.load()) {
        return;
    }
    actions_taken.fetch_add(1);
    ask_seek(clamp_target(refresh));
}

namespace {

// Under viewer_lock.
void take_request(ViewerAction action)
{
    if (!keyboard_handler_installed() && !seeking.load()) {
        return;
    }
    actions_taken.fetch_add(1);
    const std::uint32_t now = seeking.load() ? seek_target.load() : current_refresh();
    switch (action) {
    case ViewerAction::toggle_pause:
        toggle_pause();
        break;
    case ViewerAction::step:
        if (paused.load()) {
            stepped_while_paused = true;
            refresh_clock_step();
        }
        break;
    case ViewerAction::back:
        ask_seek(clamp_target(std::int64_t{now} - seek_step_refreshes));
        break;
    case ViewerAction::forward:
        ask_seek(clamp_target(std::int64_t{now} + seek_step_refreshes));
        break;
    case ViewerAction::previous_part: {
        const int shown = shown_chapter(now);
        if (shown < 0) {
            break;
        }
        const auto index = static_cast<std::size_t>(shown);
        const bool near_start = now < chapters[index].first_refresh + part_restart_grace;
        ask_seek(chapters[near_start && index > 0 ? index - 1 : index].first_refresh);
        break;
    }
    case ViewerAction::next_part: {
        const auto next = static_cast<std::size_t>(shown_chapter(now) + 1);
        if (next < chapters.size()) {
            ask_seek(chapters[next].first_refresh);
        }
        break;
    }
    case ViewerAction::beginning:
        ask_seek(chapters.empty() ? 1 : chapters.front().first_refresh);
        break;
    case ViewerAction::screenshot:
        break; // the frontend writes it: only counted here
    }
}

} // namespace

ViewerStatus viewer_status()
{
    ViewerStatus status;
    const bool under_way = seeking.load();
    status.active = keyboard_handler_installed() || under_way;
    status.paused = paused.load();
    status.seeking = under_way;
    status.working = under_way && now_ns() - seek_started_ns.load() >
                                      std::chrono::nanoseconds(working_after).count();
    status.refresh = under_way ? seek_target.load() : current_refresh();
    status.total = total_refreshes.load();
    status.actions_taken = actions_taken.load();
    const std::lock_guard lock(viewer_lock);
    status.chapter = shown_chapter(status.refresh);
    return status;
}

std::span<const ViewerChapter> viewer_chapters()
{
    return chapters;
}

std::string viewer_time_text(std::uint32_t refresh)
{
    const std::uint64_t seconds = static_cast<std::uint64_t>(refresh) * 1000 / vga_refresh_rate_mhz;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

std::string viewer_status_line(const ViewerStatus& status)
{
    std::string line = status.working ? "Seeking..." : status.paused ? "Paused" : "Playing";
    const auto all = viewer_chapters();
    if (status.chapter >= 0 && static_cast<std::size_t>(status.chapter) < all.size()) {
        line += "  " + all[static_cast<std::size_t>(status.chapter)].name;
    }
    line += "  " + viewer_time_text(status.refresh) + " / " + viewer_time_text(status.total);
    return line;
}

// ---- set up by the app ----

void viewer_set_chapters(std::vector<ViewerChapter> new_chapters, std::uint32_t total)
{
    const std::lock_guard lock(viewer_lock);
    chapters = std::move(new_chapters);
    total_refreshes.store(total);
}

bool viewer_parse_point(std::string_view text, std::uint32_t& refresh)
{
    for (const ViewerChapter& chapter : viewer_chapters()) {
        if (chapter.name == text) {
            refresh = chapter.first_refresh;
            return true;
        }
    }
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        const auto minutes = parse_whole(text.substr(0, colon));
        const auto seconds = parse_whole(text.substr(colon + 1));
        if (!minutes || !seconds || text.size() - colon != 3 || *seconds > 59 || *minutes > 9999) {
            return false;
        }
        // The refresh on the screen at that moment: the first whose retrace is at or past it.
        const std::uint64_t millihertz_seconds =
            (std::uint64_t{*minutes} * 60 + *seconds) * vga_refresh_rate_mhz;
        refresh = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, millihertz_seconds / 1000));
        return true;
    }
    const auto whole = parse_whole(text);
    if (!whole || *whole == 0) {
        return false;
    }
    refresh = *whole;
    return true;
}

void viewer_set_run_options(const ViewerRunOptions& options)
{
    const std::lock_guard lock(viewer_lock);
    run_options = options;
    stop_refresh.store(options.stop_at);
    start_unseen.store(options.start_at > 0);
}

ViewerRunOptions viewer_run_options()
{
    const std::lock_guard lock(viewer_lock);
    return run_options;
}

std::uint32_t viewer_refresh()
{
    return current_refresh();
}

std::vector<std::int32_t> viewer_part_starts()
{
    const std::lock_guard lock(viewer_lock);
    return part_marks;
}

// ---- the engine (machine/viewer_engine.h) ----

void viewer_key_delivered(std::uint8_t byte, std::int32_t tick)
{
    const std::lock_guard lock(key_log_lock);
    key_log.push_back({tick, byte});
}

bool viewer_next_replayed_key(std::int32_t ticks, std::uint8_t& byte)
{
    const std::lock_guard lock(key_log_lock);
    if (!replay_from_log || replay_cursor >= key_log.size() ||
        key_log[replay_cursor].tick > ticks) {
        return false;
    }
    byte = key_log[replay_cursor++].byte;
    return true;
}

void viewer_serve(WaitReason reason)
{
    std::optional<std::uint32_t> target;
    bool next_loop = false;
    {
        const std::lock_guard lock(viewer_lock);
        const std::uint32_t now = current_refresh();
        if (start_pending) {
            start_pending = false;
            if (run_options.start_at > now) {
                target = run_options.start_at;
            } else {
                start_unseen.store(false);
            }
        }
        if (!target && reason == WaitReason::any_key && run_options.loop) {
            // The closing: the next loop plays as the first, from an empty key log.
            target = run_options.start_at;
            next_loop = true;
        }
        if (!target && pending_seek) {
            if (*pending_seek != now || real_clock_run()) {
                target = *pending_seek;
            }
            pending_seek.reset();
        }
    }
    if (target) {
        begin_seek(*target, next_loop);
    }
}

bool viewer_start_unseen()
{
    return start_unseen.load();
}

bool viewer_start_pending()
{
    const std::lock_guard lock(viewer_lock);
    return start_pending && run_options.start_at > current_refresh();
}

void viewer_replay_done()
{
    {
        const std::lock_guard lock(key_log_lock);
        replay_from_log = false;
    }
    const std::lock_guard lock(viewer_lock);
    seeking.store(false);
    landed_refresh = current_refresh();
    if (!real_clock_run()) {
        return;
    }
    if (paused.load()) {
        audio_needs_resync = true;
    } else {
        audio_resync(music_frame_of(landed_refresh));
        audio_held = false;
        audio_needs_resync = false;
        // A resume after steps is a seek to the shown refresh: the pause ends with it.
        refresh_clock_release(hold_for_pause, false, 0);
    }
    refresh_clock_release(hold_for_seek, true, landed_refresh);
}

std::uint32_t viewer_stop_refresh()
{
    return stop_refresh.load();
}

void viewer_restart()
{
    const std::lock_guard lock(viewer_lock);
    running_part = -1;
    machine_restart_counts();
    key_script_rewind_after(static_cast<std::int32_t>(restart_target));
    {
        const std::lock_guard log_lock(key_log_lock);
        replay_cursor = 0;
        replay_from_log = true;
    }
    pending_seek.reset();
    start_unseen.store(false); // the replay hides what comes before its target from here
    machine_begin_replay(restart_target);
}

// ---- main/machine_services.h ----

void machine_mark_part(std::size_t index)
{
    const std::lock_guard lock(viewer_lock);
    if (part_marks.size() <= index) {
        part_marks.resize(index + 1, -1);
    }
    part_marks[index] = machine_timer_calls();
    running_part = static_cast<int>(index);
}
