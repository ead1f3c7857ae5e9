// tests/fuzz/terrain_fuzz.cpp: mappi.raw through the terrain preparation and one frame of the
// landscape. Shades end in 4..192, and the frame holds only sky values and faded shades.

#include <algorithm>
#include <array>
#include <vector>

#include "content/pcx_writer.h"
#include "parts/landscape.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void prepare_once()
{
    static const bool prepared = [] {
        fuzz_landscape_tables();
        std::array<std::uint8_t, 768> palette{};
        for (std::size_t index = 0; index < palette.size(); ++index) {
            palette[index] = static_cast<std::uint8_t>(index);
        }
        const std::array<std::uint8_t, 4> pixels{1, 2, 3, 4};
        fuzz_write_file(fuzz_folder() / "taivas.pcx", write_pcx(2, 2, pixels, palette));
        return true;
    }();
    (void)prepared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    prepare_once();
    fuzz_write_file(fuzz_folder() / "mappi.raw", {data, size});
    {
        const InFuzzFolder inside;
        prepare_terrain();
    }
    fuzz_expect(std::all_of(shade_map->begin(), shade_map->end(),
                            [](std::uint8_t shade) { return shade >= 4 && shade <= 192; }),
                "every shade is in 4..192");

    fill_sky();
    const std::vector<std::uint8_t> sky(landscape_view.begin(), landscape_view.end());
    // Over the valley of the map's middle, looking along the rows, low and high.
    for (const std::int32_t height : {peak_height - camera_clearance_fx, std::int32_t{0}}) {
        render_landscape(128 << 16, 128 << 16, height, 0.75f);
        for (std::size_t cell = 0; cell < landscape_view.size(); ++cell) {
            fuzz_expect(landscape_view[cell] == sky[cell] || landscape_view[cell] <= 192,
                        "the frame holds sky and faded shades only");
        }
    }
    return 0;
}
