// parts/landscape_render.cpp: one landscape frame, a height-field ray caster that works front to
// back over a fan of 107 rows. Within a map cell the projected row and the shade advance by
// forward differences, which leave out the cross term: the picture depends on that, keep it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "parts/landscape.h"

IntensityMap landscape_view{};
std::array<std::int32_t, screen_columns> clip_row{};
std::array<std::int32_t, screen_columns> edge_shade{};

namespace {

constexpr int sky_rows = 38;
constexpr std::int32_t sky_top_fx = 16711680;    // 255.0
constexpr std::int32_t sky_step_fx = 108651;     // per row, down to 193 on row 37
constexpr int fan_end = 160;                     // distance steps stay below this
constexpr std::int32_t perspective_fx = 1638400; // 25.0, divided by the distance step + 1
constexpr std::int32_t horizon_fx = 13107200;   // 200.0: the horizon of the 400-line virtual screen
constexpr float half_view_angle = 0.785398185f; // pi/4 in single precision

// Fills rows bottom down to top + 1 of one column, the shade running from the previous sample's
// shade on the old clip row toward v, which it would reach on row t.
void paint_span(int column, std::int32_t t, std::int32_t v)
{
    if (edge_shade[static_cast<std::size_t>(column)] == -1) {
        edge_shade[static_cast<std::size_t>(column)] = v;
    }
    const std::int32_t edge = edge_shade[static_cast<std::size_t>(column)];
    std::int32_t bottom = clip_row[static_cast<std::size_t>(column)];
    const std::int64_t rows = bottom - t;
    const auto step =
        static_cast<std::int32_t>(((std::int64_t{v} - edge) * 65536) / (rows * 256) >> 8);
    std::int32_t a = edge;
    if (bottom > screen_rows - 1) {
        a += (bottom - (screen_rows - 1)) * step;
        bottom = screen_rows - 1;
    }
    const std::int32_t top = std::max(t, -1);
    for (std::int32_t row = bottom; row > top; --row) {
        landscape_view[static_cast<std::size_t>(row * screen_columns + column)] =
            static_cast<std::uint8_t>((a >> 16) & 0xFF);
        a += step;
    }
}

} // namespace

void fill_sky()
{
    for (int row = 0; row < sky_rows; ++row) {
        const auto value = static_cast<std::uint8_t>((sky_top_fx - row * sky_step_fx) >> 16);
        std::fill_n(landscape_view.begin() + row * screen_columns, screen_columns, value);
    }
}

