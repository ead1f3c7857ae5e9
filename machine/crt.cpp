// machine/crt.cpp: the CRT look, drawn from the scan-out's colour registers. Each output line shows
// one picture line (a whole number of them per line, the last one of each a dark gap), each
// output column the dot under its centre; the glow comes from the mean brightness of blocks a
// cell wide and 4 lines high, kept per block and worked out again only for the cells whose dots
// changed, and each reached pair of lines is lit and drawn in one pass, each register of a pair
// of dots on the two lines lit once.

#include "machine/crt.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

std::atomic<bool> crt_on{false};

// The glow's field at a dot: the blocks' glow (in 16ths of a level, at most 127 x 128/256 x 16 =
// 1,016) weighted by nearness, 16ths down and 16ths across, after a division by 16 between the
// two: a lane of the sum is under 2^15 (16,256) and in 256ths of a level.
constexpr int glow_block_columns = 80;
constexpr std::uint64_t glow_weights = 16;
constexpr std::uint64_t lane_mask = 0x0000'7FFF'7FFF'7FFFu;

// A gap line is its beam line at half strength: each channel shifted down by one.
static_assert(crt_gap_weight == 128);
constexpr std::uint32_t half(std::uint32_t argb)
{
    return 0xFF000000u | ((argb >> 1) & 0x7F7F7Fu);
}

// Each channel of 0x00RRGGBB times scale/256, two channels in one multiplication.
std::uint32_t scaled(std::uint32_t rgb, std::uint32_t scale)
{
    return (((rgb & 0xFF00FFu) * scale >> 8) & 0xFF00FFu) |
           (((rgb & 0xFF00u) * scale >> 8) & 0xFF00u);
}

std::uint64_t bright_lanes(std::uint32_t rgb)
{
    const auto part = [rgb](int shift) {
        return static_cast<std::uint64_t>(
            std::max(static_cast<int>((rgb >> shift) & 0xFF) - crt_glow_threshold, 0));
    };
    return part(16) << 32 | part(8) << 16 | part(0);
}

// Dots [first, end) of a picture line.
struct DotRange {
    int first = 0;
    int end = 0;
};
// Sorted runs of dots, apart.
struct RowReach {
    std::array<DotRange, 40> ranges{};
    std::size_t count = 0;
};
// What a row of cells changed: `own`, the runs of its cells that look different, widened by the
// glow's reach across where a block's brightness changed with them; and `spill`, those widened
// runs alone, which reach the glow's reach of lines into the rows above and below.
struct RowChange {
    RowReach own;
    RowReach spill;
};

// Dots [first, end) added to runs taken from left to right.
void add_range(RowReach& reach, int first, int end)
{
    if (reach.count > 0 && reach.ranges[reach.count - 1].end >= first) {
        reach.ranges[reach.count - 1].end = std::max(reach.ranges[reach.count - 1].end, end);
    } else {
        reach.ranges[reach.count++] = {first, end};
    }
}

// A colour with itself through the grille's other stripes in the high word.
std::uint64_t with_grille(std::uint32_t rgb)
{
    return std::uint64_t{scaled(rgb, crt_mask_other)} << 32 | rgb;
}

// The dot's colour with its glow, `field` the field at its place: what the field has above the
// dot's own. A channel's glow is at most 128/256 of what its dot lacks of 255 (the field is under
// 128 above the threshold), so the sum never passes 255 and is added to the colour with no carry.
// Returned with its colour through the grille's other stripes above (with_grille).
std::uint64_t lit_dot(const CrtScreen& screen, std::uint64_t field, std::uint32_t index)
{
    static_assert(crt_glow_strength <= 256);
    // All three lanes at once: a lane is under 2^15, so with its top bit set first the subtraction
    // borrows from no other lane, and that bit is left set where the field has more.
    constexpr std::uint64_t top_bits = 0x0000'8000'8000'8000u;
    const std::uint64_t difference = (field | top_bits) - screen.register_glow_own[index];
    const std::uint64_t more = (difference & top_bits) >> 15; // 1 in the lanes that have more
    const std::uint64_t glow =
        (difference & lane_mask & (more * 0x7FFFu)) >> 8 & 0x0000'00FF'00FF'00FFu;
    return with_grille(screen.register_rgb[index] +
                       static_cast<std::uint32_t>(((glow >> 16) & 0xFF0000u) |
                                                  ((glow >> 8) & 0xFF00u) | (glow & 0xFFu)));
}

