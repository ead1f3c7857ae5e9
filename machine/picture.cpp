// machine/picture.cpp: the adapter's picture: the scan-out into indexed dots and straight into
// scaled 32-bit dots, the colour registers on the 8-bit scale, the nearest-dot tables and the 4:3
// letterbox. A scan line of a cell is drawn as one masked blend of its two colours, so a whole
// picture costs little more than copying it.

#include "machine/picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "machine/font.h"

int pixel_character_quarters(std::uint8_t character)
{
    switch (character) {
    case 0:
    case 32:
        return 0;
    case 176:
        return 1;
    case 177:
        return 2;
    case 178:
        return 3;
    case 219:
        return 4;
    default:
        return -1;
    }
}

CellColours cell_colours(std::uint8_t attribute, bool bright_backgrounds, bool blink_visible)
{
    const std::uint8_t foreground = attribute & 0x0F;
    const std::uint8_t background =
        bright_backgrounds ? static_cast<std::uint8_t>(attribute >> 4) : (attribute >> 4) & 0x07;
    const bool hidden = !bright_backgrounds && (attribute & 0x80) && !blink_visible;
    return {text_colour_registers[hidden ? background : foreground],
            text_colour_registers[background]};
}

namespace {

// For each glyph byte, its 8 dots as 8 bytes of 0xFF (lit) or 0 in screen order, so a scan line of
// a cell is one masked 64-bit blend of its two colours.
constexpr std::array<std::uint64_t, 256> dot_masks = [] {
    std::array<std::uint64_t, 256> masks{};
    for (std::size_t bits = 0; bits < 256; ++bits) {
        for (std::size_t dot = 0; dot < 8; ++dot) {
            if (bits & (0x80u >> dot)) {
                masks[bits] |= std::uint64_t{0xFF} << (8 * dot); // memory order, little-endian
            }
        }
    }
    return masks;
}();

static_assert(std::endian::native == std::endian::little, "dot_masks is laid out little-endian");

// The same for 32-bit dots: 8 words of all ones or zero for each glyph byte.
constexpr std::array<std::array<std::uint32_t, 8>, 256> dot_masks_32 = [] {
    std::array<std::array<std::uint32_t, 8>, 256> masks{};
    for (std::size_t bits = 0; bits < 256; ++bits) {
        for (std::size_t dot = 0; dot < 8; ++dot) {
            masks[bits][dot] = (bits & (0x80u >> dot)) != 0 ? 0xFFFFFFFFu : 0;
        }
    }
    return masks;
}();

// The font lines a snapshot's cells show: character c's line l is lines[c * stride + l].
struct ShownFont {
    const std::uint8_t* lines;
    int stride;
    int cell_height; // 16 in 25 rows, 8 in 50
    int rows;
};

ShownFont shown_font(const VgaSnapshot& snapshot)
{
    if (shown_rows(snapshot) == 25) {
        return {font_8x16.data(), 16, 16, 25};
    }
    // Block 1 leaves the 8x8 font where it is not shown: the cells show the 16-line font's top
    // half.
    if (snapshot.font_block == 0) {
        return {font_8x8.data(), 8, 8, 50};
    }
    return {font_8x16.data(), 16, 8, 50};
}

// In 9-dot cells the line-drawing characters repeat their 8th dot in the 9th, so lines join.
bool repeats_eighth_dot(std::uint8_t character)
{
    return character >= 0xC0 && character <= 0xDF;
}

CellColours snapshot_cell_colours(const VgaSnapshot& snapshot, std::size_t cell, bool blink_visible)
{
    return cell_colours(snapshot.page[2 * cell + 1], snapshot.blink == 0, blink_visible);
}

// A cell of the row being drawn, in the output's colours.
struct DrawnCell {
    const std::uint8_t* glyph; // its 8 or 16 font lines
    std::uint32_t foreground, background;
    bool line_drawing; // repeats its 8th dot in the 9th
};

// Line `line` of the cell in `column`, into the output line `out` that shows it.
void draw_cell_line(const DrawnCell& cell, int line, int column, const ScanoutScale& scale,
                    bool one_to_one, std::uint32_t* out)
{
    const std::uint8_t bits = cell.glyph[line];
    if (one_to_one) {
        std::uint32_t* dots = out + column * scale.cell_dots;
        const std::uint32_t lit = cell.foreground ^ cell.background;
        // Blended in a local and copied out, the compiler does it four dots at a time.
        std::array<std::uint32_t, 8> blended;
        for (std::size_t dot = 0; dot < 8; ++dot) {
            blended[dot] = cell.background ^ (lit & dot_masks_32[bits][dot]);
        }
        std::memcpy(dots, blended.data(), sizeof blended);
        if (scale.cell_dots == 9) {
            dots[8] = cell.line_drawing && (bits & 1) != 0 ? cell.foreground : cell.background;
        }
        return;
    }
    // Dot 0 is the top bit of nine, the 9th dot (when cells have one) the lowest.
    const unsigned nine = unsigned{bits} << 1 | (cell.line_drawing ? bits & 1u : 0u);
    const auto first = static_cast<std::size_t>(column);
    for (int x = scale.column_starts[first]; x < scale.column_starts[first + 1]; ++x) {
        const unsigned dot = scale.column_dots[static_cast<std::size_t>(x)];
        out[x] = (nine >> (8 - dot) & 1) != 0 ? cell.foreground : cell.background;
    }
}

// For each `group` picture dots, the first output dot that shows one of them (the next group's
// when none does), then the output's size: `sources` (nearest_dots) only grow.
std::vector<int> output_starts(const std::vector<int>& sources, int picture_size, int group)
{
    std::vector<int> starts(static_cast<std::size_t>(picture_size / group + 1),
                            static_cast<int>(sources.size()));
    for (std::size_t at = sources.size(); at-- > 0;) {
        starts[static_cast<std::size_t>(sources[at] / group)] = static_cast<int>(at);
    }
    for (std::size_t index = starts.size() - 1; index-- > 0;) {
        starts[index] = std::min(starts[index], starts[index + 1]);
    }
    return starts;
}

} // namespace

