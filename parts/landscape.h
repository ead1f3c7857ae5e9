#pragma once
// parts/landscape.h: the landscape's shared tables and the functions the flight, the renderer and
// the content generator share. The map is a torus: every index wraps modulo 256.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "display/text_screen.h"
#include "main/wrapping.h"

// Indexed (row << 8) | column, (shade << 8) | distance step for the FadeTable.
using HeightField = std::array<std::int32_t, 65536>; // 16.16, smaller is higher
using ShadeMap = std::array<std::uint8_t, 65536>;    // brightness 4..192 after preparation
using FadeTable = std::array<std::uint8_t, 65536>;   // brightness by shade and distance

// The index of map cell (row, column), both taken modulo 256.
constexpr std::size_t map_index(std::int32_t row, std::int32_t column)
{
    return (static_cast<std::size_t>(row & 0xFF) << 8) | static_cast<std::size_t>(column & 0xFF);
}

// The 16.16 product: the signed 64-bit product shifted right arithmetically by 16, low 32 bits.
// Inline: the renderer's cell set-up runs nineteen of them per map cell.
constexpr std::int32_t fixed_mul(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>((std::int64_t{a} * b) >> 16);
}

// ---- terrain (parts/prepare_terrain.cpp; the computation in parts/landscape_geometry.cpp) ----

// What the renderer may assume of a HeightField to skip the columns it proves hidden: per map cell
// the height of its highest corner in whole units (its smallest height >> 16), and the range of
// all heights, with whether it stays within +-2^28, where none of the renderer's sums wraps.
struct HeightBounds {
    std::array<std::int16_t, 65536> cell_top_units;
    std::int32_t smallest;
    std::int32_t largest;
    bool sums_exact;
};

// The tables the flight allocates in its terrain block and frees when it ends; null outside it.
// height_bounds is optional: without it the renderer samples every column in full.
extern HeightField* height_field;
extern ShadeMap* shade_map;
extern FadeTable* fade_table;
extern HeightBounds* height_bounds;
// The highest ground of the map before smoothing (the smallest height), where shadow rays stop.
extern std::int32_t peak_height;
// Read from taivas.pcx; never sent to the colour registers.
extern Palette landscape_palette;

// Conversion, smoothing, slope lighting, cast shadows, blur and floor over a raw 256x256 height
// map, with no file access: what prepare_terrain does once it has the bytes. Returns peak_height.
std::int32_t prepare_terrain_tables(std::span<const std::uint8_t, 65536> raw, HeightField& heights,
                                    ShadeMap& shades);

// The steps of prepare_terrain_tables, in order. The smoothing and the blur work in place in
// row-major order, so the neighbours above and to the left contribute this pass's values.
std::int32_t convert_heights(std::span<const std::uint8_t, 65536> raw, HeightField& heights);
void smooth_heights(HeightField& heights);
void light_slopes(const HeightField& heights, ShadeMap& shades);
void cast_shadows(const HeightField& heights, ShadeMap& shades, std::int32_t peak);
void blur_shades(ShadeMap& shades);

// The bounds of `heights`, for the renderer (parts/landscape_geometry.cpp).
void bound_heights(const HeightField& heights, HeightBounds& bounds);

// The bilinear ground height under a 16.16 map point, as the camera's terrain following reads it.
std::int32_t ground_height(const HeightField& heights, std::int32_t x, std::int32_t y);

// Reads mappi.raw (bytes it cannot read count as 0) and taivas.pcx and fills *height_field,
// *shade_map, peak_height and landscape_palette.
void prepare_terrain();
// Fills *fade_table: (255 - 2 x distance) x shade / 255, never below 0.
void build_fade_table();

// ---- renderer (parts/landscape_render.cpp) ----

// The one view the renderer draws into; it survives the part and is never cleared.
extern IntensityMap landscape_view;
// Per screen column, within one frame: the row above the rows painted so far (50: none, -1: all),
// and the shade of the sample taken at the previous distance (16.16, -1 before the first).
extern std::array<std::int32_t, screen_columns> clip_row;
extern std::array<std::int32_t, screen_columns> edge_shade;

// Rows 0 to 37 of landscape_view: the sky gradient.
void fill_sky();
// One frame of terrain over the sky for a camera at 16.16 map point (x, y) and 16.16 height,
// looking along angle (radians): 107 fan rows, nearest first.
void render_landscape(std::int32_t x, std::int32_t y, std::int32_t height, float angle);
// One fan row from (x0, y0) to (x1, y1), 80 samples, painting what nearer rows left uncovered.
void cast_view_row(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                   std::int32_t camera_height, std::int32_t scale, std::int32_t distance);

// A float or double turned into a signed 32-bit integer by truncation toward zero; a value outside
// the range or not a number gives -2147483648, as the PC's processor did.
constexpr std::int32_t truncate_to_int32(double value)
{
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// ---- flight (parts/landscape.cpp) ----

// One record of path.vxl, and the camera pose in the same units: x and y in 16.16 map units
// (65536.0 per cell), height in the units of the HeightField, angle in radians.
struct PathRecord {
    float x, y, height, angle;
};
using CameraPose = PathRecord;

inline constexpr std::int32_t path_capacity = 8192;
inline constexpr std::int32_t camera_clearance_fx = 3276800; // 50.0 height units above the ground

extern std::array<PathRecord, path_capacity> path_records; // survives the part, all 0 at start
extern std::int32_t path_count;   // records read from path.vxl, 0..path_capacity
extern std::int32_t path_segment; // first of the four records of the segment being flown
extern float path_t;              // spline parameter within the segment
extern std::int32_t path_active;  // 1 while the camera flies the path, 0 once it has ended
extern float flight_speed;        // increase of path_t per step
extern CameraPose camera;

// Index = intensity / 8: ground from black through red and brown to light grey, then the sky.
extern const ShadeRamp<32> landscape_ramp;

// Reads path.vxl's count and records into path_count and path_records; a file that cannot be
// opened reads nothing, a count beyond the table reads path_capacity records, a negative one none.
void read_path(const char* file_name);
// The path, the camera, the terrain's tables and the view as before the first flight
// (reset_parts): a short path.vxl keeps what the table held, so the table must start clean.
void reset_landscape();

// The uniform cubic B-spline through four records at parameter t (parts/landscape_geometry.cpp).
CameraPose evaluate_spline(std::span<const PathRecord, 4> records, float t);

// One flight step after the Esc test and the music poll: terrain following, the speed keys, then
// the path. False when the path has just ended, so the frame runs no further steps.
bool fly_step(bool minus_held, bool plus_held);
