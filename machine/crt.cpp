// machine/crt.cpp: the CRT look, drawn from the scan-out in 32-bit dots. Each output line shows
// one picture line (a whole number of them per line, the last one of each a dark gap); each
// output column mixes the two dots nearest its centre, as a beam that sweeps on does; the glow is
// kept per picture dot and worked out again only around the cells that changed.

#include "machine/crt.h"

#include <algorithm>
#include <array>

namespace {

std::atomic<bool> crt_on{false};

// The glow's blur, 7 dots by 5 lines; the weights sum to 16 and 9.
constexpr std::array<int, 2 * crt_glow_reach_dots + 1> glow_across{1, 2, 3, 4, 3, 2, 1};
constexpr std::array<int, 2 * crt_glow_reach_lines + 1> glow_down{1, 2, 3, 2, 1};
constexpr int glow_across_sum = 16;
constexpr int glow_down_sum = 9;

int channel(std::uint32_t rgb, int shift)
{
    return static_cast<int>((rgb >> shift) & 0xFF);
}

int bright_part(int value)
{
    return std::max(value - crt_glow_threshold, 0);
}

// For each output column phase (modulo 3) and gap line or not, the scale of red, green and
// blue, of 256.
struct Factors {
    std::array<std::array<std::array<int, 3>, 3>, 2> scale{};
};
constexpr Factors factors = [] {
    Factors result{};
    for (int gap = 0; gap < 2; ++gap) {
        for (int phase = 0; phase < 3; ++phase) {
            for (int rgb = 0; rgb < 3; ++rgb) {
                const int mask = rgb == phase ? 256 : crt_mask_other;
                result.scale[static_cast<std::size_t>(gap)][static_cast<std::size_t>(phase)]
                            [static_cast<std::size_t>(rgb)] =
                    gap != 0 ? mask * crt_gap_weight / 256 : mask;
            }
        }
    }
    return result;
}();

// The glow of picture dots [x0, x1) x [y0, y1), from the bright parts within its reach.
void make_glow(CrtScreen& screen, int x0, int x1, int y0, int y1)
{
    const int width = scanout_width(screen.cell_dots);
    const int top = std::max(y0 - crt_glow_reach_lines, 0);
    const int bottom = std::min(y1 + crt_glow_reach_lines, scanout_height);
    const int span = x1 - x0;
    // The horizontal pass, three channels a dot, for the lines the vertical pass reads.
    thread_local std::vector<std::array<int, 3>> across;
    across.assign(static_cast<std::size_t>(span * (bottom - top)), {});
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* line = &screen.dots[static_cast<std::size_t>(y * width)];
        auto* out = &across[static_cast<std::size_t>((y - top) * span)];
        for (int x = x0; x < x1; ++x) {
            std::array<int, 3> sum{};
            for (int step = -crt_glow_reach_dots; step <= crt_glow_reach_dots; ++step) {
                const int from = x + step;
                if (from < 0 || from >= width) {
                    continue;
                }
                const int weight =
                    glow_across[static_cast<std::size_t>(step + crt_glow_reach_dots)];
                const std::uint32_t dot = line[from];
                sum[0] += weight * bright_part(channel(dot, 16));
                sum[1] += weight * bright_part(channel(dot, 8));
                sum[2] += weight * bright_part(channel(dot, 0));
            }
            out[x - x0] = sum;
        }
    }
    constexpr int divisor = glow_across_sum * glow_down_sum * 256;
    for (int y = y0; y < y1; ++y) {
        std::uint32_t* glow = &screen.glow[static_cast<std::size_t>(y * width)];
        for (int x = x0; x < x1; ++x) {
            std::array<int, 3> sum{};
            for (int step = -crt_glow_reach_lines; step <= crt_glow_reach_lines; ++step) {
                const int from = y + step;
                if (from < top || from >= bottom) {
                    continue;
                }
                const int weight = glow_down[static_cast<std::size_t>(step + crt_glow_reach_lines)];
                const auto& value = across[static_cast<std::size_t>((from - top) * span + x - x0)];
                for (std::size_t rgb = 0; rgb < 3; ++rgb) {
                    sum[rgb] += weight * value[rgb];
                }
            }
            std::uint32_t added = 0;
            for (std::size_t rgb = 0; rgb < 3; ++rgb) {
                const int value = std::min(sum[rgb] * crt_glow_strength / divisor, 255);
                added |= static_cast<std::uint32_t>(value) << (16 - 8 * rgb);
            }
            glow[x] = added;
        }
    }
}

