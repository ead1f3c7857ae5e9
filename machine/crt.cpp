// machine/crt.cpp: the CRT look, drawn from the scan-out in 32-bit dots. Each output line shows
// one picture line (a whole number of them per line, the last one of each a dark gap), each
// output column the dot under its centre; the glow's sums across are kept per picture dot and
// worked out again only around the cells whose dots changed, and each reached line is lit and
// drawn in one pass.

#include "machine/crt.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

std::atomic<bool> crt_on{false};

// The glow's blur, 7 dots by 5 lines; the weights sum to 16 and 9.
// Sums stay within a 16-bit lane: 127 x 16 x 9 = 18,288.
constexpr std::array<std::uint64_t, 2 * crt_glow_reach_dots + 1> glow_across{1, 2, 3, 4, 3, 2, 1};
constexpr std::array<std::uint64_t, 2 * crt_glow_reach_lines + 1> glow_down{1, 2, 3, 2, 1};
constexpr std::uint64_t glow_across_sum = 16;
constexpr std::uint64_t glow_down_sum = 9;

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

// The glow a lane's excess adds to its channel, at crt_glow_strength/256 of the blur's mean.
constexpr int glow_excess_max = 127 * glow_across_sum * glow_down_sum;
constexpr std::array<std::uint8_t, glow_excess_max + 1> glow_of = [] {
    std::array<std::uint8_t, glow_excess_max + 1> glow{};
    for (std::size_t excess = 0; excess < glow.size(); ++excess) {
        glow[excess] = static_cast<std::uint8_t>(excess * crt_glow_strength /
                                                 (glow_across_sum * glow_down_sum * 256));
    }
    return glow;
}();

