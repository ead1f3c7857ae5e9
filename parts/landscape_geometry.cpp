// parts/landscape_geometry.cpp: the landscape's computations that need neither files nor the
// machine, so the content generator shares them: the terrain tables from a raw height map (heights,
// a shade map lit from the side of increasing rows), the ground under a point, the camera's spline.
// The smoothing and the blur work in place, so their results depend on the visiting order.

#include <algorithm>
#include <array>
#include <cstdint>

#include "parts/landscape.h"

namespace {

constexpr int smoothing_passes = 3;
constexpr int blur_passes = 5;
constexpr int shadow_step = 48;   // of 256 per row: a ray's advance along its column per sample
constexpr int shadow_darken = 64; // taken off a shade in the shadow of higher ground

} // namespace

// peak_height of the conversion: the smallest height, starting above any converted value.
std::int32_t convert_heights(std::span<const std::uint8_t, 65536> raw, HeightField& heights)
{
    std::int32_t peak = 60000;
    for (std::size_t index = 0; index < heights.size(); ++index) {
        // Exact in floating point: -131072 x byte.
        heights[index] = static_cast<std::int32_t>(-2.0 * raw[index] * 65536.0);
        peak = std::min(peak, heights[index]);
    }
    return peak;
}

void smooth_heights(HeightField& heights)
{
    for (std::int32_t y = 0; y < 256; ++y) {
        for (std::int32_t x = 0; x < 256; ++x) {
            std::int32_t sum = heights[map_index(y + 1, x)];
            sum = wrapping_add(sum, heights[map_index(y, x + 1)]);
            sum = wrapping_add(sum, heights[map_index(y - 1, x)]);
            sum = wrapping_add(sum, heights[map_index(y, x - 1)]);
            heights[map_index(y, x)] = sum >> 2;
        }
    }
}

void light_slopes(const HeightField& heights, ShadeMap& shades)
{
    for (std::int32_t y = 0; y < 256; ++y) {
        for (std::int32_t x = 0; x < 256; ++x) {
            const std::int32_t d =
                wrapping_sub(heights[map_index(y + 1, x)], heights[map_index(y, x)]);
            const std::int32_t v = (d >> 16) * 12 + 128;
            shades[map_index(y, x)] = static_cast<std::uint8_t>(std::clamp(v, 0, 192));
        }
    }
}

// A ray from each cell toward increasing rows, rising one height unit per sample, until it meets
// higher ground or the peak's level.
void cast_shadows(const HeightField& heights, ShadeMap& shades, std::int32_t peak)
{
    const std::int32_t stop_level = peak >> 16;
    for (std::int32_t y = 0; y < 256; ++y) {
        for (std::int32_t x = 0; x < 256; ++x) {
            std::int32_t level = heights[map_index(y, x)] >> 16;
            std::int32_t position = y * 256 + shadow_step;
            while (level > stop_level) {
                const std::int32_t sample = heights[map_index(position / 256, x)] >> 16;
                if (sample < level) {
                    std::uint8_t& shade = shades[map_index(y, x)];
                    shade = shade < shadow_darken
                                ? 0
                                : static_cast<std::uint8_t>(shade - shadow_darken);
                    break;
                }
                position += shadow_step;
                --level;
            }
        }
    }
}

void blur_shades(ShadeMap& shades)
{
    for (std::int32_t y = 0; y < 256; ++y) {
        for (std::int32_t x = 0; x < 256; ++x) {
            const int sum = shades[map_index(y + 1, x)] + 4 * shades[map_index(y, x)] +
                            shades[map_index(y, x + 1)] + shades[map_index(y - 1, x)] +
                            shades[map_index(y, x - 1)];
            shades[map_index(y, x)] = static_cast<std::uint8_t>(sum >> 3);
        }
    }
}

std::int32_t prepare_terrain_tables(std::span<const std::uint8_t, 65536> raw, HeightField& heights,
                                    ShadeMap& shades)
{
    const std::int32_t peak = convert_heights(raw, heights);
    for (int pass = 0; pass < smoothing_passes; ++pass) {
        smooth_heights(heights);
    }
    light_slopes(heights, shades);
    cast_shadows(heights, shades, peak);
    for (int pass = 0; pass < blur_passes; ++pass) {
        blur_shades(shades);
    }
    for (std::uint8_t& shade : shades) {
        shade = std::max<std::uint8_t>(shade, 4);
    }
    return peak;
}

void bound_heights(const HeightField& heights, HeightBounds& bounds)
{
    constexpr std::int32_t exact_limit = 1 << 28;
    bounds.smallest = heights[0];
    bounds.largest = heights[0];
    for (std::int32_t y = 0; y < 256; ++y) {
        for (std::int32_t x = 0; x < 256; ++x) {
            const std::int32_t top =
                std::min(std::min(heights[map_index(y, x)], heights[map_index(y, x + 1)]),
                         std::min(heights[map_index(y + 1, x)], heights[map_index(y + 1, x + 1)]));
            bounds.cell_top_units[map_index(y, x)] = static_cast<std::int16_t>(top >> 16);
            bounds.smallest = std::min(bounds.smallest, heights[map_index(y, x)]);
            bounds.largest = std::max(bounds.largest, heights[map_index(y, x)]);
        }
    }
    bounds.sums_exact = bounds.smallest > -exact_limit && bounds.largest < exact_limit;
}

std::int32_t ground_height(const HeightField& heights, std::int32_t x, std::int32_t y)
{
    const std::int32_t cx = x >> 16;
    const std::int32_t cy = y >> 16;
    const std::int32_t fx = x & 0xFFFF;
    const std::int32_t fy = y & 0xFFFF;
    const std::int32_t h00 = heights[map_index(cy, cx)];
    const std::int32_t h10 = heights[map_index(cy, cx + 1)];
    const std::int32_t h01 = heights[map_index(cy + 1, cx)];
    const std::int32_t h11 = heights[map_index(cy + 1, cx + 1)];
    const std::int32_t a = wrapping_add(h00, fixed_mul(fx, wrapping_sub(h10, h00)));
    const std::int32_t b = wrapping_add(h01, fixed_mul(fx, wrapping_sub(h11, h01)));
    return wrapping_add(a, fixed_mul(fy, wrapping_sub(b, a)));
}

CameraPose evaluate_spline(std::span<const PathRecord, 4> records, float t)
{
    const double td = t;
    const double t2 = static_cast<float>(td * td);
    const double t3 = static_cast<float>(td * td * td);
    const std::array<double, 4> weights{
        static_cast<float>((1.0 - 3.0 * td + 3.0 * t2 - t3) / 6.0),
        static_cast<float>((4.0 - 6.0 * t2 + 3.0 * t3) / 6.0),
        static_cast<float>((1.0 + 3.0 * td + 3.0 * t2 - 3.0 * t3) / 6.0),
        static_cast<float>(t3 / 6.0),
    };
    const auto blend = [&](float PathRecord::*value) {
        double sum = 0.0;
        for (std::size_t k = 0; k < 4; ++k) {
            sum += weights[k] * double{records[k].*value};
        }
        return static_cast<float>(sum);
    };
    return {blend(&PathRecord::x), blend(&PathRecord::y), blend(&PathRecord::height),
            blend(&PathRecord::angle)};
}
