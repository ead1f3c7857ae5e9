#pragma once
// machine/viewer.h: the viewer's controls over a live run, the same in every frontend: pause and
// step, seek (back by replaying the run on the virtual clock from the start with the keys logged so
// far, forward by running on), the parts as chapters, and where the run is. The frontends turn
// their own keys, buttons and timeline into these requests; none of them reaches the demo as a key,
// the page memory, a dump, a trace or a capture.

#include <cstdint>
#include <span>
#include <string>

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
// is drawn at in a run that no key cuts short. A part that draws no frame in such a run is left out.
struct ViewerChapter {
    std::string name;
    std::uint32_t first_refresh;
};

struct ViewerStatus {
    bool active = false;  // the demo runs (past the setup screens): viewer actions are taken
    bool paused = false;
    bool working = false; // a seek under way for longer than 0.2 s
    std::uint32_t refresh = 0; // the refresh shown
    std::uint32_t total = 0;   // refreshes of a whole run, to the closing
    int chapter = -1;          // index into viewer_chapters() of the part shown; -1 before the first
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
