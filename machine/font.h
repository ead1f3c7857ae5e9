#pragma once
// machine/font.h: the character generator's two fonts, for all 256 code page 437 characters: one
// byte per scan line, bit 7 the leftmost of the 8 dots. Generated at build time
// (content/font_generator.cpp).

#include <array>
#include <cstdint>

extern const std::array<std::uint8_t, 256 * 16> font_8x16;
extern const std::array<std::uint8_t, 256 * 8> font_8x8;
