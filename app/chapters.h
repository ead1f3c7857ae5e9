#pragma once
// app/chapters.h: the parts of the sequence as the viewer's chapters. Where each part starts in a
// run that no key cuts short is measured by the build (app/chapter_probe.cpp runs the demo once on
// the virtual clock) and compiled in as part_start_refreshes.

#include <array>
#include <cstdint>

#include "parts/part_sequence.h"

// By the part's index: the timer's calls when the sequence entered it, so the refresh its first
// picture is shown at; the last entry is the closing's, the refreshes of a whole run.
extern const std::array<std::int32_t, part_sequence.size() + 1> part_start_refreshes;

// Hands the viewer (machine/viewer.h) the chapters: every part that is shown for at least one
// refresh, by its name, and the whole run's length.
void hand_chapters_to_viewer();
