// machine/viewer.cpp: the viewer's controls (a first form: requests are counted and the pause is a
// flag; the clock, the seeks and the chapters follow).

#include "machine/viewer.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "machine/vga.h"

namespace {

std::atomic<bool> paused{false};
std::atomic<std::uint32_t> actions_taken{0};
const std::vector<ViewerChapter> chapters;

} // namespace

void viewer_request(ViewerAction action)
{
    if (action == ViewerAction::toggle_pause) {
        paused.store(!paused.load());
    }
    actions_taken.fetch_add(1);
}

void viewer_request_seek(std::uint32_t)
{
    actions_taken.fetch_add(1);
}

ViewerStatus viewer_status()
{
    ViewerStatus status;
    status.paused = paused.load();
    status.actions_taken = actions_taken.load();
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