CellColours scan_out_cell(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
                          std::size_t cell,
                   std::uint8_t* dots, std::ptrdiff_t stride)
{
    const bool nine_dots = cell_dots == 9;
    const ShownFont font = shown_font(snapshot);
    const std::uint8_t character = snapshot.page[2 * cell];
    const auto colours = snapshot_cell_colours(snapshot, cell, blink_visible);
    const std::uint64_t foreground = 0x0101010101010101u * colours.foreground;
    const std::uint64_t background = 0x0101010101010101u * colours.background;
    const std::uint8_t* glyph = font.lines + character * font.stride;
    const bool repeats = repeats_eighth_dot(character);
    for (int line = 0; line < font.cell_height; ++line) {
        const std::uint8_t bits = glyph[line];
        const std::uint64_t line_dots = background ^ ((foreground ^ background) & dot_masks[bits]);
        std::uint8_t* start = dots + line * stride;
        std::memcpy(start, &line_dots, sizeof line_dots);
        if (nine_dots) {
            start[8] = repeats && (bits & 1) != 0 ? colours.foreground : colours.background;
        }
    }
    return colours;
}

void scan_out(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
              std::span<std::uint8_t, scanout_max_width * scanout_height> pixels)
{
    const int dots = cell_dots == 9 ? 9 : 8;
    const int width = scanout_width(dots);
    const ShownFont font = shown_font(snapshot);
    for (int row = 0; row < font.rows; ++row) {
        for (int column = 0; column < 80; ++column) {
            const auto start =
                static_cast<std::size_t>(row * font.cell_height * width + column * dots);
            scan_out_cell(snapshot, blink_visible, dots,
                          static_cast<std::size_t>(row * 80 + column), &pixels[start], width);
        }
    }
}

