#pragma once
// main/wrapping.h: 32-bit sums that wrap as two's complement, as the PC's 32-bit registers do,
// without the undefined behaviour of a signed overflow.

#include <cstdint>

constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t wrapping_sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
