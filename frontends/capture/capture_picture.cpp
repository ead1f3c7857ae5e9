// frontends/capture/capture_picture.cpp: the scan-out scaled by nearest dots into a video's
// frame, as RGB words or as BT.709 4:2:0 planes.

#include "frontends/capture/capture_picture.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// BT.709, limited range: Y in 16..235, Cb and Cr in 16..240 around 128.
struct YuvColours {
    std::array<std::uint8_t, 257> y{};   // index 256: the bars' black
    std::array<std::uint16_t, 257> cb{}; // x 64, so four summed and rounded give the mean
    std::array<std::uint16_t, 257> cr{};
};

YuvColours yuv_colours(const VgaSnapshot& snapshot)
{
    const auto argb = register_colours_argb(snapshot);
    YuvColours colours;
    for (std::size_t index = 0; index < 257; ++index) {
        const std::uint32_t rgb = index < 256 ? argb[index] : 0;
        const double red = ((rgb >> 16) & 0xFF) / 255.0;
        const double green = ((rgb >> 8) & 0xFF) / 255.0;
        const double blue = (rgb & 0xFF) / 255.0;
        const double luma = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
        colours.y[index] = static_cast<std::uint8_t>(16.0 + 219.0 * luma + 0.5);
        colours.cb[index] =
            static_cast<std::uint16_t>((128.0 + 224.0 * (blue - luma) / 1.8556) * 64.0 + 0.5);
        colours.cr[index] =
            static_cast<std::uint16_t>((128.0 + 224.0 * (red - luma) / 1.5748) * 64.0 + 0.5);
    }
    return colours;
}

// One scan-out line's colours, made once for the output lines that show it: its luma with the
// bars' black after its last dot (so an output line is one pass through the column table), and
// the Cb and Cr sums of each output column pair (a 2x2 block's mean is then one addition of two
// lines, within 16 bits: four values of at most 240 x 64, and the rounding).
struct LineColours {
    int source_row = -2; // -1: the bars
    std::array<std::uint8_t, scanout_max_width + 1> luma{};
    std::vector<std::uint16_t> cb; // half the output width
    std::vector<std::uint16_t> cr;
};

} // namespace

void build_scaling(CaptureScaling& c, bool even)
{
    const PictureArea area = letterbox(c.width, c.height, even);
    c.column_source.assign(static_cast<std::size_t>(c.width), -1);
    c.row_source.assign(static_cast<std::size_t>(c.height), -1);
    const std::vector<int> columns = nearest_dots(area.width, c.source_width);
    std::copy(columns.begin(), columns.end(), c.column_source.begin() + area.x);
    const std::vector<int> rows = nearest_dots(area.height, scanout_height);
    std::copy(rows.begin(), rows.end(), c.row_source.begin() + area.y);
    c.column_repeat =
        area.width == c.width && area.width % c.source_width == 0 ? area.width / c.source_width : 0;
    c.gather_columns = c.column_source;
    std::replace(c.gather_columns.begin(), c.gather_columns.end(), -1, c.source_width);
}

void draw_rgb(const CaptureScaling& c, const VgaSnapshot& snapshot, ScannedDots scanned,
              std::uint32_t* out, std::ptrdiff_t stride)
{
    const auto colours = register_colours_argb(snapshot);
    // The width and the table in locals: the dots stored are words that may alias an int, and
    // the compiler would otherwise load both again at every dot.
    const int width = c.width;
    const int* column_source = c.column_source.data();
    for (int y = 0; y < c.height; ++y) {
        std::uint32_t* line = out + y * stride;
        const int source_row = c.row_source[static_cast<std::size_t>(y)];
        if (y > 0 && source_row == c.row_source[static_cast<std::size_t>(y - 1)]) {
            std::memcpy(line, line - stride, static_cast<std::size_t>(width) * 4);
            continue;
        }
        const std::uint8_t* dots = scanned.data() + std::max(source_row, 0) * c.source_width;
        for (int x = 0; x < width; ++x) {
            const int column = column_source[x];
            line[x] = source_row < 0 || column < 0 ? 0xFF000000u : colours[dots[column]];
        }
    }
}

