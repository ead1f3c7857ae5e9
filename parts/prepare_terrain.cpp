// parts/prepare_terrain.cpp: the landscape's tables, built once when the flight starts: heights and
// shades from the raw map (the computation is parts/landscape_geometry.cpp's), the sky palette,
// and the shade-by-distance fade.

#include <algorithm>
#include <cstdint>
#include <span>

#include "display/data_files.h"
#include "main/buffers.h"
#include "parts/landscape.h"

HeightField* height_field = nullptr;
ShadeMap* shade_map = nullptr;
FadeTable* fade_table = nullptr;
HeightBounds* height_bounds = nullptr;
std::int32_t peak_height = 0;
Palette landscape_palette{};

void prepare_terrain()
{
    // Zeroed, so a missing or short mappi.raw gives the same low ground on every run.
    auto raw = allocate_bytes(65536, "the height map");
    const int handle = open_data_file("mappi.raw");
    if (handle >= 0) {
        std::size_t filled = 0;
        while (filled < 65536) {
            const std::int64_t got = read_data_file(handle, raw.get() + filled, 65536 - filled);
            if (got <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        close_data_file(handle);
    }
    load_pcx_palette("taivas.pcx", landscape_palette);
    peak_height = prepare_terrain_tables(std::span<const std::uint8_t, 65536>(raw.get(), 65536),
                                         *height_field, *shade_map);
}

void build_fade_table()
{
    for (int shade = 0; shade < 256; ++shade) {
        for (int distance = 0; distance < 256; ++distance) {
            const int value = (255 - 2 * distance) * shade / 255;
            (*fade_table)[map_index(shade, distance)] =
                static_cast<std::uint8_t>(std::max(value, 0));
        }
    }
}
