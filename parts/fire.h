#pragma once
// parts/fire.h: the fire's steps, for the frame loop in parts/fire.cpp and for the tests.

#include <cstdint>
#include <span>

// One in-place pass of the fire rule over rows 1..55.
void fire_step(std::span<std::uint8_t, 4800> fire_field);
// Row 52: 80 random heats of 128..255 from the program-wide generator.
void feed_fire(std::span<std::uint8_t, 4800> fire_field);
// Sets the fire to full heat under the non-zero pixels of the music's tile, in the first 8 rows of
// every 16; tiles outside the picture press nothing.
void press_credits_tile(std::span<std::uint8_t, 4800> fire_field,
                        std::span<const std::uint8_t, 64000> credits_picture,
                        std::uint32_t start_position, std::uint32_t position, std::uint32_t row);
// The field's rows 1..50 through the fire's shade ramp, straight into the visible page.
void show_fire(std::span<const std::uint8_t, 4800> fire_field);
