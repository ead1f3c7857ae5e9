// app/chapters.cpp: the chapters from the measured part starts. A part that the sequence leaves
// at the refresh it entered it (tunnel-1, whose end has passed once tunnel-2 has played on) is
// shown for no refresh and is no chapter.

#include "app/chapters.h"

#include <vector>

#include "machine/viewer.h"

void hand_chapters_to_viewer()
{
    std::vector<ViewerChapter> chapters;
    for (std::size_t index = 0; index < part_sequence.size(); ++index) {
        const std::int32_t start = part_start_refreshes[index];
        if (start >= part_start_refreshes[index + 1]) {
            continue;
        }
        // Refresh 0 is never shown: the first part's first picture is refresh 1's.
        chapters.push_back({part_sequence[index].name,
                            static_cast<std::uint32_t>(start < 1 ? 1 : start),
                            static_cast<int>(index)});
    }
    viewer_set_chapters(std::move(chapters),
                        static_cast<std::uint32_t>(part_start_refreshes[part_sequence.size()]));
}
