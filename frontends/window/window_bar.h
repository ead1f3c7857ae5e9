#pragma once
// frontends/window/window_bar.h: the thin bar the window draws over the bottom of its picture so
// the viewer sees where the run is: the run's progress with a mark at each part's start, and the
// viewer's status line. It shows for two seconds after each viewer action and all the while the
// run is paused or a seek works. It goes into the window's output only, over the scaled picture,
// never into the page memory, a dump, a trace or a capture; when it goes, the cells under it are
// drawn again, since the changed cells alone would leave it standing.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/picture.h"
#include "machine/viewer.h"

// What the bar shows; shown false: no bar.
struct WindowBar {
    bool shown = false;
    std::string text;          // the status line, or a note in its place
    std::uint32_t refresh = 0; // the progress: refresh of total
    std::uint32_t total = 0;
    std::vector<std::uint32_t> marks; // the parts' first refreshes
    bool operator==(const WindowBar&) const = default;
};

// The picture lines the bar covers, at the bottom of the 400: a line of progress, then one text
// row in the 8x16 font.
inline constexpr int window_bar_progress_lines = 4;
inline constexpr int window_bar_lines = window_bar_progress_lines + 16;
inline constexpr std::chrono::milliseconds window_bar_after_action{2000};

// The bar's colours as 0xRRGGBB, by what they draw; the window maps them to its output's dots.
enum class WindowBarColour : std::uint8_t { background, text, track, fill, mark };
inline constexpr std::array<std::uint32_t, 5> window_bar_rgb{
    0x101014, // background
    0xE0E0E0, // text
    0x303038, // track
    0x3C78D8, // fill
    0xFFFFFF, // mark
};

// When the bar shows: the viewer's actions as last counted.
struct WindowBarTimer {
    bool counted = false; // the first status seen sets the count
    std::uint32_t actions_taken = 0;
    bool acted = false; // an action came since
    std::chrono::steady_clock::time_point last_action{};
};

// The bar for `status` at `now`: shown while the demo runs and it is paused, seeking, within
// window_bar_after_action of an action, or `note` (a screenshot's file) is not empty, which then
// takes the status line's place.
WindowBar window_bar_at(WindowBarTimer& timer, const ViewerStatus& status,
                        std::span<const ViewerChapter> chapters, const std::string& note,
                        std::chrono::steady_clock::time_point now);

// Marks the cells under the bar, in a picture of `rows` cell rows (25 or 50).
void add_window_bar_cells(CellSet& cells, int rows);

// Draws the bar over a picture drawn by `scale` (its top-left dot at `pixels`, `pitch_bytes` a
// line) in 32-bit dots, `colours` the bar's colours (by WindowBarColour) as the output holds
// them; scaled as the picture is, so the bar stays over the same picture lines at every size.
void draw_window_bar(const WindowBar& bar, const ScanoutScale& scale,
                     const std::array<std::uint32_t, 5>& colours, std::uint8_t* pixels,
                     std::ptrdiff_t pitch_bytes);
