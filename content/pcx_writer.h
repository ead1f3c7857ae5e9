#pragma once
// content/pcx_writer.h: writes 256-colour PCX pictures (version 5, one 8-bit plane, run-length
// coded) and raw files.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// `pixels` is width x height bytes, row-major; `palette` 256 entries of red, green, blue in 0..255.
std::vector<std::uint8_t> write_pcx(int width, int height, std::span<const std::uint8_t> pixels,
                                    std::span<const std::uint8_t, 768> palette);

// Writes bytes to a file, replacing it; false (with errno set) on failure.
bool write_file(const std::string& path, std::span<const std::uint8_t> bytes);