namespace {

// A sample proven hidden is not shaded unless the next distance paints in its column and needs its
// shade as the start of the span. Such a sample is always one of the previous fan row's: that
// row's points, its distance, and which of its columns wait for their shade.
struct PendingShades {
    std::array<std::int32_t, screen_columns> x, y;
    std::int32_t distance;
    std::array<bool, screen_columns> pending;
};
PendingShades previous_row{};

// A map cell's shade at a point of it, 16.16, and the terms across it the renderer's differences
// are made of.
struct CellShade {
    std::int32_t shade;
    std::int32_t across; // along x
    std::int32_t cross;  // the cross term
    std::int32_t down;   // along y at the point's x
};

CellShade cell_shade(const ShadeMap& shades, std::int32_t cx, std::int32_t cy, std::int32_t fx,
                     std::int32_t fy)
{
    const std::int32_t s00 = shades[map_index(cy, cx)] * 65536;
    const std::int32_t s10 = shades[map_index(cy, cx + 1)] * 65536;
    const std::int32_t s01 = shades[map_index(cy + 1, cx)] * 65536;
    const std::int32_t s11 = shades[map_index(cy + 1, cx + 1)] * 65536;
    const std::int32_t sx = s10 - s00;
    const std::int32_t sc = (s11 - s01) - sx;
    const std::int32_t sy = wrapping_add(s01 - s00, fixed_mul(fx, sc));
    const std::int32_t s = wrapping_add(wrapping_add(fixed_mul(fy, sy), s00), fixed_mul(fx, sx));
    return {s, sx, sc, sy};
}

// The faded shade of a sample that starts a map cell's run of columns, as the renderer computes it.
std::int32_t sample_shade_at(std::int32_t x, std::int32_t y, std::int32_t distance)
{
    const CellShade cell =
        cell_shade(*shade_map, (x >> 16) & 0xFF, (y >> 16) & 0xFF, x & 0xFFFF, y & 0xFFFF);
    return (*fade_table)[map_index(cell.shade >> 16, distance)] * 65536;
}

void settle_pending_shades()
{
    for (std::size_t index = 0; index < screen_columns; ++index) {
        if (previous_row.pending[index]) {
            edge_shade[index] = sample_shade_at(previous_row.x[index], previous_row.y[index],
                                                previous_row.distance);
            previous_row.pending[index] = false;
        }
    }
}

// Whether the bounds may prove samples of this fan row hidden: every height of the map, one unit
// either way, projects without a wrap in any of the renderer's sums.
bool row_can_be_bounded(const HeightBounds* bounds, std::int32_t camera_height, std::int32_t scale)
{
    if (bounds == nullptr || !bounds->sums_exact || scale <= 0) {
        return false;
    }
    const auto fits = [](std::int64_t value) {
        return value >= std::numeric_limits<std::int32_t>::min() &&
               value <= std::numeric_limits<std::int32_t>::max();
    };
    for (const std::int64_t height :
         {std::int64_t{bounds->smallest} - 65536, std::int64_t{bounds->largest} + 65536}) {
        const std::int64_t relative = height - camera_height;
        if (!fits(relative) || !fits(((relative * scale) >> 16) + horizon_fx)) {
            return false;
        }
    }
    return true;
}

// One fan row; samples proven hidden leave their shade pending (settle_pending_shades).
void cast_fan_row(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                  std::int32_t camera_height, std::int32_t scale, std::int32_t distance)
{
    // Local references: the byte stores into the view could otherwise alias the table pointers.
    const HeightField& heights = *height_field;
    const ShadeMap& shades = *shade_map;
    const FadeTable& fades = *fade_table;
    const std::int32_t dx = wrapping_sub(x1, x0) / screen_columns;
    const std::int32_t dy = wrapping_sub(y1, y0) / screen_columns;
    // Where the columns step less than half a cell, every cell holds two of them or more.
    const HeightBounds* bounds = height_bounds;
    const bool bounded = (dx <= -32768 || dx >= 32768 || dy <= -32768 || dy >= 32768) &&
                         row_can_be_bounded(bounds, camera_height, scale);

    // First every column's point and map cell, and the columns left to sample. A sample alone in
    // its cell lies between the cell's highest corner and its lowest, one unit either way (each
    // product rounds down once): where even the highest corner projects on or below the column's
    // clip row, the sample cannot paint. Deciding that here, apart from the sampling, keeps the
    // sampling free of a branch that waits on a load and a product.
    // The cells are kept one place to the right: cell[0] and cell[81] lie beside the row.
    constexpr std::uint32_t no_cell = 0xFFFFFFFF;
    std::array<std::int32_t, screen_columns> column_x;
    std::array<std::int32_t, screen_columns> column_y;
    std::array<std::uint32_t, screen_columns + 2> cell;
    cell[0] = no_cell;
    cell[screen_columns + 1] = no_cell;
    for (std::size_t index = 0; index < screen_columns; ++index) {
        const auto offset = static_cast<std::uint32_t>(index);
        column_x[index] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x0) +
                                                    offset * static_cast<std::uint32_t>(dx));
        column_y[index] = static_cast<std::int32_t>(static_cast<std::uint32_t>(y0) +
                                                    offset * static_cast<std::uint32_t>(dy));
        cell[index + 1] =
            static_cast<std::uint32_t>(map_index(column_y[index] >> 16, column_x[index] >> 16));
    }
    std::array<bool, screen_columns> hidden{};
    std::array<std::uint8_t, screen_columns> sampled;
    std::size_t sampled_count = 0;
    if (bounded) {
        for (std::size_t index = 0; index < screen_columns; ++index) {
            const std::uint32_t here = cell[index + 1];
            const std::int64_t top_relative =
                (std::int64_t{bounds->cell_top_units[here]} - 1) * 65536 - camera_height;
            const bool top_below_clip =
                ((((top_relative * scale) >> 16) + horizon_fx) >> 19) >= clip_row[index];
            // Combined as numbers, not by && : no branch for the processor to guess.
            const int alone =
                static_cast<int>(cell[index] != here) & static_cast<int>(cell[index + 2] != here);
            hidden[index] = (alone & static_cast<int>(top_below_clip)) != 0;
            sampled[sampled_count] = static_cast<std::uint8_t>(index);
            sampled_count += hidden[index] ? 0 : 1;
        }
    } else {
        for (std::size_t index = 0; index < screen_columns; ++index) {
            sampled[index] = static_cast<std::uint8_t>(index);
        }
        sampled_count = screen_columns;
    }

    std::int32_t w = 0, dw = 0, ddw = 0; // projected row, 16.16 on the 400-line screen
    std::int32_t s = 0, ds = 0, dds = 0; // shade, 16.16
    std::array<std::int32_t, screen_columns> sample_row;   // on the 50-row view
    std::array<std::int32_t, screen_columns> sample_shade; // 16.16, after the fade
    for (std::size_t order = 0; order < sampled_count; ++order) {
        // A column that shares its cell with the one before follows it here: neither is alone.
        const std::size_t index = sampled[order];
        const std::int32_t x = column_x[index];
        const std::int32_t y = column_y[index];
        const std::int32_t cx = (x >> 16) & 0xFF;
        const std::int32_t cy = (y >> 16) & 0xFF;
        const bool same_cell = cell[index] == cell[index + 1];
        // Far away nearly every column enters another cell; the differences are needed only where
        // the next column stays in this one, so elsewhere the set-up leaves them out.
        const bool next_same_cell = cell[index + 2] == cell[index + 1];
        if (!same_cell) {
            const std::int32_t fx = x & 0xFFFF;
            const std::int32_t fy = y & 0xFFFF;
            const std::int32_t h00 = heights[map_index(cy, cx)];
            const std::int32_t h10 = heights[map_index(cy, cx + 1)];
            const std::int32_t h01 = heights[map_index(cy + 1, cx)];
            const std::int32_t h11 = heights[map_index(cy + 1, cx + 1)];
            const std::int32_t ax = wrapping_sub(h10, h00);
            const std::int32_t cr = wrapping_sub(wrapping_sub(h11, h01), ax);
            const std::int32_t top = wrapping_add(h00, fixed_mul(fx, ax));
            const std::int32_t ay = wrapping_add(wrapping_sub(h01, h00), fixed_mul(fx, cr));
            const std::int32_t relative =
                wrapping_sub(wrapping_add(fixed_mul(fy, ay), top), camera_height);
            w = wrapping_add(fixed_mul(relative, scale), horizon_fx);

            const CellShade here = cell_shade(shades, cx, cy, fx, fy);
            const std::int32_t sx = here.across;
            const std::int32_t sc = here.cross;
            const std::int32_t sy = here.down;
            s = here.shade;

            dw = ddw = ds = dds = 0;
            if (next_same_cell) {
                const std::int32_t gx = fixed_mul(dx, ax);
                const std::int32_t gc = fixed_mul(dx, cr);
                const std::int32_t slope =
                    wrapping_add(wrapping_add(fixed_mul(fy, gc), fixed_mul(dy, ay)), gx);
                dw = fixed_mul(slope, scale);
                const std::int32_t curve = fixed_mul(fixed_mul(dy, gc), scale);
                ddw = wrapping_add(curve, curve);

                const std::int32_t dx_sc = fixed_mul(dx, sc);
                ds = wrapping_add(wrapping_add(fixed_mul(fy, dx_sc), fixed_mul(dy, sy)),
                                  fixed_mul(dx, sx));
                const std::int32_t shade_curve = fixed_mul(dy, dx_sc);
                dds = wrapping_add(shade_curve, shade_curve);
            }
        }

        const std::int32_t wn = w;
        const std::int32_t sn = s;
        w = wrapping_add(w, dw);
        dw = wrapping_add(dw, ddw);
        s = wrapping_add(s, ds);
        ds = wrapping_add(ds, dds);

        sample_row[index] = wn >> 19;
        sample_shade[index] = fades[map_index(sn >> 16, distance)] * 65536;
    }
    // Painting apart from the sampling: whether a sample paints is known only at the end of its
    // chain of loads and products, and a mispredicted branch there would throw away the
    // sampling of the columns after it.
    for (std::size_t order = 0; order < sampled_count; ++order) {
        const std::size_t index = sampled[order];
        const std::int32_t t = sample_row[index];
        if (t < clip_row[index]) {
            if (previous_row.pending[index]) {
                edge_shade[index] = sample_shade_at(previous_row.x[index], previous_row.y[index],
                                                    previous_row.distance);
            }
            paint_span(static_cast<int>(index), t, sample_shade[index]);
            clip_row[index] = std::max(t, -1);
        }
        edge_shade[index] = sample_shade[index];
    }
    // Every sample is shaded by now but the hidden ones.
    previous_row.x = column_x;
    previous_row.y = column_y;
    previous_row.distance = distance;
    previous_row.pending = hidden;
}

} // namespace

void cast_view_row(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                   std::int32_t camera_height, std::int32_t scale, std::int32_t distance)
{
    cast_fan_row(x0, y0, x1, y1, camera_height, scale, distance);
    settle_pending_shades();
}

void render_landscape(std::int32_t x, std::int32_t y, std::int32_t height, float angle)
{
    clip_row.fill(screen_rows);
    edge_shade.fill(-1);
    const double left_angle = double{angle} - double{half_view_angle};
    const double right_angle = double{angle} + double{half_view_angle};
    const double left_cos = std::cos(left_angle), left_sin = std::sin(left_angle);
    const double right_cos = std::cos(right_angle), right_sin = std::sin(right_angle);
    for (std::int32_t f = 0; f < fan_end; f += (f >> 6) + 1) {
        const double r = f * 65536.0;
        const std::int32_t x0 = truncate_to_int32(x + r * left_cos);
        const std::int32_t y0 = truncate_to_int32(y + r * left_sin);
        const std::int32_t x1 = truncate_to_int32(x + r * right_cos);
        const std::int32_t y1 = truncate_to_int32(y + r * right_sin);
        cast_fan_row(x0, y0, x1, y1, height, perspective_fx / (f + 1), f);
    }
    settle_pending_shades();
}