std::vector<int> nearest_dots(int output_size, int picture_size)
{
    std::vector<int> sources(static_cast<std::size_t>(std::max(output_size, 0)));
    for (std::size_t at = 0; at < sources.size(); ++at) {
        sources[at] = static_cast<int>((2 * static_cast<std::int64_t>(at) + 1) * picture_size /
                                       (2 * std::int64_t{output_size}));
    }
    return sources;
}

PictureArea letterbox(int output_width, int output_height, bool even_edges)
{
    const auto round_even = [even_edges](int value) { return even_edges ? value & ~1 : value; };
    PictureArea area{0, 0, output_width, output_height};
    if (std::int64_t{output_width} * 3 > std::int64_t{output_height} * 4) {
        area.width = round_even(static_cast<int>((std::int64_t{output_height} * 4 + 1) / 3));
    } else {
        area.height = round_even(static_cast<int>((std::int64_t{output_width} * 3 + 2) / 4));
    }
    area.x = round_even((output_width - area.width) / 2);
    area.y = round_even((output_height - area.height) / 2);
    return area;
}

ScanoutScale scanout_scale(int cell_dots, int width, int height)
{
    ScanoutScale scale;
    scale.cell_dots = cell_dots == 9 ? 9 : 8;
    scale.width = width;
    scale.height = height;
    const int picture_width = scanout_width(scale.cell_dots);
    const std::vector<int> columns = nearest_dots(width, picture_width);
    scale.column_starts = output_starts(columns, picture_width, scale.cell_dots);
    scale.column_dots.resize(columns.size());
    for (std::size_t at = 0; at < columns.size(); ++at) {
        scale.column_dots[at] = static_cast<std::uint8_t>(columns[at] % scale.cell_dots);
    }
    scale.line_starts = output_starts(nearest_dots(height, scanout_height), scanout_height, 1);
    return scale;
}

CellSet all_cells(const VgaSnapshot& snapshot)
{
    CellSet cells;
    const auto count = static_cast<std::size_t>(shown_rows(snapshot));
    std::fill_n(cells.marked.begin(), count * 80, true);
    std::fill_n(cells.rows.begin(), count, CellSpan{0, 80});
    return cells;
}

CellSet changed_cells(const VgaSnapshot& last, bool last_blink_visible, const VgaSnapshot& next,
                      bool next_blink_visible)
{
    bool text_colours_changed = false;
    for (const std::uint8_t reg : text_colour_registers) {
        for (std::size_t component = 0; component < 3; ++component) {
            text_colours_changed |=
                last.registers[3u * reg + component] != next.registers[3u * reg + component];
        }
    }
    if (text_colours_changed || last.rows != next.rows || last.font_block != next.font_block ||
        last.blink != next.blink) {
        return all_cells(next);
    }
    // Only a blinking cell looks different in the other phase, and only while blinking is on.
    const bool blink_turned = next.blink != 0 && last_blink_visible != next_blink_visible;
    CellSet cells;
    for (int row = 0; row < shown_rows(next); ++row) {
        CellSpan& span = cells.rows[static_cast<std::size_t>(row)];
        span = {80, 0};
        // Most of a picture is as it was: four cells at a time are passed over in one compare.
        for (int four = 0; four < 80; four += 4) {
            const auto at = static_cast<std::size_t>(2 * (row * 80 + four));
            std::uint64_t last_four = 0;
            std::uint64_t next_four = 0;
            std::memcpy(&last_four, &last.page[at], sizeof last_four);
            std::memcpy(&next_four, &next.page[at], sizeof next_four);
            if (last_four == next_four && !blink_turned) {
                continue;
            }
            for (int column = four; column < four + 4; ++column) {
                const auto cell = static_cast<std::size_t>(row * 80 + column);
                if (last.page[2 * cell] != next.page[2 * cell] ||
                    last.page[2 * cell + 1] != next.page[2 * cell + 1] ||
                    (blink_turned && (next.page[2 * cell + 1] & 0x80) != 0)) {
                    cells.marked[cell] = true;
                    span.first = std::min(span.first, column);
                    span.end = column + 1;
                }
            }
        }
        if (span.end == 0) {
            span = {};
        }
    }
    return cells;
}

