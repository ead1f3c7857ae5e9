// parts/landscape_render.cpp: one landscape frame, a height-field ray caster that works front to
// back over a fan of 107 rows. Within a map cell the projected row and the shade advance by
// forward differences, which leave out the cross term: the picture depends on that, keep it.

#include <algorithm>
#include <cmath>
#include <cstdint>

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

void cast_view_row(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                   std::int32_t camera_height, std::int32_t scale, std::int32_t distance)
{
    // Local references: the byte stores into the view could otherwise alias the table pointers.
    const HeightField& heights = *height_field;
    const ShadeMap& shades = *shade_map;
    const FadeTable& fades = *fade_table;

    const std::int32_t dx = wrapping_sub(x1, x0) / screen_columns;
    const std::int32_t dy = wrapping_sub(y1, y0) / screen_columns;
    std::int32_t x = x0;
    std::int32_t y = y0;
    std::int32_t w = 0, dw = 0, ddw = 0; // projected row, 16.16 on the 400-line screen
    std::int32_t s = 0, ds = 0, dds = 0; // shade, 16.16
    bool same_cell = false;              // as the previous column's sample
    for (int column = 0; column < screen_columns; ++column) {
        const std::int32_t cx = (x >> 16) & 0xFF;
        const std::int32_t cy = (y >> 16) & 0xFF;
        const std::int32_t next_x = wrapping_add(x, dx);
        const std::int32_t next_y = wrapping_add(y, dy);
        // Far away nearly every column enters another cell; the differences are needed only where
        // the next column stays in this one, so elsewhere the set-up leaves them out.
        const bool next_same_cell = column + 1 < screen_columns && ((next_x >> 16) & 0xFF) == cx &&
                                    ((next_y >> 16) & 0xFF) == cy;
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

            const std::int32_t s00 = shades[map_index(cy, cx)] * 65536;
            const std::int32_t s10 = shades[map_index(cy, cx + 1)] * 65536;
            const std::int32_t s01 = shades[map_index(cy + 1, cx)] * 65536;
            const std::int32_t s11 = shades[map_index(cy + 1, cx + 1)] * 65536;
            const std::int32_t sx = s10 - s00;
            const std::int32_t sc = (s11 - s01) - sx;
            const std::int32_t sy = wrapping_add(s01 - s00, fixed_mul(fx, sc));
            s = wrapping_add(wrapping_add(fixed_mul(fy, sy), s00), fixed_mul(fx, sx));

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
        same_cell = next_same_cell;

        const std::int32_t wn = w;
        const std::int32_t sn = s;
        w = wrapping_add(w, dw);
        dw = wrapping_add(dw, ddw);
        s = wrapping_add(s, ds);
        ds = wrapping_add(ds, dds);

        const std::int32_t v = fades[map_index(sn >> 16, distance)] * 65536;
        const std::int32_t t = wn >> 19;
        const auto index = static_cast<std::size_t>(column);
        if (t < clip_row[index]) {
            paint_span(column, t, v);
            clip_row[index] = std::max(t, -1);
        }
        edge_shade[index] = v;
        x = next_x;
        y = next_y;
    }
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
        cast_view_row(x0, y0, x1, y1, height, perspective_fx / (f + 1), f);
    }
}