// The dots [from, to) of a pair of lines (`top`, `bottom`) in the stretch between two blocks'
// centres lit into `lit_top` and `lit_bottom`. The four dots of a pair on the pair of lines take
// the field at their middle, so each register among them is lit once; `same` is cleared where the
// two lines' registers differ.
void light_pair_lines(const CrtScreen& screen, const std::uint8_t* top, const std::uint8_t* bottom,
                      std::uint64_t left, std::uint64_t right, int from, int to,
                      std::uint64_t* lit_top, std::uint64_t* lit_bottom, bool& same)
{
    for (int x = from; x < to;) {
        const std::uint64_t weight = screen.dot_right[static_cast<std::size_t>(x)];
        const std::uint64_t field = left * (glow_weights - weight) + right * weight;
        // A cell's dots have two registers; a pair across two cells may have more, and a third
        // takes the second's place.
        const std::uint32_t first_index = top[x];
        const std::uint64_t first_lit = lit_dot(screen, field, first_index);
        std::uint32_t second_index = 256; // none yet
        std::uint64_t second_lit = 0;
        const auto light = [&](std::uint32_t index) {
            if (index == first_index) {
                return first_lit;
            }
            if (index != second_index) {
                second_index = index;
                second_lit = lit_dot(screen, field, index);
            }
            return second_lit;
        };
        // An odd dot begins a pair only at the run's edge.
        const int pair_end = std::min((x | 1) + 1, to);
        lit_top[x] = first_lit;
        lit_bottom[x] = light(bottom[x]);
        same = same && bottom[x] == first_index;
        for (++x; x < pair_end; ++x) {
            lit_top[x] = light(top[x]);
            lit_bottom[x] = light(bottom[x]);
            same = same && bottom[x] == top[x];
        }
    }
}

// The area lines that show picture line `line`, columns [first_x, end_x), drawn from its lit dots
// (`pixels` is the area's top-left dot): the first beam line through the grille; the others are
// copies, a gap line its half.
void draw_lit_line(const CrtScreen& screen, int line, int first_x, int end_x,
                   const std::uint64_t* lit, std::uint8_t* pixels, std::ptrdiff_t pitch_bytes)
{
    const int first_y = screen.line_starts[static_cast<std::size_t>(line)];
    const int end_y = screen.line_starts[static_cast<std::size_t>(line + 1)];
    if (first_y >= end_y) {
        return;
    }
    const int* column_dot = screen.column_dot.data();
    const std::uint32_t* column_own = screen.column_own.data();
    auto* beam = reinterpret_cast<std::uint32_t*>(pixels + first_y * pitch_bytes);
    const bool gap_next = first_y + 1 < end_y &&
                          screen.line_gap[static_cast<std::size_t>(first_y + 1)] != 0 &&
                          first_y + 2 == end_y;
    const auto through_grille = [&](int x) {
        const std::uint64_t dot = lit[static_cast<std::size_t>(column_dot[x])];
        const std::uint32_t own = column_own[x];
        return 0xFF000000u | (static_cast<std::uint32_t>(dot) & own) |
               (static_cast<std::uint32_t>(dot >> 32) & ~own);
    };
    if (gap_next) {
        auto* gap = reinterpret_cast<std::uint32_t*>(pixels + (first_y + 1) * pitch_bytes);
        for (int x = first_x; x < end_x; ++x) {
            const std::uint32_t value = through_grille(x);
            beam[x] = value;
            gap[x] = half(value);
        }
        return;
    }
    for (int x = first_x; x < end_x; ++x) {
        beam[x] = through_grille(x);
    }
    const auto count = static_cast<std::size_t>(end_x - first_x);
    for (int y = first_y + 1; y < end_y; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + y * pitch_bytes);
        if (screen.line_gap[static_cast<std::size_t>(y)] != 0) {
            for (int x = first_x; x < end_x; ++x) {
                out[x] = half(beam[x]);
            }
        } else {
            std::memcpy(out + first_x, beam + first_x, count * sizeof(std::uint32_t));
        }
    }
}