// A colour's channels in the three 16-bit lanes.
std::uint64_t colour_lanes(std::uint32_t rgb)
{
    return std::uint64_t{(rgb >> 16) & 0xFF} << 32 | std::uint64_t{(rgb >> 8) & 0xFF} << 16 |
           (rgb & 0xFF);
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
// The dots a row of cells changed, widened by the glow's reach across: sorted, apart.
struct RowReach {
    std::array<DotRange, 40> ranges{};
    std::size_t count = 0;
};

// The sums across of line `line`'s dots [first, end), from the bright lanes of the dots around.
void update_across(CrtScreen& screen, int line, int first, int end)
{
    const int width = scanout_width(screen.cell_dots);
    const auto at = static_cast<std::size_t>(line * width);
    const std::uint32_t* dots = &screen.dots[at];
    const std::uint64_t* bright_of = screen.register_bright.data();
    // The bright lanes of the dots in reach, a line's edges dark, so the sum has no edge cases.
    std::array<std::uint64_t, scanout_max_width + 4 * crt_glow_reach_dots> bright;
    const int from = first - crt_glow_reach_dots;
    const int to = end + crt_glow_reach_dots;
    for (int x = from; x < to; ++x) {
        bright[static_cast<std::size_t>(x - from)] = x >= 0 && x < width ? bright_of[dots[x]] : 0;
    }
    std::uint64_t* across = &screen.across[at];
    static_assert(glow_across.size() == 7 && glow_across[3] == 4); // written out below
    for (int x = first; x < end; ++x) {
        const std::uint64_t* near = &bright[static_cast<std::size_t>(x - first)];
        across[x] =
            near[0] + 2 * near[1] + 3 * near[2] + 4 * near[3] + 3 * near[4] + 2 * near[5] + near[6];
    }
}

// The dot with its glow: the blur of the lines within reach, where it has more than the dot's own.
std::uint32_t lit_dot(const CrtScreen& screen,
                      const std::array<const std::uint64_t*, 2 * crt_glow_reach_lines + 1>& lines,
                      std::uint32_t index, int x)
{
    static_assert(glow_down.size() == 5);
    const std::uint64_t sum =
        lines[0][x] + 2 * lines[1][x] + 3 * lines[2][x] + 2 * lines[3][x] + lines[4][x];
    // Light spreads from brighter dots to darker ones: what the blur has above the dot's own,
    // worked out in all three lanes at once. A lane is under 2^15, so with its top bit set first
    // the subtraction borrows from no other lane, and that bit is left set where the blur has more.
    const std::uint64_t own = glow_across_sum * glow_down_sum * screen.register_bright[index];
    // Most of a picture is dark or even around each dot, in long stretches, and gets none.
    if (sum == own) {
        return screen.register_rgb[index];
    }
    constexpr std::uint64_t top_bits = 0x0000'8000'8000'8000u;
    constexpr std::uint64_t low_bits = 0x0000'7FFF'7FFF'7FFFu;
    const std::uint64_t difference = (sum | top_bits) - own;
    const std::uint64_t more = (difference & top_bits) >> 15; // 1 in the lanes that have more
    const std::uint64_t excess = difference & low_bits & (more * 0x7FFFu);
    // The glow is added in the lanes, each under 2^9, and a lane past 255 is held there.
    const std::uint64_t glow = std::uint64_t{glow_of[excess >> 32]} << 32 |
                               std::uint64_t{glow_of[(excess >> 16) & 0xFFFF]} << 16 |
                               glow_of[excess & 0xFFFF];
    std::uint64_t lanes = screen.register_lanes[index] + glow;
    const std::uint64_t over = (lanes >> 8) & 0x0000'0001'0001'0001u;
    lanes = (lanes | (over * 0xFFu)) & 0x0000'00FF'00FF'00FFu;
    return static_cast<std::uint32_t>(((lanes >> 16) & 0xFF0000u) | ((lanes >> 8) & 0xFF00u) |
                                      (lanes & 0xFFu));
}

// Picture line `line`'s dots [first, end) lit and drawn into the area lines that show it
// (`pixels` is the area's top-left dot).
void draw_line(const CrtScreen& screen, int line, int first, int end, std::uint8_t* pixels,
               std::ptrdiff_t pitch_bytes)
{
    const int first_y = screen.line_starts[static_cast<std::size_t>(line)];
    const int end_y = screen.line_starts[static_cast<std::size_t>(line + 1)];
    const int first_x = screen.column_starts[static_cast<std::size_t>(first)];
    const int end_x = screen.column_starts[static_cast<std::size_t>(end)];
    if (first_y >= end_y || first_x >= end_x) {
        return;
    }
    const int width = scanout_width(screen.cell_dots);
    // Lines beyond the picture are dark: they read a line of zeros.
    static const std::vector<std::uint64_t> dark(scanout_max_width, 0);
    std::array<const std::uint64_t*, 2 * crt_glow_reach_lines + 1> lines{};
    for (int step = -crt_glow_reach_lines; step <= crt_glow_reach_lines; ++step) {
        const int from = line + step;
        lines[static_cast<std::size_t>(step + crt_glow_reach_lines)] =
            from >= 0 && from < scanout_height
                ? &screen.across[static_cast<std::size_t>(from * width)]
                : dark.data();
    }
    // Only the dots some column shows are lit (three in four where the area is narrower).
    const std::uint32_t* dots = &screen.dots[static_cast<std::size_t>(line * width)];
    std::array<std::uint32_t, scanout_max_width> lit;
    const int* shown = screen.shown_dots.data();
    for (int at = screen.shown_starts[static_cast<std::size_t>(first)],
             stop = screen.shown_starts[static_cast<std::size_t>(end)];
         at < stop; ++at) {
        const int x = shown[at];
        lit[static_cast<std::size_t>(x)] = lit_dot(screen, lines, dots[x], x);
    }
    // The first beam line through the grille; the others are copies, a gap line its half.
    const int* column_dot = screen.column_dot.data();
    const std::uint32_t* column_own = screen.column_own.data();
    auto* beam = reinterpret_cast<std::uint32_t*>(pixels + first_y * pitch_bytes);
    const bool gap_next = first_y + 1 < end_y &&
                          screen.line_gap[static_cast<std::size_t>(first_y + 1)] != 0 &&
                          first_y + 2 == end_y;
    if (gap_next) {
        auto* gap = reinterpret_cast<std::uint32_t*>(pixels + (first_y + 1) * pitch_bytes);
        for (int x = first_x; x < end_x; ++x) {
            const std::uint32_t dot = lit[static_cast<std::size_t>(column_dot[x])];
            const std::uint32_t own = column_own[x];
            const std::uint32_t value =
                0xFF000000u | (dot & own) | (scaled(dot, crt_mask_other) & ~own);
            beam[x] = value;
            gap[x] = half(value);
        }
        return;
    }
    for (int x = first_x; x < end_x; ++x) {
        const std::uint32_t dot = lit[static_cast<std::size_t>(column_dot[x])];
        const std::uint32_t own = column_own[x];
        beam[x] = 0xFF000000u | (dot & own) | (scaled(dot, crt_mask_other) & ~own);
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

// Whether the changed cell's dots, just scanned out into `next`, look different from what the
// screen shows: the colours are compared, so a changed register shows too.
bool looks_changed(const CrtScreen& screen, const std::array<std::uint32_t, 256>& last_rgb, int row,
                   int column, int cell_height)
{
    const int width = scanout_width(screen.cell_dots);
    for (int line = row * cell_height; line < (row + 1) * cell_height; ++line) {
        const auto at = static_cast<std::size_t>(line * width + column * screen.cell_dots);
        for (std::size_t dot = 0; dot < static_cast<std::size_t>(screen.cell_dots); ++dot) {
            if (screen.register_rgb[screen.next[at + dot]] != last_rgb[screen.dots[at + dot]]) {
                return true;
            }
        }
    }
    return false;
}

// The changed cells' dots taken into the screen, and each row's reach: the runs of cells that
// look different, widened by the glow's reach across.
void take_cells(CrtScreen& screen, const std::array<std::uint32_t, 256>& last_rgb,
                const CellSet& cells, int rows, std::array<RowReach, 50>& reach)
{
    const int width = scanout_width(screen.cell_dots);
    const int cell_height = scanout_height / rows;
    for (int row = 0; row < rows; ++row) {
        RowReach& row_reach = reach[static_cast<std::size_t>(row)];
        row_reach.count = 0;
        const CellSpan span = cells.rows[static_cast<std::size_t>(row)];
        for (int column = span.first; column < span.end; ++column) {
            if (!cells.marked[static_cast<std::size_t>(row * 80 + column)]) {
                continue;
            }
            const bool changed =
                !screen.holds_picture || looks_changed(screen, last_rgb, row, column, cell_height);
            // The registers are taken even where the colours are the same: the next picture's
            // colours come from them.
            for (int line = row * cell_height; line < (row + 1) * cell_height; ++line) {
                const auto at = static_cast<std::size_t>(line * width + column * screen.cell_dots);
                std::memcpy(&screen.dots[at], &screen.next[at],
                            static_cast<std::size_t>(screen.cell_dots) * sizeof(std::uint32_t));
            }
            if (!changed) {
                continue;
            }
            const int first = std::max(column * screen.cell_dots - crt_glow_reach_dots, 0);
            const int end = std::min((column + 1) * screen.cell_dots + crt_glow_reach_dots, width);
            if (row_reach.count > 0 && row_reach.ranges[row_reach.count - 1].end >= first) {
                row_reach.ranges[row_reach.count - 1].end = end;
            } else {
                row_reach.ranges[row_reach.count++] = {first, end};
            }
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
    screen.native = scanout_scale(screen.cell_dots, source_width, scanout_height);
    screen.dots.assign(static_cast<std::size_t>(source_width * scanout_height), 0);
    screen.next.assign(screen.dots.size(), 0);
    screen.across.assign(screen.dots.size(), 0);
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
    screen.shown_starts.assign(static_cast<std::size_t>(source_width + 1), 0);
    for (int dot = 0; dot < source_width; ++dot) {
        screen.shown_starts[static_cast<std::size_t>(dot)] =
            static_cast<int>(screen.shown_dots.size());
        const int column = screen.column_starts[static_cast<std::size_t>(dot)];
        if (column < area_width && screen.column_dot[static_cast<std::size_t>(column)] == dot) {
            screen.shown_dots.push_back(dot);
        }
    }
    screen.shown_starts[static_cast<std::size_t>(source_width)] =
        static_cast<int>(screen.shown_dots.size());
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
    const int width = scanout_width(screen.cell_dots);
    // The dots hold their colour registers; a change of a register text shows marks every cell.
    const std::array<std::uint32_t, 256> last_rgb = screen.register_rgb;
    screen.register_rgb = register_colours_rgb(snapshot);
    for (std::size_t index = 0; index < 256; ++index) {
        screen.register_bright[index] = bright_lanes(screen.register_rgb[index]);
        screen.register_lanes[index] = colour_lanes(screen.register_rgb[index]);
    }
    static constexpr std::array<std::uint32_t, 256> registers = [] {
        std::array<std::uint32_t, 256> identity{};
        for (std::size_t index = 0; index < identity.size(); ++index) {
            identity[index] = static_cast<std::uint32_t>(index);
        }
        return identity;
    }();
    scan_out_cells(snapshot, blink_visible, registers, cells, screen.native,
                   reinterpret_cast<std::uint8_t*>(screen.next.data()), width * 4);
    const int rows = shown_rows(snapshot);
    const int cell_height = scanout_height / rows;
    // A changed cell often looks as it did (a new attribute on a blank, a character drawn over
    // by itself): only the runs of cells that look different are lit again, not the row's span.
    std::array<RowReach, 50> reach;
    take_cells(screen, last_rgb, cells, rows, reach);
    screen.holds_picture = true;
    // A line's sums across are worked out just before the first line lit from them, while they
    // are still in the cache.
    const auto update_line = [&](int line) {
        const RowReach& row_reach = reach[static_cast<std::size_t>(line / cell_height)];
        for (std::size_t at = 0; at < row_reach.count; ++at) {
            update_across(screen, line, row_reach.ranges[at].first, row_reach.ranges[at].end);
        }
    };
    for (int line = 0; line < crt_glow_reach_lines; ++line) {
        update_line(line);
    }
    // Each line is lit again where its own row's reach or that of a row within the glow's reach
    // down has it; lines lit across the same bounds make one rectangle of the output.
    static constexpr RowReach nothing{};
    std::array<DotRange, 80> joined;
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
    for (int line = 0; line < scanout_height; ++line) {
        if (line + crt_glow_reach_lines < scanout_height) {
            update_line(line + crt_glow_reach_lines);
        }
        const int row = line / cell_height;
        const int above = (line - crt_glow_reach_lines) / cell_height;
        const int below = (line + crt_glow_reach_lines) / cell_height;
        static_assert(2 * crt_glow_reach_lines < scanout_height / 50, "one other row at most");
        const RowReach& own = reach[static_cast<std::size_t>(row)];
        const RowReach& other =
            line >= crt_glow_reach_lines && above != row ? reach[static_cast<std::size_t>(above)]
            : below != row && below < rows               ? reach[static_cast<std::size_t>(below)]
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
            draw_line(screen, line, joined[at].first, joined[at].end, pixels, pitch_bytes);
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
