// display/data_files.cpp: PCX pictures and raw data files. The decoder reads exactly the bytes it
// needs and treats a file that ends early as 255s, so a short picture still fills its buffer.

#include "display/data_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "main/machine_services.h"

namespace {

constexpr long pcx_header_size = 128;
constexpr long pcx_palette_size = 768;

// Stored in code page 437: byte 148 is the o with diaeresis.
constexpr char pixels_message[] = "Virhe PCX-tiedoston avauksessa: Tiedostoa ei l\x94ydy!\n";
constexpr char palette_message[] =
    "Virhe PCX-tiedoston palettia luettaessa: Tiedostoa ei l\x94ydy!\n";

[[noreturn]] void picture_missing(const char* message)
{
    std::fputs(message, stdout);
    machine_exit(1);
}

// Opens a data file for reading, or null. A folder opens like a file and reads as an error: it
// counts as a file that cannot be opened. `unbuffered` must be chosen before the first read.
std::FILE* open_readable(const char* file_name, bool unbuffered)
{
    std::FILE* file = std::fopen(file_name, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    if (unbuffered) {
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    const int first = std::fgetc(file);
    if (first == EOF && std::ferror(file) != 0) {
        std::fclose(file);
        return nullptr;
    }
    if (first == EOF) {
        std::clearerr(file); // an empty file is still a file
    } else {
        std::ungetc(first, file);
    }
    return file;
}

int read_byte_or_255(std::FILE* file)
{
    const int byte = std::fgetc(file);
    return byte == EOF ? 255 : byte;
}

// Raw data files live in a small table of unbuffered streams, so a handle is a plain number.
constexpr int max_open_data_files = 8;
std::array<std::FILE*, max_open_data_files> data_files{};

} // namespace

void load_pcx_pixels(const char* file_name, std::span<std::uint8_t> destination, std::int32_t width,
                     std::int32_t height)
{
    std::FILE* file = open_readable(file_name, false);
    if (file == nullptr) {
        picture_missing(pixels_message);
    }
    const std::int64_t wanted = std::int64_t{std::max(width, 0)} * std::max(height, 0);
    const auto total = static_cast<std::size_t>(
        std::min<std::int64_t>(wanted, static_cast<std::int64_t>(destination.size())));
    std::fseek(file, pcx_header_size, SEEK_SET);
    std::size_t count = 0;
    while (count < total) {
        const int byte = read_byte_or_255(file);
        if (byte < 192) {
            destination[count++] = static_cast<std::uint8_t>(byte);
            continue;
        }
        const auto length = static_cast<std::size_t>(byte - 192);
        const auto value = static_cast<std::uint8_t>(read_byte_or_255(file));
        const std::size_t stored = std::min(length, total - count);
        std::fill_n(destination.begin() + static_cast<std::ptrdiff_t>(count), stored, value);
        count += stored;
    }
    std::fclose(file);
}

void load_pcx_palette(const char* file_name, Palette& destination)
{
    std::FILE* file = open_readable(file_name, false);
    if (file == nullptr) {
        picture_missing(palette_message);
    }
    // A file shorter than a palette has no position 768 bytes before its end: read what it has from
    // its start, and what it lacks is black.
    if (std::fseek(file, -pcx_palette_size, SEEK_END) != 0) {
        std::fseek(file, 0, SEEK_SET);
    }
    std::array<std::uint8_t, pcx_palette_size> bytes{};
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), std::uint8_t{0});
    for (std::size_t entry = 0; entry < destination.size(); ++entry) {
        destination[entry].red = static_cast<std::uint8_t>(bytes[3 * entry] * 63 / 255);
        destination[entry].green = static_cast<std::uint8_t>(bytes[3 * entry + 1] * 63 / 255);
        destination[entry].blue = static_cast<std::uint8_t>(bytes[3 * entry + 2] * 63 / 255);
    }
    std::fclose(file);
}

int open_data_file(const char* file_name)
{
    const auto slot = std::find(data_files.begin(), data_files.end(), nullptr);
    if (slot == data_files.end()) {
        return -1;
    }
    std::FILE* file = open_readable(file_name, true);
    if (file == nullptr) {
        return -1;
    }
    *slot = file;
    return static_cast<int>(slot - data_files.begin());
}

std::int64_t read_data_file(int handle, void* buffer, std::size_t size_bytes)
{
    if (handle < 0 || handle >= max_open_data_files ||
        data_files[static_cast<std::size_t>(handle)] == nullptr) {
        return -1;
    }
    std::FILE* file = data_files[static_cast<std::size_t>(handle)];
    return static_cast<std::int64_t>(std::fread(buffer, 1, size_bytes, file));
}

void close_data_file(int handle)
{
    if (handle < 0 || handle >= max_open_data_files) {
        return;
    }
    auto& file = data_files[static_cast<std::size_t>(handle)];
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}