// Output lines [first_y, end_y) and columns [first_x, end_x) of the area, into `pixels` (the
// area's top-left dot).
void draw_area(const CrtScreen& screen, int first_x, int end_x, int first_y, int end_y,
               std::uint8_t* pixels, std::ptrdiff_t pitch_bytes)
{
    const int width = scanout_width(screen.cell_dots);
    const int* column_dot = screen.column_dot.data();
    const std::uint16_t* column_mix = screen.column_mix.data();
    for (int y = first_y; y < end_y; ++y) {
        const auto source =
            static_cast<std::size_t>(screen.line_source[static_cast<std::size_t>(y)] * width);
        const std::uint32_t* dots = &screen.dots[source];
        const std::uint32_t* glow = &screen.glow[source];
        const auto& scale = factors.scale[screen.line_gap[static_cast<std::size_t>(y)]];
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + y * pitch_bytes);
        int phase = (screen.area.x + first_x) % 3;
        for (int x = first_x; x < end_x; ++x) {
            const int left = column_dot[x];
            const int right = std::min(left + 1, width - 1);
            const int mix = column_mix[x];
            const std::uint32_t a = dots[left];
            const std::uint32_t b = dots[right];
            const std::uint32_t added = glow[mix >= 128 ? right : left];
            const auto& shown = scale[static_cast<std::size_t>(phase)];
            std::uint32_t rgb = 0xFF000000u;
            for (int component = 0; component < 3; ++component) {
                const int shift = 16 - 8 * component;
                const int mixed = (channel(a, shift) * (256 - mix) + channel(b, shift) * mix) >> 8;
                const int lit = std::min(mixed + channel(added, shift), 255);
                rgb |= static_cast<std::uint32_t>(
                           (lit * shown[static_cast<std::size_t>(component)]) >> 8)
                       << shift;
            }
            out[x] = rgb;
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
    screen.glow.assign(screen.dots.size(), 0);
    const int area_width = std::max(screen.area.width, 1);
    screen.column_dot.resize(static_cast<std::size_t>(area_width));
    screen.column_mix.resize(static_cast<std::size_t>(area_width));
    for (int x = 0; x < area_width; ++x) {
        // The column's centre in dots, less half a dot: (2x + 1) w / 2W - 1/2.
        const std::int64_t numerator =
            (2 * std::int64_t{x} + 1) * source_width - std::int64_t{area_width};
        const std::int64_t denominator = 2 * std::int64_t{area_width};
        int dot = 0;
        int mix = 0;
        if (numerator > 0) {
            dot = static_cast<int>(numerator / denominator);
            mix = static_cast<int>((numerator % denominator * 256 + area_width) / denominator);
        }
        if (dot >= source_width - 1) {
            dot = source_width - 1;
            mix = 0;
        }
        screen.column_dot[static_cast<std::size_t>(x)] = dot;
        screen.column_mix[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(mix);
    }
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
    scan_out_cells(snapshot, blink_visible, register_colours_rgb(snapshot), cells, screen.native,
                   reinterpret_cast<std::uint8_t*>(screen.dots.data()), width * 4);
    const int rows = shown_rows(snapshot);
    const int cell_height = scanout_height / rows;
    // Runs of cell rows with changes are one band, across the columns any of them changed.
    for (int row = 0; row < rows;) {
        const CellSpan first_span = cells.rows[static_cast<std::size_t>(row)];
        if (first_span.first >= first_span.end) {
            ++row;
            continue;
        }
        int end_row = row;
        CellSpan columns = first_span;
        while (end_row < rows && cells.rows[static_cast<std::size_t>(end_row)].first <
                                     cells.rows[static_cast<std::size_t>(end_row)].end) {
            columns.first =
                std::min(columns.first, cells.rows[static_cast<std::size_t>(end_row)].first);
            columns.end = std::max(columns.end, cells.rows[static_cast<std::size_t>(end_row)].end);
            ++end_row;
        }
        const int x0 = std::max(columns.first * screen.cell_dots - crt_glow_reach_dots, 0);
        const int x1 = std::min(columns.end * screen.cell_dots + crt_glow_reach_dots, width);
        const int y0 = std::max(row * cell_height - crt_glow_reach_lines, 0);
        const int y1 = std::min(end_row * cell_height + crt_glow_reach_lines, scanout_height);
        make_glow(screen, x0, x1, y0, y1);
        // The output columns that mix in any dot of [x0, x1).
        const int first_x = screen.column_starts[static_cast<std::size_t>(std::max(x0 - 1, 0))];
        const int end_x = screen.column_starts[static_cast<std::size_t>(x1)];
        const int first_y = screen.line_starts[static_cast<std::size_t>(y0)];
        const int end_y = screen.line_starts[static_cast<std::size_t>(y1)];
        if (first_x < end_x && first_y < end_y) {
            draw_area(screen, first_x, end_x, first_y, end_y, pixels, pitch_bytes);
            drawn.push_back({first_x, first_y, end_x - first_x, end_y - first_y});
        }
        row = end_row;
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