// Picture lines `line` and `line + 1` (a pair: `line` is even), dots [first, end), lit and drawn
// into the area lines that show them (`pixels` is the area's top-left dot).
void draw_line_pair(const CrtScreen& screen, int line, int first, int end, std::uint8_t* pixels,
                    std::ptrdiff_t pitch_bytes)
{
    const int first_x = screen.column_starts[static_cast<std::size_t>(first)];
    const int end_x = screen.column_starts[static_cast<std::size_t>(end)];
    const int first_y = screen.line_starts[static_cast<std::size_t>(line)];
    const int end_y = screen.line_starts[static_cast<std::size_t>(line + 2)];
    if (first_y >= end_y || first_x >= end_x) {
        return;
    }
    // The output lines are asked for before the dots are lit, so their memory comes while the
    // dots are lit: a run is short and a window's surface was last read by the display, so each
    // line would otherwise wait for it at its first store. (Asked for a pair ahead, they came
    // back slower.)
    for (int y = first_y; y < end_y; ++y) {
        const std::uint8_t* out = pixels + y * pitch_bytes;
        for (int x = first_x * 4; x < end_x * 4; x += 64) {
            __builtin_prefetch(out + x, 1);
        }
        __builtin_prefetch(out + end_x * 4 - 1, 1);
    }
    const int width = scanout_width(screen.cell_dots);
    // The field down this pair of lines at the block columns in reach: the blocks whose centres
    // are above and below the pair's middle (the edge block's own beyond the first and last
    // centres).
    const int below_first_centre = 2 * line + 2 - crt_glow_block_lines; // in half lines
    int upper = 0;
    std::uint64_t lower_weight = 0;
    if (below_first_centre > 0) {
        upper = below_first_centre / (2 * crt_glow_block_lines);
        lower_weight = static_cast<std::uint64_t>(below_first_centre % (2 * crt_glow_block_lines)) *
                       glow_weights / (2 * crt_glow_block_lines);
    }
    if (upper >= crt_glow_block_rows - 1) {
        upper = crt_glow_block_rows - 1;
        lower_weight = 0;
    }
    const int lower = std::min(upper + 1, crt_glow_block_rows - 1);
    const std::uint64_t* upper_blocks =
        &screen.block_glow[static_cast<std::size_t>(upper * glow_block_columns)];
    const std::uint64_t* lower_blocks =
        &screen.block_glow[static_cast<std::size_t>(lower * glow_block_columns)];
    const int first_block = screen.dot_stretch[static_cast<std::size_t>(first)];
    const int last_block = screen.dot_stretch[static_cast<std::size_t>(end - 1)];
    std::array<std::uint64_t, glow_block_columns> field;
    for (int block = first_block; block <= last_block + 1; ++block) {
        const auto at = static_cast<std::size_t>(block);
        field[at] =
            ((upper_blocks[at] * (glow_weights - lower_weight) + lower_blocks[at] * lower_weight) >>
             4) &
            0x0000'0FFF'0FFF'0FFFu;
    }
    // Each lit dot is kept with its colour through the grille's other stripes above it, so a
    // column of the output takes one word. A stretch between two blocks' centres at a time.
    const std::uint8_t* top = &screen.dots[static_cast<std::size_t>(line * width)];
    const std::uint8_t* bottom = top + width;
    std::array<std::uint64_t, scanout_max_width> lit_top;
    std::array<std::uint64_t, scanout_max_width> lit_bottom;
    const std::uint64_t* unlit = screen.register_grille.data();
    bool same = true;
    for (int block = first_block; block <= last_block; ++block) {
        const std::uint64_t left = field[static_cast<std::size_t>(block)];
        const std::uint64_t right = field[static_cast<std::size_t>(block + 1)];
        const int from = std::max(first, screen.stretch_starts[static_cast<std::size_t>(block)]);
        const int to = std::min(end, screen.stretch_starts[static_cast<std::size_t>(block + 1)]);
        // Most of a picture is dark around each dot, in long stretches, and gets no glow.
        if ((left | right) == 0) {
            for (int x = from; x < to; ++x) {
                lit_top[static_cast<std::size_t>(x)] = unlit[top[x]];
                lit_bottom[static_cast<std::size_t>(x)] = unlit[bottom[x]];
                same = same && top[x] == bottom[x];
            }
            continue;
        }
        light_pair_lines(screen, top, bottom, left, right, from, to, lit_top.data(),
                         lit_bottom.data(), same);
    }
    draw_lit_line(screen, line, first_x, end_x, lit_top.data(), pixels, pitch_bytes);
    // The second line with the first's registers across the run (a block, a half block, an even
    // area) has the same dots lit through the same grille: the first's output lines, just drawn,
    // are copied where it has as many.
    const int middle_y = screen.line_starts[static_cast<std::size_t>(line + 1)];
    if (same && middle_y - first_y == end_y - middle_y) {
        const auto count = static_cast<std::size_t>(end_x - first_x);
        for (int y = middle_y; y < end_y; ++y) {
            std::memcpy(pixels + y * pitch_bytes + first_x * 4,
                        pixels + (y - (middle_y - first_y)) * pitch_bytes + first_x * 4,
                        count * sizeof(std::uint32_t));
        }
        return;
    }
    draw_lit_line(screen, line + 1, first_x, end_x, lit_bottom.data(), pixels, pitch_bytes);
}

