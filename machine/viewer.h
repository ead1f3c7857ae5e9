#pragma once
// machine/viewer.h: the viewer's controls over a live run, the same in every frontend: pause and
// step, seek (back by replaying the run on the virtual clock from the start with the keys logged so
// far, forward by running on), the parts as chapters, and where the run is. The frontends turn
// their own keys, buttons and timeline into these requests; none of them reaches the demo as a key,
// the page memory, a dump, a trace or a capture.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class ViewerAction : std::uint8_t {
    toggle_pause,  // P or Pause
    step,          // '.': one refresh while paused (its page shown, its sound not played)
    back,          // Left: 5 seconds back
    forward,       // Right: 5 seconds on
    previous_part, // PageUp or '[': the start of the part before the one shown (or of this one)
    next_part,     // PageDown or ']': the start of the next part
    beginning,     // Home: the first refresh of the demo
    screenshot,    // F12: a PNG of the shown refresh
};

// One chapter per part of the sequence, in order: the part's name and the refresh its first frame
// is drawn at in a run that no key cuts short. A part that draws no frame in such a run is left
// out.
struct ViewerChapter {
    std::string name;
    std::uint32_t first_refresh;
    int part = -1; // its index in the sequence, as machine_mark_part counts the parts
};

struct ViewerStatus {
    bool active = false; // the demo runs (past the setup screens): viewer actions are taken
    bool paused = false;
    bool seeking = false;      // a seek under way, however short
    bool working = false;      // a seek under way for longer than 0.2 s
    std::uint32_t refresh = 0; // the refresh shown
    std::uint32_t total = 0;   // refreshes of a whole run, to the closing
    int chapter = -1; // index into viewer_chapters() of the part shown; -1 before the first
    // Raised by every action taken, so a frontend can show its bar for a while after each.
    std::uint32_t actions_taken = 0;
};

// From any thread (a frontend's key, the page's button). Ignored while no demo runs.
void viewer_request(ViewerAction action);
// The page's timeline: to refresh `refresh` (clamped to the run).
void viewer_request_seek(std::uint32_t refresh);

ViewerStatus viewer_status();
std::span<const ViewerChapter> viewer_chapters();

// One line for a bar or a title: "Paused  water  1:23 / 3:05" ("Seeking..." while working).
std::string viewer_status_line(const ViewerStatus& status);
// "M:SS" of a refresh count at 70.086 Hz.
std::string viewer_time_text(std::uint32_t refresh);

// ---- set up by the app, before the demo starts ----

// The chapters (first refreshes in order, each at least 1) and the refreshes of a whole run.
void viewer_set_chapters(std::vector<ViewerChapter> chapters, std::uint32_t total);

// Where a run starts or stops: a part's name ("landscape": its first refresh), "M:SS" (the refresh
// shown at that time) or a refresh number. False when `text` is none of these.
bool viewer_parse_point(std::string_view text, std::uint32_t& refresh);

struct ViewerRunOptions {
    std::uint32_t start_at = 0; // 0: from the start; else the run seeks there before any picture
    std::uint32_t stop_at = 0;  // 0: never; else the run ends with status 0 as it reaches it
    bool loop = false;          // after the closing the demo starts again, as the first time
};
void viewer_set_run_options(const ViewerRunOptions& options);
ViewerRunOptions viewer_run_options();

// Thrown out of the main flow's wait to start the demo again (a seek back, the next loop); caught
// where the demo runs (app/main.cpp), which then calls viewer_restart and runs it again, without
// the setup screens. The parts' buffers go with the unwinding.
struct ViewerRestart {};
// Main flow, after the demo core and the sound system have been reset: the machine's refresh
// count, frame clock ticks and key script start again from 0, the adapter as after machine_start,
// and the run replays on the virtual clock to the seek's target.
void viewer_restart();

// The refresh the run is at: the timer's calls since the demo started (the frame clock's count).
std::uint32_t viewer_refresh();

// The timer's calls when each part of the sequence was entered (-1: not yet), by the part's index:
// the refresh a part's first picture is shown at. Read at the end of a run that no key cuts short,
// they are the chapters (the build makes its table of chapters so).
std::vector<std::int32_t> viewer_part_starts();
