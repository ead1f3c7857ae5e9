// parts/part_sequence.h: the parts in the order the demo runs them, each with the music position
// that ends it. demo_main calls the rows in turn, each part's frame loop ends at its own row, and
// the capture's labels, the music's sections and the README's table of parts are made from it.
// An end can lie behind its part's start: then the part draws no frame. In a run that no key cuts
// short, tunnel-1 finds its end (order 6) already passed, because tunnel-2 plays on to order 7.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parts/parts.h"

// A place in the music: an order position and a row of its pattern.
struct SongPoint {
    std::uint32_t position;
    std::uint32_t row;
};

// Whether the music at (position, row) has reached `point`.
constexpr bool song_reached(SongPoint point, std::uint32_t position, std::uint32_t row)
{
    return position > point.position || (position == point.position && row >= point.row);
}

struct PartRow {
    const char* name; // what a user types to pick the part: "water", "tunnel-2"
    void (*entry)(std::uint16_t variant);
    std::uint16_t variant; // passed to the entry: the tunnel's scale, 0 for the others
    SongPoint end;         // the part ends once the music has reached it (or on Esc)
};

// The entry of a part that has one form, in the shape of the table's entries.
template <void (*run)()> void run_without_variant(std::uint16_t)
{
    run();
}

inline constexpr std::array<PartRow, 8> part_sequence{{
    {"intro", run_without_variant<run_intro>, 0, {0, 60}}, // its last page turn, inside order 0
    {"wobble", run_without_variant<run_wobble>, 0, {4, 0}},
    {"water", run_without_variant<run_water>, 0, {6, 0}},
    {"tunnel-2", run_tunnel, 2, {7, 0}},  // the whole tube, far away
    {"tunnel-1", run_tunnel, 1, {6, 0}},  // shown only when an Esc ends tunnel-2 before order 6
    {"tunnel-0", run_tunnel, 0, {10, 0}}, // close in
    {"landscape", run_without_variant<run_landscape>, 0, {17, 0}},
    {"fire", run_without_variant<run_fire_credits>, 0, {21, 0}},
}};

// The index of the row named `name`. A name that is not in the table fails the build.
consteval std::size_t part_index(std::string_view name)
{
    std::size_t index = 0;
    while (std::string_view(part_sequence[index].name) != name) { // past the end: not a name
        ++index;
    }
    return index;
}

consteval const PartRow& part_named(std::string_view name)
{
    return part_sequence[part_index(name)];
}

// Where the music is when the part at `index` starts in a run that no key cuts short: the furthest
// end of the parts before it, since a part whose end has passed returns at once.
constexpr SongPoint part_start(std::size_t index)
{
    SongPoint start{0, 0};
    for (std::size_t before = 0; before < index; ++before) {
        const SongPoint end = part_sequence[before].end;
        if (!song_reached(end, start.position, start.row)) {
            start = end;
        }
    }
    return start;
}

// The orders whose row 0 plays while a part runs (in a run that no key cuts short): the orders
// its music fills, first to end, none for a part that draws no frame.
struct OrderSpan {
    std::uint32_t first;
    std::uint32_t end;
};

constexpr OrderSpan part_orders(std::size_t index)
{
    const SongPoint start = part_start(index);
    const SongPoint end = part_sequence[index].end;
    const std::uint32_t first = start.row == 0 ? start.position : start.position + 1;
    const std::uint32_t last_end = end.row == 0 ? end.position : end.position + 1;
    return {first, last_end > first ? last_end : first};
}