// Whether a changed cell's new dots (`cell`, `cell_dots` a line) look different from what the
// screen shows: the colours are compared, so a changed register shows too.
bool looks_changed(const CrtScreen& screen, const std::array<std::uint32_t, 256>& last_rgb,
                   const std::uint8_t* cell, int row, int column, int cell_height)
{
    const int width = scanout_width(screen.cell_dots);
    for (int line = 0; line < cell_height; ++line) {
        const auto at = static_cast<std::size_t>((row * cell_height + line) * width +
                                                 column * screen.cell_dots);
        for (std::size_t dot = 0; dot < static_cast<std::size_t>(screen.cell_dots); ++dot) {
            if (screen.register_rgb[cell[line * screen.cell_dots + static_cast<int>(dot)]] !=
                last_rgb[screen.dots[at + dot]]) {
                return true;
            }
        }
    }
    return false;
}

// How many of the `count` dots from `dots` have register `index` (a count known to the compiler
// makes the loop a few vector compares).
template <int count>
std::uint64_t dots_with(const std::uint8_t* dots, std::uint8_t index)
{
    int found = 0;
    for (int dot = 0; dot < count; ++dot) {
        found += dots[dot] == index ? 1 : 0;
    }
    return static_cast<std::uint64_t>(found);
}

// The glow of a block of a changed cell from its dots (`dots`, the block's lines one after
// another), each of them the cell's foreground or its background: the foreground's are counted,
// not each looked up.
std::uint64_t block_mean(const CrtScreen& screen, const std::uint8_t* dots, CellColours colours)
{
    const bool nine = screen.cell_dots == 9;
    const std::uint64_t block_dots = nine ? crt_glow_block_lines * 9 : crt_glow_block_lines * 8;
    const std::uint64_t lit = nine ? dots_with<crt_glow_block_lines * 9>(dots, colours.foreground)
                                   : dots_with<crt_glow_block_lines * 8>(dots, colours.foreground);
    const std::uint64_t sum = lit * screen.register_bright[colours.foreground] +
                              (block_dots - lit) * screen.register_bright[colours.background];
    // Each lane's mean times the glow's strength, in 16ths of a level, rounded to the nearest
    // (a lane's sum is under 2^15: 127 x 36).
    // The count is spelled out for each cell width, so the divisions are multiplications.
    const auto mean = [sum](std::uint64_t count) {
        const auto lane = [&](int shift) {
            return ((sum >> shift & 0xFFFF) * crt_glow_strength * 16 + 128 * count) / (256 * count);
        };
        return lane(32) << 32 | lane(16) << 16 | lane(0);
    };
    return nine ? mean(crt_glow_block_lines * 9) : mean(crt_glow_block_lines * 8);
}

