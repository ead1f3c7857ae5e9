#pragma once
// frontends/capture/capture_picture.h: the capture's pictures: the scan-out scaled by nearest dots
// into the output size, the 4:3 picture centred, black bars around it (machine/picture.h's
// nearest_dots and letterbox, as the window's). Plain functions over the tables, so any number of
// threads draw at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/picture.h"
#include "machine/vga.h"

struct CaptureScaling {
    int width = 0; // the output's
    int height = 0;
    int source_width = 720;          // the scan-out's: 80 cells of 8 or 9 dots
    std::vector<int> column_source;  // the scan-out column of each output column, -1 in a bar
    std::vector<int> row_source;     // the scan-out line of each output line, -1 in a bar
    std::vector<int> gather_columns; // column_source with the bars at source_width
    int column_repeat = 0;           // no bars left and right, each column shown this often; else 0
};

// Fills the tables for c.width x c.height from c.source_width; `even` keeps the picture's edges
// on even dots (for 4:2:0, whose colour covers 2x2 dots).
void build_scaling(CaptureScaling& c, bool even);

using ScannedDots = std::span<const std::uint8_t, scanout_max_width * scanout_height>;

// 0xFFRRGGBB dots, `stride` words a line.
void draw_rgb(const CaptureScaling& c, const VgaSnapshot& snapshot, ScannedDots scanned,
              std::uint32_t* out, std::ptrdiff_t stride);

// BT.709 limited range, planes Y, Cb and Cr, the colour planes half as wide and high.
struct YuvPlanes {
    std::array<std::uint8_t*, 3> data{};
    std::array<std::ptrdiff_t, 3> stride{}; // bytes a line
};
void draw_yuv(const CaptureScaling& c, const VgaSnapshot& snapshot, ScannedDots scanned,
              const YuvPlanes& frame);
