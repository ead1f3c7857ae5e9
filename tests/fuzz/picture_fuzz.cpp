// tests/fuzz/picture_fuzz.cpp: the PCX picture and palette readers, the picture's size fuzzed too.
// Input: width and height (16-bit, signed), how much smaller the buffer is than width x height
// (one byte), then the file. The decoder never writes past width x height or its buffer, and the
// palette is the file's last 768 bytes (or what a shorter file has) scaled to 0..63.

#include <algorithm>
#include <array>
#include <vector>

#include "display/data_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t header_bytes = 5;
constexpr std::size_t largest_buffer = 1 << 18;
constexpr std::size_t guard_bytes = 64;
constexpr std::uint8_t guard = 0xA5;

std::int16_t signed_word(const std::uint8_t* bytes)
{
    return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < header_bytes) {
        return 0;
    }
    const std::int32_t width = signed_word(data);
    const std::int32_t height = signed_word(data + 2);
    const std::span<const std::uint8_t> file(data + header_bytes, size - header_bytes);
    const auto path = fuzz_folder() / "picture.pcx";
    fuzz_write_file(path, file);

    const std::size_t wanted = static_cast<std::size_t>(std::max(width, 0)) *
                               static_cast<std::size_t>(std::max(height, 0));
    const std::size_t buffer_size =
        std::min(wanted, largest_buffer) -
        std::min<std::size_t>(data[4], std::min(wanted, largest_buffer));
    std::vector<std::uint8_t> buffer(buffer_size + guard_bytes, guard);
    load_pcx_pixels(path.c_str(), std::span(buffer).first(buffer_size), width, height);
    fuzz_expect(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(buffer_size), buffer.end(),
                            [](std::uint8_t byte) { return byte == guard; }),
                "the decoder stays inside its buffer");

    Palette palette{};
    load_pcx_palette(path.c_str(), palette);
    std::array<std::uint8_t, 768> expected{};
    const std::size_t start = file.size() >= 768 ? file.size() - 768 : 0;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(start),
                std::min<std::size_t>(768, file.size()), expected.begin());
    for (std::size_t entry = 0; entry < palette.size(); ++entry) {
        fuzz_expect(palette[entry].red == expected[3 * entry] * 63 / 255 &&
                        palette[entry].green == expected[3 * entry + 1] * 63 / 255 &&
                        palette[entry].blue == expected[3 * entry + 2] * 63 / 255,
                    "the palette is the file's last 768 bytes, scaled to 0..63");
    }
    return 0;
}
