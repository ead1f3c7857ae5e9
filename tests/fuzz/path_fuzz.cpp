// tests/fuzz/path_fuzz.cpp: path.vxl through the reader and the flight over the generated map.
// The count read is the file's, clamped to the table; the flight stays inside the records and
// ends when the path does.

#include <algorithm>

#include "content/tables.h"
#include "parts/landscape.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int longest_flight_steps = 4000;

void prepare_once()
{
    static const bool prepared = [] {
        fuzz_landscape_tables();
        const auto map = make_height_map();
        prepare_terrain_tables(std::span<const std::uint8_t, 65536>(map.data(), 65536),
                               *height_field, *shade_map);
        return true;
    }();
    (void)prepared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    prepare_once();
    const auto file = fuzz_folder() / "path.vxl";
    fuzz_write_file(file, {data, size});
    path_records.fill({});
    path_count = 0;
    camera = {};
    read_path(file.c_str());
    // A count cut short keeps the bytes it lacks from the count before, 0 here.
    std::uint32_t count_bits = 0;
    for (std::size_t byte = 0; byte < std::min<std::size_t>(size, 4); ++byte) {
        count_bits |= std::uint32_t{data[byte]} << (8 * byte);
    }
    fuzz_expect(path_count == std::clamp(static_cast<std::int32_t>(count_bits), 0, path_capacity),
                "the count is the file's, clamped to the table");

    path_t = 0.0f;
    path_segment = 0;
    path_active = 1;
    flight_speed = 0.04f;
    int steps = 0;
    // The speed keys in turn, so the flight both crawls and races through the records.
    while (steps < longest_flight_steps && fly_step(steps % 7 == 0, steps % 3 == 0)) {
        fuzz_expect(path_segment >= 0 && path_segment + 3 < path_capacity,
                    "the spline's four records lie inside the table");
        ++steps;
    }
    fuzz_expect(steps == longest_flight_steps || path_count - path_segment <= 4,
                "the flight ends only where the path does");
    render_landscape(truncate_to_int32(camera.x), truncate_to_int32(camera.y),
                     truncate_to_int32(camera.height), camera.angle);
    return 0;
}
