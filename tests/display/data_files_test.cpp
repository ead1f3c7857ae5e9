// tests/display/data_files_test.cpp: PCX decoding, palette scaling and the raw data files.

#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "content/pcx_writer.h"
#include "display/data_files.h"
#include "tests/test_support.h"

namespace {

// A PCX file with a 128-byte header of distinctive junk (nothing reads it), the given pixel bytes
// and, when asked, a palette.
std::vector<std::uint8_t> pcx_file(const std::vector<std::uint8_t>& data,
                                   const std::vector<std::uint8_t>& palette = {})
{
    std::vector<std::uint8_t> bytes(128, 0xA5);
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (!palette.empty()) {
        // This byte stands between the pixel data and the palette, so with five pixel bytes the
        // palette starts at offset 128 + 5 + 1 = 134. Without a palette it is left out too, and
        // the file ends with the pixel data.
        bytes.push_back(12);
        bytes.insert(bytes.end(), palette.begin(), palette.end());
    }
    return bytes;
}

// The size of expected also sets the size of the buffer. A case may make it larger than width x
// height, and the surplus elements then show whether the decoder wrote past the picture.
struct DecodeCase {
    const char* note;
    std::vector<std::uint8_t> data;
    int width, height;
    std::vector<std::uint8_t> expected; // the buffer after decoding (size = buffer size)
};

const DecodeCase decode_cases[] = {
    {"bytes below 192 are single pixels", {0, 5, 191}, 3, 1, {0, 5, 191}},
    {"193 followed by 7 is one pixel 7", {193, 7, 9}, 2, 1, {7, 9}},
    {"255 followed by 0 is 63 pixels 0",
     {255, 0, 1},
     64,
     1,
     [] {
         // 255 is 192 + 63, so the run fills indexes 0 to 62 with 0, and the byte 1 that follows
         // is a single pixel at index 63.
         std::vector<std::uint8_t> v(64, 0);
         v[63] = 1;
         return v;
     }()},
    {"192 stores nothing but consumes its value", {192, 99, 4}, 1, 1, {4}},
    {"runs continue across scan lines", {196, 3, 8, 8}, 3, 2, {3, 3, 3, 3, 8, 8}},
    {"a run longer than what is missing stops at the end; the buffer beyond is untouched",
     {1, 200, 2},
     2,
     2,
     {1, 2, 2, 2, 0xEE, 0xEE}},
    {"a file that ends early gives 255s", {4}, 2, 2, {4, 255, 255, 255}},
    {"a run whose value byte is missing repeats 255", {9, 195}, 4, 1, {9, 255, 255, 255}},
    {"width x height 0 stores nothing", {1, 2, 3}, 0, 5, {0xEE, 0xEE}},
};

} // namespace

TEST(PcxPixels, DecodeCases)
{
    TempDir folder;
    const auto file = folder.path / "picture.pcx";
    for (const auto& decode_case : decode_cases) {
        SCOPED_TRACE(decode_case.note);
        write_bytes(file, pcx_file(decode_case.data));
        // 0xEE is filler that the pixel data of the cases does not use. Where expected holds 0xEE,
        // the decoder must have left the element alone: a run of 8 (200 - 192) with three pixels
        // missing writes three and stops.
        std::vector<std::uint8_t> buffer(decode_case.expected.size(), 0xEE);
        load_pcx_pixels(file.c_str(), buffer, decode_case.width, decode_case.height);
        EXPECT_EQ(buffer, decode_case.expected);
    }
}

TEST(PcxPixels, ReadsWhatOurWriterWrites)
{
    std::vector<std::uint8_t> pixels(5 * 3);
    for (std::size_t index = 0; index < pixels.size(); ++index) {
        // Pixels 0 to 6 form a run of 200s that crosses the first scan line of five. From index 7
        // the values differ: 7 gives 119 and 14 gives 238. The values at 12 to 14 (204, 221, 238)
        // are 192 or more, so the writer can't store them as plain bytes and has to use runs of
        // one.
        pixels[index] = static_cast<std::uint8_t>(index < 7 ? 200 : index * 17);
    }
    std::array<std::uint8_t, 768> palette{};
    TempDir folder;
    const auto file = folder.path / "written.pcx";
    ASSERT_TRUE(write_file(file.string(), write_pcx(5, 3, pixels, palette)));
    std::vector<std::uint8_t> decoded(pixels.size());
    load_pcx_pixels(file.c_str(), decoded, 5, 3);
    EXPECT_EQ(decoded, pixels);
}