void draw_yuv(const CaptureScaling& c, const VgaSnapshot& snapshot, ScannedDots scanned,
              const YuvPlanes& frame)
{
    const YuvColours colours = yuv_colours(snapshot);
    const int* gather = c.gather_columns.data();
    const int source_width = c.source_width;
    const int half_width = c.width / 2;
    // Each column pair's two dots summed. Doubled dots (the default size) are each one pair.
    const bool doubled = c.column_repeat == 2;
    const auto pair_sums = [&](const std::uint16_t* dot, std::uint16_t* sums) {
        if (doubled) {
            for (int x = 0; x < half_width; ++x) {
                sums[x] = static_cast<std::uint16_t>(2 * dot[x]);
            }
            return;
        }
        for (int x = 0; x < half_width; ++x) {
            sums[x] = static_cast<std::uint16_t>(dot[gather[2 * x]] + dot[gather[2 * x + 1]]);
        }
    };
    // The output lines' source rows only grow, so the last two made are all a line needs, and
    // they stay in the nearest cache. `keep`: a line still in use, not to be replaced.
    std::array<LineColours, 2> made;
    for (LineColours& line : made) {
        line.cb.resize(static_cast<std::size_t>(half_width));
        line.cr.resize(static_cast<std::size_t>(half_width));
    }
    const auto line_colours = [&](int source_row, int keep) -> const LineColours& {
        for (const LineColours& line : made) {
            if (line.source_row == source_row) {
                return line;
            }
        }
        LineColours& line = made[0].source_row == keep ? made[1]
                            : made[1].source_row == keep
                                ? made[0]
                                : made[made[0].source_row < made[1].source_row ? 0 : 1];
        line.source_row = source_row;
        // Tables and sizes in locals, one table a loop: byte stores may alias anything, and the
        // compiler would otherwise load each again at every dot.
        const std::uint8_t* y_table = colours.y.data();
        const std::uint16_t* cb_table = colours.cb.data();
        const std::uint16_t* cr_table = colours.cr.data();
        std::array<std::uint16_t, scanout_max_width + 1> index_of{}; // 256: the bars' black
        const std::uint8_t* dots = scanned.data() + std::max(source_row, 0) * source_width;
        for (int x = 0; x < source_width; ++x) {
            index_of[static_cast<std::size_t>(x)] = source_row < 0 ? 256 : dots[x];
        }
        index_of[static_cast<std::size_t>(source_width)] = 256;
        std::uint8_t* luma = line.luma.data();
        for (int x = 0; x <= source_width; ++x) {
            luma[x] = y_table[index_of[static_cast<std::size_t>(x)]];
        }
        std::array<std::uint16_t, scanout_max_width + 1> dot_chroma;
        std::uint16_t* cb = line.cb.data();
        std::uint16_t* cr = line.cr.data();
        for (int x = 0; x <= source_width; ++x) {
            dot_chroma[static_cast<std::size_t>(x)] =
                cb_table[index_of[static_cast<std::size_t>(x)]];
        }
        pair_sums(dot_chroma.data(), cb);
        for (int x = 0; x <= source_width; ++x) {
            dot_chroma[static_cast<std::size_t>(x)] =
                cr_table[index_of[static_cast<std::size_t>(x)]];
        }
        pair_sums(dot_chroma.data(), cr);
        return line;
    };
    const int* row_source = c.row_source.data();
    const auto source_of = [row_source](int y) { return row_source[y]; };
    const int width = c.width;
    // Each output line is made here, in the nearest cache, and copied into the frame whole:
    // stored dot by dot, the frame's lines (far from that cache) would stall every store.
    std::vector<std::uint8_t> out_luma(static_cast<std::size_t>(width));
    std::vector<std::uint8_t> out_cb(static_cast<std::size_t>(half_width));
    std::vector<std::uint8_t> out_cr(static_cast<std::size_t>(half_width));
    for (int y = 0; y < c.height; ++y) {
        if (y == 0 || source_of(y) != source_of(y - 1)) {
            const std::uint8_t* from = line_colours(source_of(y), -2).luma.data();
            std::uint8_t* to = out_luma.data();
            if (doubled) {
                for (int x = 0; x < half_width; ++x) {
                    to[2 * x] = from[x];
                    to[2 * x + 1] = from[x];
                }
            } else {
                for (int x = 0; x < width; ++x) {
                    to[x] = from[gather[x]];
                }
            }
        }
        std::memcpy(frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.stride[0],
                    out_luma.data(), out_luma.size());
        if (y % 2 == 0) {
            continue;
        }
        // Chroma, after each pair of luma lines: the mean of each 2x2 block.
        if (y < 3 || source_of(y - 1) != source_of(y - 3) || source_of(y) != source_of(y - 2)) {
            const LineColours& upper = line_colours(source_of(y - 1), -2);
            const LineColours& lower = line_colours(source_of(y), upper.source_row);
            const std::uint16_t* upper_cb = upper.cb.data();
            const std::uint16_t* lower_cb = lower.cb.data();
            const std::uint16_t* upper_cr = upper.cr.data();
            const std::uint16_t* lower_cr = lower.cr.data();
            std::uint8_t* cb = out_cb.data();
            std::uint8_t* cr = out_cr.data();
            for (int x = 0; x < half_width; ++x) {
                cb[x] = static_cast<std::uint8_t>((upper_cb[x] + lower_cb[x] + 128) >> 8);
            }
            for (int x = 0; x < half_width; ++x) {
                cr[x] = static_cast<std::uint8_t>((upper_cr[x] + lower_cr[x] + 128) >> 8);
            }
        }
        const int chroma_y = y / 2;
        std::memcpy(frame.data[1] + static_cast<std::ptrdiff_t>(chroma_y) * frame.stride[1],
                    out_cb.data(), out_cb.size());
        std::memcpy(frame.data[2] + static_cast<std::ptrdiff_t>(chroma_y) * frame.stride[2],
                    out_cr.data(), out_cr.size());
    }
}

