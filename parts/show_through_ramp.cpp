// parts/show_through_ramp.cpp: the last step of the parts that render intensities, after the tick.

#include "parts/parts.h"

void show_through_ramp(const std::uint8_t* intensities, const TextCell* ramp, int shift)
{
    for (std::size_t index = 0; index < screen_cells; ++index) {
        store_cell(index, ramp[intensities[index] >> shift]);
    }
}
