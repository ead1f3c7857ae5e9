#pragma once
// main/buffers.h: heap buffers of the parts. A buffer that cannot be had ends the program with a
// message that names it and exit status 1, so a part never runs on a null pointer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

[[noreturn]] void out_of_memory(const char* what);

// `count` bytes, all 0.
std::unique_ptr<std::uint8_t[]> allocate_bytes(std::size_t count, const char* what);

// One T, value-initialised (all 0 for the plain tables the parts use).
template <typename T> std::unique_ptr<T> allocate_buffer(const char* what)
{
    std::unique_ptr<T> buffer(new (std::nothrow) T{});
    if (!buffer) {
        out_of_memory(what);
    }
    return buffer;
}