// The changed cells' dots taken into the screen with their blocks' means, and each row's change:
// the runs of cells that look different, widened by the glow's reach where their light changed.
void take_cells(CrtScreen& screen, const VgaSnapshot& snapshot, bool blink_visible,
                const std::array<std::uint32_t, 256>& last_rgb, const CellSet& cells, int rows,
                std::array<RowChange, 50>& change)
{
    const int width = scanout_width(screen.cell_dots);
    const int cell_height = scanout_height / rows;
    const int blocks_down = cell_height / crt_glow_block_lines;
    static_assert(scanout_height / 50 % crt_glow_block_lines == 0, "a cell holds whole blocks");
    for (int row = 0; row < rows; ++row) {
        RowChange& row_change = change[static_cast<std::size_t>(row)];
        row_change.own.count = 0;
        row_change.spill.count = 0;
        const CellSpan span = cells.rows[static_cast<std::size_t>(row)];
        for (int column = span.first; column < span.end; ++column) {
            if (!cells.marked[static_cast<std::size_t>(row * 80 + column)]) {
                continue;
            }
            // The cell's dots scanned out alone; a 25-row cell has 16 lines.
            std::array<std::uint8_t, 9 * 16> cell_dots;
            const CellColours colours = scan_out_cell(
                snapshot, blink_visible, screen.cell_dots,
                static_cast<std::size_t>(row * 80 + column), cell_dots.data(), screen.cell_dots);
            const bool changed =
                !screen.holds_picture ||
                looks_changed(screen, last_rgb, cell_dots.data(), row, column, cell_height);
            // The registers are taken even where the colours are the same: the next picture's
            // colours come from them.
            for (int line = 0; line < cell_height; ++line) {
                const auto at = static_cast<std::size_t>((row * cell_height + line) * width +
                                                         column * screen.cell_dots);
                std::memcpy(&screen.dots[at],
                            &cell_dots[static_cast<std::size_t>(line * screen.cell_dots)],
                            static_cast<std::size_t>(screen.cell_dots));
            }
            if (!changed) {
                continue;
            }
            // Where the cell's light stays the same, the glow around it does too.
            bool light_changed = false;
            for (int block_row = row * blocks_down; block_row < (row + 1) * blocks_down;
                 ++block_row) {
                const std::uint64_t mean = block_mean(
                    screen,
                    &cell_dots[static_cast<std::size_t>((block_row - row * blocks_down) *
                                                        crt_glow_block_lines * screen.cell_dots)],
                    colours);
                std::uint64_t& kept =
                    screen.block_glow[static_cast<std::size_t>(block_row * 80 + column)];
                light_changed = light_changed || mean != kept;
                kept = mean;
            }
            if (!light_changed) {
                add_range(row_change.own, column * screen.cell_dots,
                          (column + 1) * screen.cell_dots);
                continue;
            }
            const int first = std::max(column * screen.cell_dots - crt_glow_reach_dots, 0);
            const int end = std::min((column + 1) * screen.cell_dots + crt_glow_reach_dots, width);
            add_range(row_change.own, first, end);
            add_range(row_change.spill, first, end);
        }
    }
}

// The ranges of two rows' reach together, sorted, overlapping ones joined.
std::size_t join_reach(const RowReach& one, const RowReach& other, std::array<DotRange, 80>& joined)
{
    std::size_t count = 0;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < one.count || b < other.count) {
        const bool take_one =
            b == other.count || (a < one.count && one.ranges[a].first <= other.ranges[b].first);
        const DotRange range = take_one ? one.ranges[a++] : other.ranges[b++];
        if (count > 0 && joined[count - 1].end >= range.first) {
            joined[count - 1].end = std::max(joined[count - 1].end, range.end);
        } else {
            joined[count++] = range;
        }
    }
    return count;
}

std::array<std::uint32_t, 256> register_colours_rgb(const VgaSnapshot& snapshot)
{
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        colours[index] = register_rgb(snapshot, index);
    }
    return colours;
}

} // namespace

void crt_look_set(bool on)
{
    crt_on.store(on);
}

bool crt_look()
{
    return crt_on.load();
}

int crt_line_scale(int width, int height)
{
    int scale = height / scanout_height;
    while (scale > 0 && (1600 * scale + 1) / 3 > width) {
        --scale;
    }
    return scale;
}

PictureArea crt_area(int width, int height)
{
    const int scale = crt_line_scale(width, height);
    if (scale == 0) {
        return letterbox(width, height);
    }
    PictureArea area;
    area.width = (1600 * scale + 1) / 3;
    area.height = scanout_height * scale;
    area.x = (width - area.width) / 2;
    area.y = (height - area.height) / 2;
    return area;
}

