#pragma once
// content/png_writer.h: writes 8-bit RGBA PNG pictures (the program's icons), compressed with zlib.

#include <cstdint>
#include <span>
#include <vector>

// `rgba` is width x height pixels of red, green, blue, alpha, row-major. Throws
// std::invalid_argument when the size is not positive or does not match `rgba`.
std::vector<std::uint8_t> write_png(int width, int height, std::span<const std::uint8_t> rgba);
