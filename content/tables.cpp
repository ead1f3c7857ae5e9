// content/tables.cpp: the tunnel's lookup tables, the landscape's height map and the camera path,
// all computed. The map is carved along the same closed line that the camera flies, so the flight
// runs down a winding valley between ridges; the camera's heights come from the demo's own terrain
// preparation, so they clear the ground that the flight really sees, after smoothing.

#include "content/tables.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "content/noise.h"
#include "parts/landscape.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// ---- portable trigonometry ----
// Series in basic arithmetic: the same result on every IEEE machine, unlike the C library's.

// |r| <= pi/4.
double sin_series(double r)
{
    const double r2 = r * r;
    double term = r;
    double sum = r;
    for (int n = 1; n < 12; ++n) {
        term *= -r2 / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

double cos_series(double r)
{
    const double r2 = r * r;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 12; ++n) {
        term *= -r2 / double((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// For the few turns the flight line needs; the reduction loses nothing that matters below 1e4.
double portable_sin(double x)
{
    const double quarter_turns = std::nearbyint(x / (pi / 2));
    const double r = x - quarter_turns * (pi / 2);
    switch (static_cast<std::int64_t>(quarter_turns) & 3) {
    case 0:
        return sin_series(r);
    case 1:
        return cos_series(r);
    case 2:
        return -sin_series(r);
    default:
        return -cos_series(r);
    }
}

// |z| <= tan(pi/8), where the series converges fast.
double atan_series(double z)
{
    const double z2 = z * z;
    double power = z;
    double sum = z;
    for (int n = 1; n < 24; ++n) {
        power *= -z2;
        sum += power / double(2 * n + 1);
    }
    return sum;
}

double portable_atan2(double y, double x)
{
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    if (ax == 0.0 && ay == 0.0) {
        return 0.0;
    }
    const double a = std::min(ax, ay) / std::max(ax, ay); // 0..1
    double angle =
        a > 0.41421356237309503 ? pi / 4 + atan_series((a - 1.0) / (a + 1.0)) : atan_series(a);
    if (ay > ax) {
        angle = pi / 2 - angle;
    }
    if (x < 0.0) {
        angle = pi - angle;
    }
    return y < 0.0 ? -angle : angle;
}

// ---- tunnel ----

// Text cells are 1.2 times as tall as wide on a 4:3 screen, so a round tube needs the rows
// stretched by that much.
constexpr double cell_aspect = 1.2;
// Depth = depth_scale / radius: one texture height (256 rows) between radius 8 and 4, about five
// at 1:1 between the window's edge and its centre.
constexpr double depth_scale = 2048.0;
// The far end: nearer the axis every ring would be thinner than a cell and only shimmer.
constexpr double far_end_radius = 3.0;

// ---- height map ----

struct MapPoint {
    double x, y; // map cells; the map repeats every 256
};

// The line the camera flies and the valley follows: a closed loop on the torus (x goes round
// twice and y once as s runs from 0 to 1), gently winding so the view swings but never doubles
// back. The two passes of the loop lie about 128 rows apart.
MapPoint flight_line(double s)
{
    const double turn = 2.0 * pi * s;
    return {40.0 + 512.0 * s + 10.0 * portable_sin(2.0 * turn + 0.4),
            100.0 + 256.0 * s + 20.0 * portable_sin(3.0 * turn + 0.7) +
                3.0 * portable_sin(8.0 * turn + 2.0)};
}

// A value 0..1 per lattice point; the lattice repeats every `period` points, so the noise tiles.
double lattice_value(int ix, int iy, int period, std::uint32_t seed)
{
    const auto wrapped_x = static_cast<std::uint32_t>(((ix % period) + period) % period);
    const auto wrapped_y = static_cast<std::uint32_t>(((iy % period) + period) % period);
    return point_hash(wrapped_x, wrapped_y, seed);
}

double fade_curve(double t)
{
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

// Smooth value noise 0..1 at map point (x, y) with lattice points every `cell_size` map cells
// (a divisor of 256).
double value_noise(double x, double y, int cell_size, std::uint32_t seed)
{
    const int period = 256 / cell_size;
    const double lx = x / cell_size;
    const double ly = y / cell_size;
    const double fx = std::floor(lx);
    const double fy = std::floor(ly);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const double tx = fade_curve(lx - fx);
    const double ty = fade_curve(ly - fy);
    const double top =
        lattice_value(ix, iy, period, seed) +
        (lattice_value(ix + 1, iy, period, seed) - lattice_value(ix, iy, period, seed)) * tx;
    const double bottom =
        lattice_value(ix, iy + 1, period, seed) +
        (lattice_value(ix + 1, iy + 1, period, seed) - lattice_value(ix, iy + 1, period, seed)) *
            tx;
    return top + (bottom - top) * ty;
}

// Rolling hills: octaves from 64 cells down to 4, each half as strong.
double hills(double x, double y)
{
    double sum = 0.0;
    double amplitude = 1.0;
    double total = 0.0;
    for (int cell_size = 64; cell_size >= 4; cell_size /= 2) {
        sum += amplitude * value_noise(x, y, cell_size, std::uint32_t(cell_size));
        total += amplitude;
        amplitude *= 0.5;
    }
    return sum / total;
}

// Sharp crests where the noise crosses its middle value.
double ridges(double x, double y)
{
    double sum = 0.0;
    double amplitude = 1.0;
    double total = 0.0;
    for (int cell_size = 64; cell_size >= 8; cell_size /= 2) {
        const double crest =
            1.0 -
            std::fabs(2.0 * value_noise(x, y, cell_size, 1000u + std::uint32_t(cell_size)) - 1.0);
        sum += amplitude * crest * crest;
        total += amplitude;
        amplitude *= 0.5;
    }
    return sum / total;
}

double smoothstep(double edge0, double edge1, double value)
{
    const double t = std::clamp((value - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The offset from b to a on a circle of 256, in -128..128.
double torus_offset(double a, double b)
{
    const double d = a - b;
    return d - 256.0 * std::floor(d / 256.0 + 0.5);
}

constexpr double valley_floor_radius = 4.0; // cells either side of the line kept low
constexpr double valley_wall_radius = 32.0; // where the walls reach the land around
constexpr int line_samples = 1024;

// Distance from every map cell to the flight line, on the torus, up to valley_wall_radius.
std::vector<double> distances_to_line()
{
    std::vector<double> distance(map_size * map_size, valley_wall_radius);
    const int reach = static_cast<int>(valley_wall_radius) + 1;
    for (int sample = 0; sample < line_samples; ++sample) {
        const MapPoint point = flight_line(double(sample) / line_samples);
        const int centre_x = static_cast<int>(std::floor(point.x));
        const int centre_y = static_cast<int>(std::floor(point.y));
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                const int cell_x = ((centre_x + dx) % 256 + 256) % 256;
                const int cell_y = ((centre_y + dy) % 256 + 256) % 256;
                const double ox = torus_offset(cell_x, point.x);
                const double oy = torus_offset(cell_y, point.y);
                double& d = distance[std::size_t(cell_y) * map_size + std::size_t(cell_x)];
                d = std::min(d, std::sqrt(ox * ox + oy * oy));
            }
        }
    }
    return distance;
}

// ---- camera path ----

constexpr int line_polyline_steps = 8192;     // per loop of the line, for measuring its length
constexpr double path_clearance_units = 46.0; // aimed for; the margin guaranteed is 40
constexpr int ground_samples_per_segment = 64;
constexpr double lookaround_cells = 2.0; // the ground beside and ahead counts as under the camera
constexpr int height_window_behind = 4;  // segments whose ground a record's height must clear
constexpr int height_window_ahead = 3;

// Points spaced `spacing` cells apart along the flight line, starting at s = 0.
std::vector<MapPoint> points_along_line(std::size_t count, double spacing)
{
    std::vector<MapPoint> points;
    points.reserve(count);
    MapPoint previous = flight_line(0.0);
    points.push_back(previous);
    double travelled = 0.0;
    double next_at = spacing;
    for (int step = 1; points.size() < count; ++step) {
        const MapPoint current = flight_line(double(step) / line_polyline_steps);
        const double length = std::sqrt((current.x - previous.x) * (current.x - previous.x) +
                                        (current.y - previous.y) * (current.y - previous.y));
        while (points.size() < count && travelled + length >= next_at) {
            const double along = (next_at - travelled) / length;
            points.push_back({previous.x + (current.x - previous.x) * along,
                              previous.y + (current.y - previous.y) * along});
            next_at += spacing;
        }
        travelled += length;
        previous = current;
    }
    return points;
}

std::int32_t to_fixed(double cells)
{
    return truncate_to_int32(cells * 65536.0);
}

// The highest ground (smallest height) under and around the spline of one segment.
std::int32_t highest_ground(const HeightField& heights, std::span<const PathRecord, 4> records)
{
    std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    const std::int32_t around = to_fixed(lookaround_cells);
    constexpr std::array<std::array<int, 2>, 9> offsets{
        {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
    for (int j = 0; j <= ground_samples_per_segment; ++j) {
        const CameraPose pose = evaluate_spline(records, float(j) / ground_samples_per_segment);
        const std::int32_t x = truncate_to_int32(pose.x);
        const std::int32_t y = truncate_to_int32(pose.y);
        for (const auto& offset : offsets) {
            highest = std::min(
                highest, ground_height(heights, x + offset[0] * around, y + offset[1] * around));
        }
    }
    return highest;
}

void put_word(std::vector<std::uint8_t>& out, std::uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(std::uint8_t(word >> shift));
    }
}

} // namespace

std::vector<std::uint8_t> make_tunnel_tables()
{
    std::vector<std::uint8_t> tables(2 * tunnel_table_bytes, 0);
    const std::span<std::uint8_t> columns(tables.data(), tunnel_table_bytes);
    const std::span<std::uint8_t> rows(tables.data() + tunnel_table_bytes, tunnel_table_bytes);
    for (std::size_t y = 0; y < tunnel_view_height; ++y) {
        for (std::size_t x = 0; x < tunnel_view_width; ++x) {
            const double dx = double(x) - tunnel_axis_x;
            const double dy = (double(y) - tunnel_axis_y) * cell_aspect;
            // A whole turn is 256 columns, so the column wraps from 255 to 0 exactly where the
            // angle wraps and the tileable texture closes round the tube.
            const double turns = portable_atan2(dy, dx) / (2.0 * pi);
            const int column = static_cast<int>(std::floor(turns * 256.0));
            const double radius = std::max(std::sqrt(dx * dx + dy * dy), far_end_radius);
            const int row = static_cast<int>(std::floor(depth_scale / radius));
            columns[y * tunnel_view_width + x] = std::uint8_t(column & 0xFF);
            rows[y * tunnel_view_width + x] = std::uint8_t(row & 0xFF);
        }
    }
    return tables;
}

std::vector<std::uint8_t> make_height_map()
{
    const std::vector<double> distance = distances_to_line();
    std::vector<double> height(map_size * map_size);
    for (std::size_t y = 0; y < map_size; ++y) {
        for (std::size_t x = 0; x < map_size; ++x) {
            const double px = double(x);
            const double py = double(y);
            // Mountain ranges where a broad noise is high, rolling hills elsewhere.
            const double range = smoothstep(0.3, 0.7, value_noise(px, py, 128, 77u));
            const double land = 0.45 * hills(px, py) + 0.55 * range * ridges(px, py);
            const double wall =
                smoothstep(valley_floor_radius, valley_wall_radius, distance[y * map_size + x]);
            height[y * map_size + x] = land * (0.2 + 0.8 * wall);
        }
    }
    // Stretched to the full range, so the highest peak is 255 and the deepest valley 0.
    const auto [low, high] = std::minmax_element(height.begin(), height.end());
    const double lowest = *low;
    const double span = *high - *low;
    std::vector<std::uint8_t> map(map_size * map_size);
    for (std::size_t i = 0; i < map.size(); ++i) {
        map[i] = std::uint8_t(std::floor((height[i] - lowest) / span * 255.0 + 0.5));
    }
    return map;
}

std::vector<std::uint8_t> make_camera_path(std::span<const std::uint8_t, 65536> height_map)
{
    auto heights = std::make_unique<HeightField>();
    auto shades = std::make_unique<ShadeMap>();
    prepare_terrain_tables(height_map, *heights, *shades);

    // One point more on either side, for the direction of flight at the first and the last.
    const auto count = static_cast<std::size_t>(path_record_count);
    const std::vector<MapPoint> points = points_along_line(count + 2, path_record_spacing_cells);
    std::vector<PathRecord> records(count);
    double previous_angle = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const MapPoint& here = points[i + 1];
        const double heading =
            portable_atan2(points[i + 2].y - points[i].y, points[i + 2].x - points[i].x);
        // Unwrapped: the spline blends neighbouring angles, and a jump by a whole turn would
        // spin the camera.
        const double angle =
            i == 0 ? heading
                   : previous_angle + (heading - previous_angle) -
                         2.0 * pi * std::floor((heading - previous_angle) / (2.0 * pi) + 0.5);
        previous_angle = angle;
        records[i] = {float(here.x * 65536.0), float(here.y * 65536.0), 0.0f, float(angle)};
    }

    // The camera's height on a segment blends the heights of its four records with weights that
    // are never negative and sum to one, so it is never lower than the lowest of them: each record
    // clears the highest ground of every segment that it shapes, and of a few more for a calm
    // climb.
    const std::size_t segments = count - 3;
    std::vector<std::int32_t> segment_ground(segments);
    for (std::size_t k = 0; k < segments; ++k) {
        segment_ground[k] =
            highest_ground(*heights, std::span<const PathRecord, 4>(&records[k], 4));
    }
    const std::int32_t clearance = to_fixed(path_clearance_units);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t first = i >= height_window_behind ? i - height_window_behind : 0;
        const std::size_t last = std::min(i + height_window_ahead, segments - 1);
        const std::int32_t ground =
            *std::min_element(segment_ground.begin() + std::ptrdiff_t(first),
                              segment_ground.begin() + std::ptrdiff_t(last) + 1);
        records[i].height = float(std::int64_t{ground} - clearance);
    }

    // The guarantee, checked densely along every segment: a change to the map or the line that
    // breaks it stops the build instead of shipping a flight through a hill.
    for (std::size_t k = 0; k < segments; ++k) {
        const std::span<const PathRecord, 4> four(&records[k], 4);
        for (int j = 0; j <= 4 * ground_samples_per_segment; ++j) {
            const CameraPose pose =
                evaluate_spline(four, float(j) / (4 * ground_samples_per_segment));
            const std::int32_t ground =
                ground_height(*heights, truncate_to_int32(pose.x), truncate_to_int32(pose.y));
            if (std::int64_t{ground} - truncate_to_int32(pose.height) < path_ground_margin_fx) {
                throw std::runtime_error(
                    "the camera path comes closer to the ground than its margin");
            }
        }
    }

    std::vector<std::uint8_t> file;
    file.reserve(4 + count * 16);
    put_word(file, std::uint32_t(path_record_count));
    for (const PathRecord& record : records) {
        for (const float value : {record.x, record.y, record.height, record.angle}) {
            put_word(file, std::bit_cast<std::uint32_t>(value));
        }
    }
    return file;
}
