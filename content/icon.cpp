// content/icon.cpp: the icon is a square cut from the title page as it shows on screen, where a
// cell is 1.2 times as tall as it is wide: 35 columns by 29 rows around the sun, below the title.
// Each pixel averages 4 x 4 samples, so the cells' edges and the rounded corners come out smooth at
// every size.

#include "content/icon.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr int titles_width = 80;
constexpr int titles_height = 150;
constexpr int title_page_top = 100;
constexpr double cell_aspect = 1.2; // a cell's height over its width on screen
constexpr int crop_rows = 29;       // from just below the title to the page's last row
constexpr double crop_columns = crop_rows * cell_aspect; // square on screen: 34.8 columns
constexpr double crop_left = 40.0 - crop_columns / 2.0;  // centred on the sun
constexpr double crop_top = title_page_top + 50 - crop_rows;
constexpr int samples = 4;            // each way, per pixel
constexpr double corner_share = 0.15; // corner radius over the side

// Whether the sample at (x, y), in 0..1 of the side, lies inside the rounded square.
bool inside_rounded_square(double x, double y)
{
    const double radius = corner_share;
    const double dx = std::max({radius - x, x - (1.0 - radius), 0.0});
    const double dy = std::max({radius - y, y - (1.0 - radius), 0.0});
    return dx * dx + dy * dy <= radius * radius;
}

} // namespace

std::vector<std::uint8_t> make_icon(const Picture& titles, int size)
{
    if (size < 16 || size > 4096) {
        throw std::invalid_argument("an icon is 16 to 4096 pixels on a side");
    }
    if (titles.width != titles_width || titles.height != titles_height ||
        titles.pixels.size() != std::size_t(titles_width) * titles_height) {
        throw std::invalid_argument("the icon is drawn from the 80x150 title picture");
    }
    std::vector<std::uint8_t> rgba(std::size_t(size) * std::size_t(size) * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double sums[3] = {0.0, 0.0, 0.0};
            int covered = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const double u = (px + (sx + 0.5) / samples) / size;
                    const double v = (py + (sy + 0.5) / samples) / size;
                    if (!inside_rounded_square(u, v)) {
                        continue;
                    }
                    const int column = std::clamp(int(crop_left + u * crop_columns), 0, 79);
                    const int row = std::clamp(int(crop_top + v * crop_rows), 0, titles_height - 1);
                    const std::uint8_t index =
                        titles.pixels[std::size_t(row) * titles_width + std::size_t(column)];
                    for (int channel = 0; channel < 3; ++channel) {
                        sums[channel] +=
                            titles.palette[std::size_t(index) * 3 + std::size_t(channel)];
                    }
                    ++covered;
                }
            }
            std::uint8_t* pixel =
                &rgba[(std::size_t(py) * std::size_t(size) + std::size_t(px)) * 4];
            for (int channel = 0; channel < 3; ++channel) {
                // Colour as the covered samples' mean, so a part-covered edge keeps its colour.
                pixel[channel] =
                    covered == 0 ? 0 : std::uint8_t(std::lround(sums[channel] / covered));
            }
            pixel[3] = std::uint8_t(std::lround(255.0 * covered / (samples * samples)));
        }
    }
    return rgba;
}
