// tests/parts/prepare_terrain_test.cpp: the landscape's fade table, built when the flight starts:
// its rows by shade and distance.

#include <cstddef>
#include <memory>

#include <gtest/gtest.h>

#include "parts/landscape.h"

namespace {

// Builds the fade table in memory of its own and checks how sample shades fall with distance, from
// full shade at distance 0.
TEST(Terrain, FadeTableRows)
{
    auto fades = std::make_unique<FadeTable>();
    fade_table = fades.get();
    build_fade_table();
    // The table is freed at the end of this test, so the global pointer must not keep it.
    fade_table = nullptr;
    const auto entry = [&fades](int shade, int distance) {
        return (*fades)[static_cast<std::size_t>(shade * 256 + distance)];
    };
    for (int distance = 0; distance < 256; ++distance) {
        SCOPED_TRACE(distance);
        EXPECT_EQ(entry(255, distance), distance < 128 ? 255 - 2 * distance : 0);
        const int row_4 = distance == 0   ? 4
                          : distance < 32 ? 3
                          : distance < 64 ? 2
                          : distance < 96 ? 1
                                          : 0;
        EXPECT_EQ(entry(4, distance), row_4);
        EXPECT_EQ(entry(0, distance), 0);
    }
    // A straight fall of 1.5 a step gives 189 at distance 2, but exact results land one lower: 188
    // there, and 185 instead of 186.
    constexpr int row_192[] = {192, 190, 188, 187, 185};
    for (int distance = 0; distance < 5; ++distance) {
        EXPECT_EQ(entry(192, distance), row_192[distance]);
    }
}

} // namespace
