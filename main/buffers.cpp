// main/buffers.cpp: the one answer to a buffer that cannot be had.

#include "main/buffers.h"

#include <cstdio>

#include "main/machine_services.h"

void out_of_memory(const char* what)
{
    std::printf("Not enough memory for %s\n", what);
    machine_exit(1);
}

std::unique_ptr<std::uint8_t[]> allocate_bytes(std::size_t count, const char* what)
{
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[count]());
    if (!buffer) {
        out_of_memory(what);
    }
    return buffer;
}