void draw_yuv_from_rgb(int width, int height, const std::uint32_t* rgb, const YuvPlanes& frame)
{
    // BT.709 limited range in 16.16: Y = 16 + 219 (0.2126 R + 0.7152 G + 0.0722 B) / 255, Cb and
    // Cr 128 + 224 (B - Y') / 1.8556 and (R - Y') / 1.5748 on the same scale.
    constexpr std::int64_t one = 1 << 16;
    const auto fixed = [](double value) { return static_cast<std::int64_t>(value * one + 0.5); };
    const std::int64_t y_red = fixed(219.0 / 255.0 * 0.2126);
    const std::int64_t y_green = fixed(219.0 / 255.0 * 0.7152);
    const std::int64_t y_blue = fixed(219.0 / 255.0 * 0.0722);
    const std::int64_t cb_red = fixed(-224.0 / 255.0 * 0.2126 / 1.8556);
    const std::int64_t cb_green = fixed(-224.0 / 255.0 * 0.7152 / 1.8556);
    const std::int64_t cb_blue = fixed(224.0 / 255.0 * (1.0 - 0.0722) / 1.8556);
    const std::int64_t cr_red = fixed(224.0 / 255.0 * (1.0 - 0.2126) / 1.5748);
    const std::int64_t cr_green = fixed(-224.0 / 255.0 * 0.7152 / 1.5748);
    const std::int64_t cr_blue = fixed(-224.0 / 255.0 * 0.0722 / 1.5748);
    const auto red = [](std::uint32_t dot) { return std::int64_t{(dot >> 16) & 0xFF}; };
    const auto green = [](std::uint32_t dot) { return std::int64_t{(dot >> 8) & 0xFF}; };
    const auto blue = [](std::uint32_t dot) { return std::int64_t{dot & 0xFF}; };
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* line = rgb + static_cast<std::ptrdiff_t>(y) * width;
        std::uint8_t* luma = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.stride[0];
        for (int x = 0; x < width; ++x) {
            const std::uint32_t dot = line[x];
            luma[x] =
                static_cast<std::uint8_t>((16 * one + y_red * red(dot) + y_green * green(dot) +
                                           y_blue * blue(dot) + one / 2) >>
                                          16);
        }
    }
    for (int y = 0; y + 1 < height; y += 2) {
        const std::uint32_t* upper = rgb + static_cast<std::ptrdiff_t>(y) * width;
        const std::uint32_t* lower = upper + width;
        std::uint8_t* cb = frame.data[1] + static_cast<std::ptrdiff_t>(y / 2) * frame.stride[1];
        std::uint8_t* cr = frame.data[2] + static_cast<std::ptrdiff_t>(y / 2) * frame.stride[2];
        for (int x = 0; x + 1 < width; x += 2) {
            const std::array<std::uint32_t, 4> block{upper[x], upper[x + 1], lower[x],
                                                     lower[x + 1]};
            std::int64_t sum_red = 0;
            std::int64_t sum_green = 0;
            std::int64_t sum_blue = 0;
            for (const std::uint32_t dot : block) {
                sum_red += red(dot);
                sum_green += green(dot);
                sum_blue += blue(dot);
            }
            // The four dots' sums, so the scale is a quarter.
            const auto chroma = [&](std::int64_t from_red, std::int64_t from_green,
                                    std::int64_t from_blue) {
                const std::int64_t value =
                    128 * one +
                    (from_red * sum_red + from_green * sum_green + from_blue * sum_blue + 2) / 4;
                return static_cast<std::uint8_t>(
                    std::clamp<std::int64_t>((value + one / 2) >> 16, 16, 240));
            };
            cb[x / 2] = chroma(cb_red, cb_green, cb_blue);
            cr[x / 2] = chroma(cr_red, cr_green, cr_blue);
        }
    }
}
