// tests/frontends/window/window_bar_test.cpp: the window's bar: when it shows, that it covers
// only the picture's bottom lines in the window's output at any scale, and that drawing the cells
// it marks again leaves the plain picture, as the window does when the bar goes.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontends/window/window_bar.h"
#include "machine/picture.h"
#include "machine/vga.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every cell a different character and attribute, registers of distinct colours.
VgaSnapshot busy_page(int rows)
{
    VgaSnapshot snapshot;
    snapshot.rows = static_cast<std::uint8_t>(rows);
    // The remainder keeps each value within 0..63, the range of a VGA palette component.
    for (std::size_t index = 0; index < snapshot.registers.size(); ++index) {
        snapshot.registers[index] = static_cast<std::uint8_t>((index * 7 + 3) % 64);
    }
    // Fills 80 by 50 cells even when 25 rows are shown, character in the even byte and attribute
    // in the odd one. Both wrap at 256: cell 20 gets character 261 - 256 = 5 and attribute 585 -
    // 512 = 73. Neighbouring cells always differ, so a cell drawn in the wrong place shows.
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        snapshot.page[2 * cell] = static_cast<std::uint8_t>(cell * 13 + 1);
        snapshot.page[2 * cell + 1] = static_cast<std::uint8_t>(cell * 29 + 5);
    }
    return snapshot;
}

// Bar colours no picture dot has (the scan-out's are opaque).
constexpr std::array<std::uint32_t, 5> bar_colours{1, 2, 3, 4, 5};

} // namespace

TEST(WindowBar, ShowsAfterAnActionAndWhilePausedOrSeekingOnlyWhileTheDemoRuns)
{
    struct Moment {
        const char* note;
        int at_ms;
        bool active, paused, working;
        std::uint32_t actions_taken;
        const char* screenshot_note;
        bool shown;
    };
    // A timeline, not independent cases: what a row expects depends on the rows before it, so a
    // row moved or inserted can change later results. The count going from 5 to 6 at 500 ms keeps
    // the bar up at 2400, 1900 ms later, and no longer at 2500, exactly 2000 ms later. The last
    // row sets everything that could show the bar, and active being false outweighs it all.
    constexpr Moment moments[] = {
        {"the count at the start is no action", 0, true, false, false, 5, "", false},
        {"an action", 500, true, false, false, 6, "", true},
        {"still, 1.9 s after it", 2400, true, false, false, 6, "", true},
        {"gone 2 s after it", 2500, true, false, false, 6, "", false},
        {"paused", 3000, true, true, false, 7, "", true},
        {"still paused long after", 20000, true, true, false, 7, "", true},
        {"resumed: the resume's 2 s", 21000, true, false, false, 8, "", true},
        {"gone", 23000, true, false, false, 8, "", false},
        {"a seek at work", 24000, true, false, true, 8, "", true},
        {"a screenshot's note", 30000, true, false, false, 8, "Screenshot /tmp/a.png", true},
        {"no demo runs: no bar, whatever happens", 30100, false, true, true, 9, "x", false},
    };
    const std::vector<ViewerChapter> chapters{{"intro", 0}, {"wobble", 700}, {"water", 2100}};
    // An hour past the clock's epoch, so that no moment coincides with a default time_point.
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    // Shared by all rows, since it carries the last action from one call to the next.
    WindowBarTimer timer;
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.note);
        ViewerStatus status;
        status.active = moment.active;
        status.paused = moment.paused;
        status.working = moment.working;
        status.refresh = 1500;
        status.total = 9000;
        status.chapter = 1;
        status.actions_taken = moment.actions_taken;
        const WindowBar bar = window_bar_at(timer, status, chapters, moment.screenshot_note,
                                            start + milliseconds(moment.at_ms));
        EXPECT_EQ(bar.shown, moment.shown);
        if (!moment.shown) {
            EXPECT_EQ(bar, WindowBar{}) << "a hidden bar compares equal, so nothing is redrawn";
            continue;
        }
        const std::string note = moment.screenshot_note;
        // A screenshot's note takes the place of the status line.
        EXPECT_EQ(bar.text, note.empty() ? viewer_status_line(status) : note);
        EXPECT_EQ(bar.refresh, 1500u);
        EXPECT_EQ(bar.total, 9000u);
        // The marks are the chapters' start refreshes, in chapter order.
        EXPECT_EQ(bar.marks, (std::vector<std::uint32_t>{0, 700, 2100}));
    }
}