double crt_mean_gain(int line_scale)
{
    const double mask = (256.0 + 2.0 * crt_mask_other) / (3.0 * 256.0);
    const double lines =
        line_scale >= 2 ? (line_scale - 1 + crt_gap_weight / 256.0) / line_scale : 1.0;
    return mask * lines;
}

CrtScreen crt_screen(int cell_dots, int width, int height)
{
    CrtScreen screen;
    screen.cell_dots = cell_dots == 8 ? 8 : 9;
    screen.width = width;
    screen.height = height;
    screen.area = crt_area(width, height);
    screen.line_scale = crt_line_scale(width, height);
    const int source_width = scanout_width(screen.cell_dots);
    screen.dots.assign(static_cast<std::size_t>(source_width * scanout_height), 0);
    screen.block_glow.assign(static_cast<std::size_t>(80 * crt_glow_block_rows), 0);
    // Each dot between the centres of the blocks either side, in half dots; the edge blocks'
    // own beyond the first and last centres.
    const int block_width = 2 * screen.cell_dots; // in half dots
    screen.stretch_starts.assign(glow_block_columns, source_width);
    screen.dot_right.resize(static_cast<std::size_t>(source_width));
    for (int x = source_width; x-- > 0;) {
        // A pair of dots has one place, between them: the field is the same across both.
        const int right_of_first_centre = std::max(2 * (x & ~1) + 2 - screen.cell_dots, 0);
        int block = right_of_first_centre / block_width;
        int right = (right_of_first_centre % block_width * static_cast<int>(glow_weights) +
                     screen.cell_dots) /
                    block_width;
        if (block >= glow_block_columns - 1) {
            block = glow_block_columns - 2;
            right = static_cast<int>(glow_weights);
        }
        screen.stretch_starts[static_cast<std::size_t>(block)] = x;
        screen.dot_right[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(right);
    }
    screen.dot_stretch.resize(static_cast<std::size_t>(source_width));
    for (int x = 0; x < source_width; ++x) {
        const auto next =
            std::upper_bound(screen.stretch_starts.begin(), screen.stretch_starts.end() - 1, x);
        screen.dot_stretch[static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(next - screen.stretch_starts.begin() - 1);
    }
    const int area_width = std::max(screen.area.width, 1);
    screen.column_dot.resize(static_cast<std::size_t>(area_width));
    const std::vector<int> nearest = nearest_dots(area_width, source_width);
    std::copy(nearest.begin(), nearest.end(), screen.column_dot.begin());
    screen.column_starts.assign(static_cast<std::size_t>(source_width + 1), area_width);
    for (int x = area_width; x-- > 0;) {
        const int dot = screen.column_dot[static_cast<std::size_t>(x)];
        for (int at = dot; at >= 0 && screen.column_starts[static_cast<std::size_t>(at)] > x;
             --at) {
            screen.column_starts[static_cast<std::size_t>(at)] = x;
        }
    }
    constexpr std::array<std::uint32_t, 3> stripes{0xFF0000u, 0xFF00u, 0xFFu};
    screen.column_own.resize(static_cast<std::size_t>(area_width));
    for (int x = 0; x < area_width; ++x) {
        screen.column_own[static_cast<std::size_t>(x)] =
            stripes[static_cast<std::size_t>((screen.area.x + x) % 3)];
    }
    const int area_height = std::max(screen.area.height, 1);
    if (screen.line_scale > 0) {
        screen.line_source.resize(static_cast<std::size_t>(area_height));
        screen.line_gap.resize(static_cast<std::size_t>(area_height));
        for (int y = 0; y < area_height; ++y) {
            screen.line_source[static_cast<std::size_t>(y)] = y / screen.line_scale;
            screen.line_gap[static_cast<std::size_t>(y)] =
                screen.line_scale >= 2 && y % screen.line_scale == screen.line_scale - 1;
        }
    } else {
        screen.line_source = nearest_dots(area_height, scanout_height);
        screen.line_gap.assign(static_cast<std::size_t>(area_height), 0);
    }
    screen.line_starts.assign(scanout_height + 1, area_height);
    for (int y = area_height; y-- > 0;) {
        const int line = screen.line_source[static_cast<std::size_t>(y)];
        for (int at = line; at >= 0 && screen.line_starts[static_cast<std::size_t>(at)] > y; --at) {
            screen.line_starts[static_cast<std::size_t>(at)] = y;
        }
    }
    return screen;
}

void crt_draw(CrtScreen& screen, const VgaSnapshot& snapshot, bool blink_visible,
              const CellSet& cells, std::uint8_t* pixels, std::ptrdiff_t pitch_bytes,
              std::vector<CrtRectangle>& drawn)
{
    drawn.clear();
    // The dots hold their colour registers; a change of a register text shows marks every cell.
    const std::array<std::uint32_t, 256> last_rgb = screen.register_rgb;
    screen.register_rgb = register_colours_rgb(snapshot);
    for (std::size_t index = 0; index < 256; ++index) {
        screen.register_bright[index] = bright_lanes(screen.register_rgb[index]);
        screen.register_glow_own[index] = screen.register_bright[index] * crt_glow_strength;
        screen.register_grille[index] = with_grille(screen.register_rgb[index]);
    }
    const int rows = shown_rows(snapshot);
    const int cell_height = scanout_height / rows;
    // A changed cell often looks as it did (a new attribute on a blank, a character drawn over
    // by itself): only the runs of cells that look different are lit again, not the row's span.
    std::array<RowChange, 50> change;
    take_cells(screen, snapshot, blink_visible, last_rgb, cells, rows, change);
    screen.holds_picture = true;
    // Each line is lit again where its own row's change or the spill of a row within the glow's
    // reach down has it; lines lit across the same bounds make one rectangle of the output.
    static constexpr RowReach nothing{};
    std::array<DotRange, 80> joined;
    // Both lines of a pair have the same reach, so they are lit together: a row's lines and the
    // glow's reach down come in pairs.
    static_assert(scanout_height / 50 % 2 == 0 && crt_glow_reach_lines % 2 == 0);
    DotRange band{};
    int band_line = 0;
    const auto close_band = [&](int end_line) {
        const int first_x = screen.column_starts[static_cast<std::size_t>(band.first)];
        const int end_x = screen.column_starts[static_cast<std::size_t>(band.end)];
        const int first_y = screen.line_starts[static_cast<std::size_t>(band_line)];
        const int end_y = screen.line_starts[static_cast<std::size_t>(end_line)];
        if (band.first < band.end && first_x < end_x && first_y < end_y) {
            drawn.push_back({first_x, first_y, end_x - first_x, end_y - first_y});
        }
    };
    for (int line = 0; line < scanout_height; line += 2) {
        const int row = line / cell_height;
        const int above = (line - crt_glow_reach_lines) / cell_height;
        const int below = (line + crt_glow_reach_lines) / cell_height;
        static_assert(2 * crt_glow_reach_lines <= scanout_height / 50, "one other row at most");
        const RowReach& own = change[static_cast<std::size_t>(row)].own;
        const RowReach& other = line >= crt_glow_reach_lines && above != row
                                    ? change[static_cast<std::size_t>(above)].spill
                                : below != row && below < rows
                                    ? change[static_cast<std::size_t>(below)].spill
                                    : nothing;
        const std::size_t count = join_reach(own, other, joined);
        const DotRange bounds =
            count > 0 ? DotRange{joined[0].first, joined[count - 1].end} : DotRange{};
        if (bounds.first != band.first || bounds.end != band.end) {
            close_band(line);
            band = bounds;
            band_line = line;
        }
        for (std::size_t at = 0; at < count; ++at) {
            draw_line_pair(screen, line, joined[at].first, joined[at].end, pixels, pitch_bytes);
        }
    }
    close_band(scanout_height);
}

void crt_draw_whole(CrtScreen& screen, const VgaSnapshot& snapshot, bool blink_visible,
                    std::uint32_t* pixels, std::ptrdiff_t stride)
{
    for (int y = 0; y < screen.height; ++y) {
        std::fill_n(pixels + y * stride, screen.width, 0xFF000000u);
    }
    thread_local std::vector<CrtRectangle> drawn;
    screen.holds_picture = false; // the fill took what it held
    std::uint32_t* first = pixels + screen.area.y * stride + screen.area.x;
    crt_draw(screen, snapshot, blink_visible, all_cells(snapshot),
             reinterpret_cast<std::uint8_t*>(first),
             stride * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)), drawn);
}
