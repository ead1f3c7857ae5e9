// content/pcx_writer.cpp: writes 256-colour PCX pictures and raw files for the generator and the
// tests' fixtures. Scan lines are exactly `width` bytes, even when the width is odd: textdemo reads
// width bytes per line, and other readers take the count from the header's bytes-per-line field,
// which says the same.

#include "content/pcx_writer.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr std::size_t header_size_bytes = 128;
constexpr std::uint8_t palette_marker = 12;
constexpr int max_run_length = 63;
constexpr std::uint8_t run_flag = 0xC0; // a byte with both top bits set is a run count

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, int value)
{
    out.at(at) = std::uint8_t(value & 0xFF);
    out.at(at + 1) = std::uint8_t((value >> 8) & 0xFF);
}

// Runs stop at the end of each scan line, as the format's own writers do, so that readers which
// decode line by line agree with the ones that decode the stream as a whole.
void encode_scan_line(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> line)
{
    std::size_t x = 0;
    while (x < line.size()) {
        const std::uint8_t value = line[x];
        int length = 1;
        while (x + std::size_t(length) < line.size() && line[x + std::size_t(length)] == value &&
               length < max_run_length) {
            ++length;
        }
        // A lone byte below 192 stands for itself; anything else needs a count in front, which
        // also covers single bytes that would otherwise read as a count.
        if (length > 1 || value >= run_flag) {
            out.push_back(std::uint8_t(run_flag | length));
        }
        out.push_back(value);
        x += std::size_t(length);
    }
}

} // namespace

std::vector<std::uint8_t> write_pcx(int width, int height, std::span<const std::uint8_t> pixels,
                                    std::span<const std::uint8_t, 768> palette)
{
    // The header keeps sizes and the last pixel position as 16-bit fields.
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) {
        throw std::invalid_argument("PCX picture size must be 1..65535 in each direction");
    }
    if (pixels.size() != std::size_t(width) * std::size_t(height)) {
        throw std::invalid_argument("PCX pixel count does not match width x height");
    }

    std::vector<std::uint8_t> out(header_size_bytes, 0);
    out[0] = 10;                  // manufacturer
    out[1] = 5;                   // version: 256-colour palette at the end
    out[2] = 1;                   // run-length coding
    out[3] = 8;                   // bits per pixel
    put_u16(out, 4, 0);           // window: left
    put_u16(out, 6, 0);           // top
    put_u16(out, 8, width - 1);   // right, inclusive
    put_u16(out, 10, height - 1); // bottom, inclusive
    put_u16(out, 12, 72);         // horizontal resolution, dots per inch
    put_u16(out, 14, 72);         // vertical resolution
    out[65] = 1;                  // planes
    put_u16(out, 66, width);      // bytes per scan line
    put_u16(out, 68, 1);          // palette holds colours, not greys

    const std::size_t row_bytes = std::size_t(width);
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        encode_scan_line(out, pixels.subspan(y * row_bytes, row_bytes));
    }
    out.push_back(palette_marker);
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const int write_errno = errno;
    // Close even after a short write, but report the first error: a full disk shows up in fwrite,
    // a delayed write error only in fclose.
    const bool closed = std::fclose(file) == 0;
    if (written != bytes.size()) {
        errno = write_errno != 0 ? write_errno : EIO;
        return false;
    }
    return closed;
}
