// content/png_writer.cpp: writes 8-bit RGBA PNG pictures: signature, header, one compressed data
// chunk, end. Every scan line goes unfiltered (filter 0); the icons are small, and zlib alone keeps
// them compact.

#include "content/png_writer.h"

#include <stdexcept>
#include <string_view>

#include <zlib.h>

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(std::uint8_t((value >> shift) & 0xFF));
    }
}

// A chunk's CRC covers its type and data, not its length.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               std::span<const std::uint8_t> data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::vector<std::uint8_t> write_png(int width, int height, std::span<const std::uint8_t> rgba)
{
    constexpr int max_side = 1 << 14; // far beyond an icon; keeps every size below in range
    if (width <= 0 || height <= 0 || width > max_side || height > max_side) {
        throw std::invalid_argument("a PNG picture needs a size of 1 to 16384 each way");
    }
    const std::size_t row_bytes = std::size_t(width) * 4;
    if (rgba.size() != row_bytes * std::size_t(height)) {
        throw std::invalid_argument("the pixels do not match the PNG picture's size");
    }
    std::vector<std::uint8_t> raw;
    raw.reserve((row_bytes + 1) * std::size_t(height));
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        raw.push_back(0); // filter: none
        const auto row = rgba.subspan(y * row_bytes, row_bytes);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not compress the PNG picture");
    }
    packed.resize(packed_size);

    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    // 8 bits, RGBA, deflate, no filter set, no interlace
    header.insert(header.end(), {8, 6, 0, 0, 0});

    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}
