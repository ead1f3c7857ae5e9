#pragma once
// machine/console.h: the console under the demo. A frontend that owns the terminal can take the
// console's writes (to show them once it has given the terminal back) and answer its key reads.

#include <cstddef>
#include <cstdint>

struct ConsoleHooks {
    void (*write)(const char* bytes, std::size_t size) = nullptr; // null: straight to fd 1
    int (*read_key)() = nullptr;                                  // null: the key script or stdin
    // Before a line of the machine's own goes to standard error (to clear a progress line).
    void (*before_message)() = nullptr;
};
void console_set_hooks(const ConsoleHooks& hooks);

// One line of the machine's own ("textdemo: ..." and its line end) on standard error.
[[gnu::format(printf, 1, 2)]] void console_message(const char* format, ...);

// Writes all bytes to a file descriptor, past any stdio buffer, retrying short writes.
void write_all(int fd, const char* bytes, std::size_t size);

// ---- the console's keys ----

// A key as the console's key reads see it: the system's keyboard handler (the keyboard vector
// before the demo installs its own) queues one per make code, typematic repeats included.
struct ConsoleKey {
    std::uint8_t scan_code = 0; // of the make code
    bool extended = false;      // the code came after the prefix 0xE0
    char character = 0;         // what the key types (27 Esc, 13 Enter), 0 for none
};

// The system's keyboard handler: one scan-code byte, on the keyboard source's thread. Keeps at most
// a keyboard buffer's worth of keys; more are dropped, as a full buffer would.
void console_keyboard_byte(std::uint8_t byte);
// Main flow: waits through the machine's one wait for the next queued key and takes it.
ConsoleKey console_take_key();
