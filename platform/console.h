#pragma once
// The console under the demo. A frontend that owns the terminal can take the console's writes (to
// show them once it has given the terminal back) and answer its key reads.

#include <cstddef>

struct ConsoleHooks {
    void (*write)(const char* bytes, std::size_t size) = nullptr; // null: straight to fd 1
    int (*read_key)() = nullptr;                                  // null: the key script or stdin
};
void console_set_hooks(const ConsoleHooks& hooks);

// Writes all bytes to a file descriptor, past any stdio buffer, retrying short writes.
void write_all(int fd, const char* bytes, std::size_t size);
