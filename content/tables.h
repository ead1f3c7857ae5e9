#pragma once
// content/tables.h: the demo's raw data files, computed: the tunnel's two lookup tables, the
// landscape's height map and the camera path over it. Only IEEE basic arithmetic, square roots and
// our own series and hash go into them, never the C library's trigonometry, so the bytes are the
// same on every machine.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// tunnel02.raw: the column table, then the row table, 65535 bytes each. The entry for view position
// (x, y) of the 320x200 view is byte y * 320 + x of a table; bytes 64000..65534 are 0.
inline constexpr std::size_t tunnel_view_width = 320;
inline constexpr std::size_t tunnel_view_height = 200;
inline constexpr std::size_t tunnel_table_bytes = 65535;
// The tube's axis lies between view positions 159 and 160, and 99 and 100, so no position sits on
// it and every variant's window is centred on it.
inline constexpr double tunnel_axis_x = 159.5;
inline constexpr double tunnel_axis_y = 99.5;
std::vector<std::uint8_t> make_tunnel_tables();

// mappi.raw: 256 rows of 256 heights (0 lowest, 255 highest), tileable in both directions, with a
// winding valley that the camera path follows.
inline constexpr std::size_t map_size = 256;
std::vector<std::uint8_t> make_height_map();

// path.vxl for `height_map`: an int32 count, then records of four little-endian floats (x, y,
// height, angle). The camera keeps at least path_ground_margin_fx above the ground under it
// (the bilinear ground of the prepared, smoothed height field) wherever the spline takes it.
inline constexpr std::int32_t path_ground_margin_fx = 40 * 65536; // 40 height units, 16.16
inline constexpr std::int32_t path_record_count = 183;   // 180 segments, ~72 s at the start
inline constexpr double path_record_spacing_cells = 3.0; // 25 steps per segment: 8.4 cells/s
std::vector<std::uint8_t> make_camera_path(std::span<const std::uint8_t, 65536> height_map);
