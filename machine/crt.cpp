// machine/crt.cpp: the CRT look, drawn from the scan-out in 32-bit dots. Each output line shows
// one picture line (a whole number of them per line, the last one of each a dark gap), each
// output column the dot under its centre; the glow is kept per picture dot and worked out again
// only around the cells that changed, and only where something bright is near.

#include "machine/crt.h"

#include <algorithm>
#include <array>

namespace {

std::atomic<bool> crt_on{false};

// The glow's blur, 7 dots by 5 lines; the weights sum to 16 and 9.
// Sums stay within a 16-bit lane: 127 x 16 x 9 = 18,288.
constexpr std::array<std::uint64_t, 2 * crt_glow_reach_dots + 1> glow_across{1, 2, 3, 4, 3, 2, 1};
constexpr std::array<std::uint64_t, 2 * crt_glow_reach_lines + 1> glow_down{1, 2, 3, 2, 1};
constexpr std::uint64_t glow_across_sum = 16;
constexpr std::uint64_t glow_down_sum = 9;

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

// Source line `line`'s dots [x0, x1) that a change reaches, to be worked out again.
struct LineRange {
    int first = 0;
    int end = 0;
};

// The bright lanes of the changed cells' dots, and the sum across of every dot within reach.
void update_bright(CrtScreen& screen, int line, int x0, int x1)
{
    const int width = scanout_width(screen.cell_dots);
    const auto at = static_cast<std::size_t>(line * width);
    const std::uint32_t* dots = &screen.dots[at];
    std::uint64_t* bright = &screen.bright[at];
    const std::uint64_t* bright_of = screen.register_bright.data();
    for (int x = x0; x < x1; ++x) {
        bright[x] = bright_of[dots[x]];
    }
    std::uint64_t* across = &screen.across[at];
    const int first = std::max(x0 - crt_glow_reach_dots, 0);
    const int end = std::min(x1 + crt_glow_reach_dots, width);
    for (int x = first; x < end; ++x) {
        if (x >= crt_glow_reach_dots && x + crt_glow_reach_dots < width) {
            const std::uint64_t* near = bright + x - crt_glow_reach_dots;
            across[x] = near[0] + 2 * near[1] + 3 * near[2] + 4 * near[3] + 3 * near[4] +
                        2 * near[5] + near[6];
            continue;
        }
        std::uint64_t sum = 0;
        for (int step = -crt_glow_reach_dots; step <= crt_glow_reach_dots; ++step) {
            const int from = x + step;
            if (from >= 0 && from < width) {
                sum += glow_across[static_cast<std::size_t>(step + crt_glow_reach_dots)] *
                       bright[from];
            }
        }
        across[x] = sum;
    }
}

// The lit dots [x0, x1) of a line: the dot, and the glow from the lines within reach.
void update_lit(CrtScreen& screen, int line, int x0, int x1)
{
    const int width = scanout_width(screen.cell_dots);
    const auto at = static_cast<std::size_t>(line * width);
    const std::uint32_t* dots = &screen.dots[at];
    const std::uint64_t* bright = &screen.bright[at];
    std::uint32_t* lit = &screen.lit[at];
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
    static_assert(glow_down.size() == 5);
    constexpr std::uint64_t divisor = glow_across_sum * glow_down_sum * 256;
    for (int x = x0; x < x1; ++x) {
        const std::uint64_t sum =
            lines[0][x] + 2 * lines[1][x] + 3 * lines[2][x] + 2 * lines[3][x] + lines[4][x];
        const std::uint32_t dot = screen.register_rgb[dots[x]];
        // Light spreads from brighter dots to darker ones: what the blur has above the dot's own.
        // Most of a picture is dark or even around each dot, and gets none.
        const std::uint64_t own = glow_across_sum * glow_down_sum * bright[x];
        if (sum == own) {
            lit[x] = dot;
            continue;
        }
        std::uint32_t shown = 0;
        for (int lane = 0; lane < 3; ++lane) {
            const int shift = 32 - 16 * lane;
            const std::uint64_t blurred = (sum >> shift) & 0xFFFF;
            const std::uint64_t under = (own >> shift) & 0xFFFF;
            const auto glow = static_cast<std::uint32_t>((blurred > under ? blurred - under : 0) *
                                                         crt_glow_strength / divisor);
            const std::uint32_t value = std::min(((dot >> (16 - 8 * lane)) & 0xFF) + glow, 255u);
            shown |= value << (16 - 8 * lane);
        }
        lit[x] = shown;
    }
}

// Output lines [first_y, end_y) and columns [first_x, end_x) of the area, into `pixels` (the
// area's top-left dot).
void draw_area(const CrtScreen& screen, int first_x, int end_x, int first_y, int end_y,
               std::uint8_t* pixels, std::ptrdiff_t pitch_bytes)
{
    const int width = scanout_width(screen.cell_dots);
    const int* column_dot = screen.column_dot.data();
    constexpr std::array<std::uint32_t, 3> own{0xFF0000u, 0xFF00u, 0xFFu};
    for (int y = first_y; y < end_y; ++y) {
        const auto source =
            static_cast<std::size_t>(screen.line_source[static_cast<std::size_t>(y)] * width);
        const std::uint32_t* lit = &screen.lit[source];
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + y * pitch_bytes);
        // A gap line is the beam line above it, darker.
        if (screen.line_gap[static_cast<std::size_t>(y)] != 0 && y > first_y) {
            const auto* beam =
                reinterpret_cast<const std::uint32_t*>(pixels + (y - 1) * pitch_bytes);
            for (int x = first_x; x < end_x; ++x) {
                out[x] = 0xFF000000u | scaled(beam[x], crt_gap_weight);
            }
            continue;
        }
        const bool gap = screen.line_gap[static_cast<std::size_t>(y)] != 0;
        int phase = (screen.area.x + first_x) % 3;
        for (int x = first_x; x < end_x; ++x) {
            const std::uint32_t dot = lit[column_dot[x]];
            const std::uint32_t stripe = own[static_cast<std::size_t>(phase)];
            std::uint32_t shown = (dot & stripe) | (scaled(dot, crt_mask_other) & ~stripe);
            if (gap) {
                shown = scaled(shown, crt_gap_weight);
            }
            out[x] = 0xFF000000u | shown;
            phase = phase == 2 ? 0 : phase + 1;
        }
    }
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
    screen.bright.assign(screen.dots.size(), 0);
    screen.across.assign(screen.dots.size(), 0);
    screen.lit.assign(screen.dots.size(), 0);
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
    screen.register_rgb = register_colours_rgb(snapshot);
    for (std::size_t index = 0; index < 256; ++index) {
        screen.register_bright[index] = bright_lanes(screen.register_rgb[index]);
    }
    static constexpr std::array<std::uint32_t, 256> registers = [] {
        std::array<std::uint32_t, 256> identity{};
        for (std::size_t index = 0; index < identity.size(); ++index) {
            identity[index] = static_cast<std::uint32_t>(index);
        }
        return identity;
    }();
    scan_out_cells(snapshot, blink_visible, registers, cells, screen.native,
                   reinterpret_cast<std::uint8_t*>(screen.dots.data()), width * 4);
    const int rows = shown_rows(snapshot);
    const int cell_height = scanout_height / rows;
    // Each line's dots that a change reaches: its own row's changed columns, widened by the
    // glow's reach across, and those of the rows within the glow's reach down.
    std::array<LineRange, scanout_height> reached{};
    for (int row = 0; row < rows; ++row) {
        const CellSpan span = cells.rows[static_cast<std::size_t>(row)];
        if (span.first >= span.end) {
            continue;
        }
        const int x0 = span.first * screen.cell_dots;
        const int x1 = span.end * screen.cell_dots;
        for (int line = row * cell_height; line < (row + 1) * cell_height; ++line) {
            update_bright(screen, line, x0, x1);
        }
        const int first = std::max(x0 - crt_glow_reach_dots, 0);
        const int end = std::min(x1 + crt_glow_reach_dots, width);
        const int top = std::max(row * cell_height - crt_glow_reach_lines, 0);
        const int bottom = std::min((row + 1) * cell_height + crt_glow_reach_lines, scanout_height);
        for (int line = top; line < bottom; ++line) {
            LineRange& range = reached[static_cast<std::size_t>(line)];
            range = range.first < range.end
                        ? LineRange{std::min(range.first, first), std::max(range.end, end)}
                        : LineRange{first, end};
        }
    }
    for (int line = 0; line < scanout_height;) {
        const LineRange range = reached[static_cast<std::size_t>(line)];
        if (range.first >= range.end) {
            ++line;
            continue;
        }
        // Lines reached across the same dots are one rectangle of the output.
        int end_line = line;
        while (end_line < scanout_height &&
               reached[static_cast<std::size_t>(end_line)].first == range.first &&
               reached[static_cast<std::size_t>(end_line)].end == range.end) {
            update_lit(screen, end_line, range.first, range.end);
            ++end_line;
        }
        // The output columns that show any of those dots.
        const int first_x = screen.column_starts[static_cast<std::size_t>(range.first)];
        const int end_x = screen.column_starts[static_cast<std::size_t>(range.end)];
        const int first_y = screen.line_starts[static_cast<std::size_t>(line)];
        const int end_y = screen.line_starts[static_cast<std::size_t>(end_line)];
        if (first_x < end_x && first_y < end_y) {
            draw_area(screen, first_x, end_x, first_y, end_y, pixels, pitch_bytes);
            drawn.push_back({first_x, first_y, end_x - first_x, end_y - first_y});
        }
        line = end_line;
    }
}

void crt_draw_whole(CrtScreen& screen, const VgaSnapshot& snapshot, bool blink_visible,
                    std::uint32_t* pixels, std::ptrdiff_t stride)
{
    for (int y = 0; y < screen.height; ++y) {
        std::fill_n(pixels + y * stride, screen.width, 0xFF000000u);
    }
    thread_local std::vector<CrtRectangle> drawn;
    std::uint32_t* first = pixels + screen.area.y * stride + screen.area.x;
    crt_draw(screen, snapshot, blink_visible, all_cells(snapshot),
             reinterpret_cast<std::uint8_t*>(first),
             stride * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)), drawn);
}
