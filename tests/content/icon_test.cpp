// tests/content/icon_test.cpp: the PNG writer, read back by an independent reader (ImageMagick),
// and the icon drawn from the title picture: its rounded corners, and the sunrise without the
// title's letters.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "content/icon.h"
#include "content/pcx_writer.h"
#include "content/pictures.h"
#include "content/png_writer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Rgb = std::tuple<int, int, int>;

std::vector<std::uint8_t> read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The colours of the title picture's rows [first, last).
std::set<Rgb> colours_of_rows(const Picture& titles, int first, int last)
{
    std::set<Rgb> colours;
    for (int y = first; y < last; ++y) {
        for (int x = 0; x < titles.width; ++x) {
            const std::size_t index = titles.pixels[std::size_t(y * titles.width + x)];
            colours.insert({titles.palette[index * 3], titles.palette[index * 3 + 1],
                            titles.palette[index * 3 + 2]});
        }
    }
    return colours;
}

} // namespace

TEST(PngWriter, ImageMagickReadsBackEveryByte)
{
    constexpr int width = 5; // odd sizes, so a row or column mix-up shows
    constexpr int height = 3;
    std::vector<std::uint8_t> rgba(width * height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = std::uint8_t(i * 53 + 7); // alpha included: from opaque to fully transparent
    }
    TempDir folder;
    const fs::path png = folder.path / "fixture.png";
    const fs::path raw = folder.path / "fixture.rgba";
    ASSERT_TRUE(write_file(png.string(), write_png(width, height, rgba)));
    const std::string command =
        "convert '" + png.string() + "' -depth 8 'rgba:" + raw.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(read_all(raw), rgba);

    EXPECT_THROW(write_png(0, 3, {}), std::invalid_argument);
    EXPECT_THROW(write_png(2, 2, rgba), std::invalid_argument); // 15 pixels for 2 x 2
}

TEST(Icon, IsTheSunriseBelowTheTitleWithRoundedCorners)
{
    const Picture titles = make_intro_titles(TEXTDEMO_FONT_FILE);
    // The last page starts at row 100; its letters lie in its top 21 rows, the sunrise below.
    const std::set<Rgb> sunrise = colours_of_rows(titles, 121, 150);
    std::set<Rgb> letters_only = colours_of_rows(titles, 100, 121);
    std::erase_if(letters_only, [&](const Rgb& colour) { return sunrise.contains(colour); });
    ASSERT_FALSE(letters_only.empty()) << "the title's letters have colours of their own";

    for (const int size : {32, 256}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> icon = make_icon(titles, size);
        ASSERT_EQ(icon.size(), std::size_t(size * size * 4));
        const auto alpha = [&](int x, int y) { return icon[std::size_t((y * size + x) * 4 + 3)]; };
        EXPECT_EQ(alpha(0, 0), 0);
        EXPECT_EQ(alpha(size - 1, size - 1), 0);
        EXPECT_EQ(alpha(size / 2, 0), 255); // the edges' middles are whole
        EXPECT_EQ(alpha(0, size / 2), 255);
        for (int i = 0; i < size * size; ++i) {
            const Rgb colour{icon[std::size_t(i) * 4], icon[std::size_t(i) * 4 + 1],
                             icon[std::size_t(i) * 4 + 2]};
            if (letters_only.contains(colour)) {
                ADD_FAILURE() << "pixel " << i << " has a colour of the title's letters";
                break;
            }
        }
    }
    EXPECT_THROW(make_icon(titles, 8), std::invalid_argument);
    EXPECT_THROW(make_icon(Picture{}, 32), std::invalid_argument);
}
