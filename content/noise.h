#pragma once
// content/noise.h: the generator's one source of fixed randomness: a hash of a point, so every
// picture and table comes out the same on every run and machine.

#include <cstdint>

constexpr std::uint32_t hash32(std::uint32_t value)
{
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    value ^= value >> 16;
    return value;
}

// A number in 0..1 for the point (x, y) under `seed`.
constexpr double point_hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    const std::uint32_t h = hash32(x * 0x9E3779B1u ^ hash32(y + seed * 0x85EBCA77u));
    return double(h >> 8) / double(1u << 24);
}
