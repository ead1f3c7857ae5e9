// frontends/window/window_bar.cpp: the window's bar over its picture. Drawn in the picture's own
// lines and dots first, then scaled by the table the picture was scaled by, so it covers the same
// cells at every window size and the CRT look's area alike.

#include "frontends/window/window_bar.h"

#include <algorithm>

#include "machine/font.h"

namespace {

constexpr int bar_first_line = scanout_height - window_bar_lines;
// The progress is this many lines, over a line of the background.
constexpr int progress_lines = window_bar_progress_lines - 1;

WindowBarColour progress_colour(const WindowBar& bar, int x, int width)
{
    if (bar.total == 0) {
        return WindowBarColour::track;
    }
    const auto at = [&](std::uint32_t refresh) {
        const std::uint64_t clamped = std::min(refresh, bar.total);
        return static_cast<int>(clamped * static_cast<std::uint64_t>(width - 1) / bar.total);
    };
    // Two dots wide, so a picture scaled down as far as the CRT look's area still shows each.
    for (const std::uint32_t mark : bar.marks) {
        if (x == at(mark) || x == at(mark) + 1) {
            return WindowBarColour::mark;
        }
    }
    return x <= at(bar.refresh) ? WindowBarColour::fill : WindowBarColour::track;
}

// One line of the bar (0 at its top) in the picture's dots.
void bar_line(const WindowBar& bar, int line, int cell_dots, std::vector<WindowBarColour>& dots)
{
    const int width = 80 * cell_dots;
    dots.assign(static_cast<std::size_t>(width), WindowBarColour::background);
    if (line < progress_lines) {
        for (int x = 0; x < width; ++x) {
            dots[static_cast<std::size_t>(x)] = progress_colour(bar, x, width);
        }
        return;
    }
    if (line < window_bar_progress_lines) {
        return;
    }
    const int glyph_line = line - window_bar_progress_lines;
    // One cell in from the left edge, as far as the picture is wide.
    for (std::size_t at = 0; at < bar.text.size() && at < 78; ++at) {
        const auto character = static_cast<std::uint8_t>(bar.text[at]);
        const std::uint8_t bits = font_8x16[static_cast<std::size_t>(character) * 16 +
                                            static_cast<std::size_t>(glyph_line)];
        const int left = static_cast<int>(at + 1) * cell_dots;
        for (int dot = 0; dot < 8; ++dot) {
            if ((bits & (0x80 >> dot)) != 0) {
                dots[static_cast<std::size_t>(left + dot)] = WindowBarColour::text;
            }
        }
    }
}

} // namespace

WindowBar window_bar_at(WindowBarTimer& timer, const ViewerStatus& status,
                        std::span<const ViewerChapter> chapters, const std::string& note,
                        std::chrono::steady_clock::time_point now)
{
    if (!timer.counted || status.actions_taken != timer.actions_taken) {
        if (timer.counted) {
            timer.acted = true;
            timer.last_action = now;
        }
        timer.counted = true;
        timer.actions_taken = status.actions_taken;
    }
    const bool recent = timer.acted && now - timer.last_action < window_bar_after_action;
    if (!status.active || !(status.paused || status.working || recent || !note.empty())) {
        return {};
    }
    WindowBar bar;
    bar.shown = true;
    bar.text = note.empty() ? viewer_status_line(status) : note;
    bar.refresh = status.refresh;
    bar.total = status.total;
    for (const ViewerChapter& chapter : chapters) {
        bar.marks.push_back(chapter.first_refresh);
    }
    return bar;
}

void add_window_bar_cells(CellSet& cells, int rows)
{
    const int cell_lines = scanout_height / rows;
    for (int row = bar_first_line / cell_lines; row < rows; ++row) {
        const auto first = static_cast<std::size_t>(row) * 80;
        std::fill_n(cells.marked.begin() + static_cast<std::ptrdiff_t>(first), 80, true);
        cells.rows[static_cast<std::size_t>(row)] = {0, 80};
    }
}

void draw_window_bar(const WindowBar& bar, const ScanoutScale& scale,
                     const std::array<std::uint32_t, 5>& colours, std::uint8_t* pixels,
                     std::ptrdiff_t pitch_bytes)
{
    if (!bar.shown) {
        return;
    }
    std::vector<WindowBarColour> dots;
    for (int line = 0; line < window_bar_lines; ++line) {
        bar_line(bar, line, scale.cell_dots, dots);
        const auto source = static_cast<std::size_t>(bar_first_line + line);
        for (int output_line = scale.line_starts[source];
             output_line < scale.line_starts[source + 1]; ++output_line) {
            auto* row = reinterpret_cast<std::uint32_t*>(pixels + output_line * pitch_bytes);
            for (std::size_t cell = 0; cell < 80; ++cell) {
                const auto first_dot =
                    static_cast<std::size_t>(cell) * static_cast<std::size_t>(scale.cell_dots);
                for (int column = scale.column_starts[cell]; column < scale.column_starts[cell + 1];
                     ++column) {
                    const auto dot =
                        first_dot + scale.column_dots[static_cast<std::size_t>(column)];
                    row[column] = colours[static_cast<std::size_t>(dots[dot])];
                }
            }
        }
    }
}
