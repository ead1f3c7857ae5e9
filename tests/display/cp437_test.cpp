// tests/display/cp437_test.cpp: the Unicode character each code page 437 byte shows as, checked
// against values of the published code page and for what a terminal needs: no control codes, and
// one code point per byte so a printed screen can be read back.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "display/cp437.h"

namespace {

struct MappingCase {
    std::uint8_t character;
    char32_t code_point;
    const char* note;
};

constexpr MappingCase mapping_cases[] = {
    {176, 0x2591, "light shade, a quarter of the dots"},
    {177, 0x2592, "medium shade, half of the dots"},
    {178, 0x2593, "dark shade, three quarters"},
    {219, 0x2588, "full block"},
    {32, 0x0020, "space"},
    {0, 0x0020, "blank, printed as a space"},
    {1, 0x263A, "first graphic symbol, white smiling face"},
    {31, 0x25BC, "last graphic symbol, down-pointing triangle"},
    {127, 0x2302, "house"},
    {128, 0x00C7, "C with cedilla, first of the upper half"},
    {158, 0x20A7, "peseta sign"},
    {201, 0x2554, "double down and right"},
    {225, 0x00DF, "sharp s (also beta)"},
    {249, 0x2219, "bullet operator"},
    {250, 0x00B7, "middle dot"},
    {255, 0x00A0, "no-break space"},
};

} // namespace

TEST(Cp437, PublishedCodePoints)
{
    for (const auto& row : mapping_cases) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(static_cast<std::uint32_t>(cp437_unicode[row.character]),
                  static_cast<std::uint32_t>(row.code_point));
    }
}

TEST(Cp437, AsciiIsItself)
{
    for (char32_t character = 0x20; character <= 0x7E; ++character) {
        EXPECT_EQ(static_cast<std::uint32_t>(cp437_unicode[character]),
                  static_cast<std::uint32_t>(character));
    }
}

// A terminal can print every entry, and bytes 1..255 read back unambiguously; byte 0 shares the
// space with byte 32.
TEST(Cp437, PrintableAndOneToOne)
{
    std::vector<char32_t> seen;
    for (std::size_t character = 1; character < cp437_unicode.size(); ++character) {
        const char32_t code_point = cp437_unicode[character];
        SCOPED_TRACE(character);
        EXPECT_GE(code_point, U' ');                            // C0 controls
        EXPECT_FALSE(code_point >= 0x7F && code_point <= 0x9F); // DEL and C1 controls
        seen.push_back(code_point);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}