TEST(WindowBar, CoversThePicturesLastLinesAtAnyScaleAndItsCellsBringThePictureBack)
{
    struct ScaleCase {
        const char* note;
        int cell_dots, rows, width, height;
    };
    constexpr ScaleCase cases[] = {
        {"9-dot cells, 50 rows, one dot for one", 9, 50, 720, 400},
        {"8-dot cells, 25 rows, the 4:3 window", 8, 25, 640, 480},
        {"9-dot cells, 50 rows, scaled up unevenly", 9, 50, 1067, 801},
        {"9-dot cells, 25 rows, scaled down", 9, 25, 500, 300},
    };
    WindowBar bar;
    bar.shown = true;
    bar.text = "Paused  water  1:23 / 3:05";
    bar.refresh = 2250;
    bar.total = 9000; // a quarter
    bar.marks = {0, 4500};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        const VgaSnapshot snapshot = busy_page(row.rows);
        const ScanoutScale scale = scanout_scale(row.cell_dots, row.width, row.height);
        // Bytes from one line to the next, at four bytes a dot: 2880 for a width of 720.
        const auto pitch = static_cast<std::ptrdiff_t>(row.width) * 4;
        const auto colours = register_colours_argb(snapshot);
        std::vector<std::uint32_t> plain(static_cast<std::size_t>(row.width * row.height));
        scan_out_cells(snapshot, true, colours, all_cells(snapshot), scale,
                       reinterpret_cast<std::uint8_t*>(plain.data()), pitch);

        // The bar is drawn over a copy; plain stays untouched as the reference for both
        // comparisons below.
        std::vector<std::uint32_t> shown = plain;
        auto* dots = reinterpret_cast<std::uint8_t*>(shown.data());
        draw_window_bar(bar, scale, bar_colours, dots, pitch);
        // The bar's lines are the picture's last 20 of 400, as the output scales them.
        const int first_line = (2 * (400 - window_bar_lines) * row.height + 399) / 800;
        std::array<int, 6> counts{};
        for (int y = 0; y < row.height; ++y) {
            for (int x = 0; x < row.width; ++x) {
                const auto at = static_cast<std::size_t>(y * row.width + x);
                if (y < first_line) {
                    ASSERT_EQ(shown[at], plain[at]) << "above the bar, at " << x << "," << y;
                    continue;
                }
                // Picture dots are opaque, so with their alpha byte set they are far above 5. The
                // two asserts also keep the value a valid index into counts, which has six places
                // so that colours 1 to 5 index it directly.
                ASSERT_GE(shown[at], 1u) << "a picture dot under the bar, at " << x << "," << y;
                ASSERT_LE(shown[at], 5u) << "a picture dot under the bar, at " << x << "," << y;
                ++counts[shown[at]];
            }
        }
        EXPECT_GT(counts[2], 0) << "the text is drawn";
        // The progress's first line: a quarter filled, the rest track, the two part marks.
        const auto progress = static_cast<std::size_t>(first_line * row.width);
        const auto filled =
            std::count(shown.begin() + static_cast<std::ptrdiff_t>(progress),
                       shown.begin() + static_cast<std::ptrdiff_t>(progress) + row.width, 4u);
        // The tolerance grows with the width, 180 give or take 11 dots at 720, and leaves room for
        // scaling and for the mark drawn over the start of the filled part.
        EXPECT_NEAR(static_cast<double>(filled), row.width / 4.0, row.width / 80.0 + 2);
        const auto mark_near = [&](int column) {
            // Looks two columns to either side, clipped to the line so that column 0 does not
            // reach back into the line above.
            for (int x = std::max(0, column - 2); x <= std::min(row.width - 1, column + 2); ++x) {
                if (shown[progress + static_cast<std::size_t>(x)] == 5u) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(mark_near(0)) << "the first part's mark";
        // The second mark is at 4500 of 9000, hence half the width.
        EXPECT_TRUE(mark_near(row.width / 2)) << "the mark halfway";

        // The bar gone: its cells drawn again bring the picture back whole.
        CellSet cells;
        add_window_bar_cells(cells, row.rows);
        // Snapshot, phase, colours and scale must be those plain was drawn with; then any
        // difference left comes from a cell missing in the set.
        scan_out_cells(snapshot, true, colours, cells, scale, dots, pitch);
        EXPECT_TRUE(shown == plain) << "dots of the bar outlive it";
    }
}
