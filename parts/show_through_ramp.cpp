// parts/show_through_ramp.cpp: the last step of the parts that render intensities, after the tick.

#include "parts/parts.h"

// Composed apart, then copied in one pass: a call into the page for each cell cost more than both.
void show_through_ramp(const std::uint8_t* intensities, const TextCell* ramp, int shift)
{
    TextScreen screen;
    for (std::size_t index = 0; index < screen_cells; ++index) {
        screen[index] = ramp[intensities[index] >> shift];
    }
    show_screen(screen);
}
