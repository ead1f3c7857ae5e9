#pragma once
// display/data_files.h: PCX pictures and raw data files, read while a part sets up. A picture that
// cannot be opened ends the program with its message (in code page 437) and exit status 1.

#include <cstddef>
#include <cstdint>
#include <span>

#include "display/text_screen.h"

// Decodes width x height pixels of a 256-colour PCX file into `destination` (row-major). Pixels the
// file does not hold are 255. Never writes past width x height or past the span.
void load_pcx_pixels(const char* file_name, std::span<std::uint8_t> destination, std::int32_t width,
                     std::int32_t height);

// Reads the 768-byte palette at the end of a PCX file, each component scaled to 0..63 as
// byte * 63 / 255.
void load_pcx_palette(const char* file_name, Palette& destination);

// Opens a raw data file for binary reading: a handle 0 or above, or -1 (nothing printed) when it
// is missing, a folder or cannot be read.
int open_data_file(const char* file_name);
// Reads up to `size_bytes` into `buffer`; the number of bytes read, 0 at the end, -1 on a bad
// handle.
std::int64_t read_data_file(int handle, void* buffer, std::size_t size_bytes);
void close_data_file(int handle);