bool any_cells(const CellSet& cells)
{
    return std::any_of(cells.rows.begin(), cells.rows.end(),
                       [](const CellSpan& span) { return span.first < span.end; });
}

void scan_out_cells(const VgaSnapshot& snapshot, bool blink_visible,
                    const std::array<std::uint32_t, 256>& colours, const CellSet& cells,
                    const ScanoutScale& scale, std::uint8_t* pixels, std::ptrdiff_t pitch_bytes)
{
    const ShownFont font = shown_font(snapshot);
    const int cell_dots = scale.cell_dots;
    // The output's own width: each cell's dots land one for one, 8 of them in one blend.
    const bool one_to_one = scale.width == scanout_width(cell_dots);
    const auto output_line = [&](int y) {
        return reinterpret_cast<std::uint32_t*>(pixels + y * pitch_bytes);
    };
    std::array<DrawnCell, 80> row_cells{};
    std::array<CellSpan, 40> runs{}; // the row's runs of marked cells
    for (int row = 0; row < font.rows; ++row) {
        const CellSpan span = cells.rows[static_cast<std::size_t>(row)];
        std::size_t run_count = 0;
        for (int column = span.first; column < span.end; ++column) {
            const auto cell = static_cast<std::size_t>(row * 80 + column);
            if (!cells.marked[cell]) {
                continue;
            }
            if (run_count > 0 && runs[run_count - 1].end == column) {
                ++runs[run_count - 1].end;
            } else {
                runs[run_count++] = {column, column + 1};
            }
            const std::uint8_t character = snapshot.page[2 * cell];
            const auto shown = snapshot_cell_colours(snapshot, cell, blink_visible);
            row_cells[static_cast<std::size_t>(column)] = {
                font.lines + character * font.stride, colours[shown.foreground],
                colours[shown.background], repeats_eighth_dot(character)};
        }
        for (int line = 0; line < font.cell_height; ++line) {
            const auto picture_line = static_cast<std::size_t>(row * font.cell_height + line);
            const int first_y = scale.line_starts[picture_line];
            const int end_y = scale.line_starts[picture_line + 1];
            if (first_y >= end_y) {
                continue;
            }
            std::uint32_t* out = output_line(first_y);
            for (std::size_t run = 0; run < run_count; ++run) {
                for (int column = runs[run].first; column < runs[run].end; ++column) {
                    draw_cell_line(row_cells[static_cast<std::size_t>(column)], line, column, scale,
                                   one_to_one, out);
                }
            }
            // The lines that show the same picture line again.
            for (int y = first_y + 1; y < end_y; ++y) {
                for (std::size_t run = 0; run < run_count; ++run) {
                    const int first_x =
                        scale.column_starts[static_cast<std::size_t>(runs[run].first)];
                    const int end_x = scale.column_starts[static_cast<std::size_t>(runs[run].end)];
                    std::memcpy(output_line(y) + first_x, out + first_x,
                                static_cast<std::size_t>(end_x - first_x) * 4);
                }
            }
        }
    }
}

std::array<std::uint32_t, 256> register_colours_argb(const VgaSnapshot& snapshot)
{
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        colours[index] = 0xFF000000u | register_rgb(snapshot, index);
    }
    return colours;
}

void scan_out_rgba(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
                   std::span<std::uint8_t, scanout_max_width * scanout_height * 4> pixels)
{
    static std::array<std::uint8_t, scanout_max_width * scanout_height> dots{};
    scan_out(snapshot, blink_visible, cell_dots, dots);
    std::array<std::array<std::uint8_t, 4>, 256> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        const std::uint32_t rgb = register_rgb(snapshot, index);
        colours[index] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                          static_cast<std::uint8_t>(rgb), 0xFF};
    }
    const auto shown_dots = static_cast<std::size_t>(scanout_width(cell_dots) * scanout_height);
    for (std::size_t dot = 0; dot < shown_dots; ++dot) {
        std::memcpy(&pixels[dot * 4], colours[dots[dot]].data(), 4);
    }
}