TEST(PcxPalette, ScalesEachByteBy63Over255)
{
    const std::uint8_t bytes[] = {0, 4, 5, 128, 250, 251, 254, 255};
    // Each value is byte x 63 / 255 rounded down: 4 gives 252 / 255 = 0, 5 gives 315 / 255 = 1,
    // 250 gives 61.8 and so 61, 251 gives 62.01 and so 62. Only 255 reaches 63.
    const std::uint8_t scaled[] = {0, 0, 1, 31, 61, 62, 62, 63};
    std::vector<std::uint8_t> palette(768);
    for (std::size_t index = 0; index < palette.size(); ++index) {
        // The pattern repeats every 8 bytes while an entry takes 3, so each colour channel meets
        // all eight values within eight entries. Entry 1 starts at byte 3 and expects 31, 61, 62.
        palette[index] = bytes[index % 8];
    }
    TempDir folder;
    const auto file = folder.path / "palette.pcx";
    write_bytes(file, pcx_file({1, 2, 3, 4, 5}, palette));
    Palette result{};
    load_pcx_palette(file.c_str(), result);
    for (std::size_t entry = 0; entry < 256; ++entry) {
        EXPECT_EQ(result[entry].red, scaled[(3 * entry) % 8]) << entry;
        EXPECT_EQ(result[entry].green, scaled[(3 * entry + 1) % 8]) << entry;
        EXPECT_EQ(result[entry].blue, scaled[(3 * entry + 2) % 8]) << entry;
    }
}

TEST(PcxPalette, AFileShorterThanAPaletteGivesItsBytesThenBlack)
{
    TempDir folder;
    const auto file = folder.path / "short.pcx";
    write_bytes(file, {255, 128, 5});
    Palette result{};
    // Set to something other than 0 beforehand, so that the 0 expected below proves the loader
    // cleared the entry the file had no bytes for.
    result[1].red = 9;
    load_pcx_palette(file.c_str(), result);
    EXPECT_EQ(result[0].red, 63);
    EXPECT_EQ(result[0].green, 31);
    EXPECT_EQ(result[0].blue, 1);
    EXPECT_EQ(result[1].red, 0);
}

TEST(PcxMissing, EndsWithTheFinnishMessageInCodePage437AndStatus1)
{
    // The message goes to standard output; the death test sees standard error, so route it there.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::vector<std::uint8_t> buffer(4);
            load_pcx_pixels("no-such-picture.pcx", buffer, 0, 0);
        },
        ::testing::ExitedWithCode(1), "^Virhe PCX-tiedoston avauksessa: Tiedostoa ei l\x94ydy!\n$");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            Palette palette{};
            load_pcx_palette("no-such-picture.pcx", palette);
        },
        ::testing::ExitedWithCode(1),
        "^Virhe PCX-tiedoston palettia luettaessa: Tiedostoa ei l\x94ydy!\n$");
}

TEST(DataFiles, OpenReadCloseAndMissingFiles)
{
    TempDir folder;
    const auto file = folder.path / "table.raw";
    write_bytes(file, {10, 20, 30});
    EXPECT_EQ(open_data_file((folder.path / "missing.raw").c_str()), -1);
    const int handle = open_data_file(file.c_str());
    ASSERT_GE(handle, 0);
    std::uint8_t bytes[8] = {};
    // The handle keeps its position between reads: the first takes 10 and 20, the second asks for
    // six bytes and gets only the 30, stored at index 2.
    EXPECT_EQ(read_data_file(handle, bytes, 2), 2);
    EXPECT_EQ(read_data_file(handle, bytes + 2, 6), 1) << "a short file reads what it has";
    EXPECT_EQ(bytes[2], 30);
    close_data_file(handle);
    EXPECT_EQ(read_data_file(handle, bytes, 1), -1) << "a closed handle reads nothing";
    EXPECT_EQ(read_data_file(-1, bytes, 1), -1);
}
