#pragma once
// frontends/window/window_keys.h: the window's keys as the machine's scan codes. A key comes as
// SDL's scancode (its position, the same on every layout), taken here as a plain number so that
// nothing of SDL shows through this header.

#include <cstdint>
#include <vector>

// Appends the bytes the machine's keyboard sends when the key at SDL scancode `scancode` goes down
// (`pressed`) or up: the make or break code, after the prefix 0xE0 for the extended keys. Appends
// nothing for a key the machine's keyboard does not have.
void window_key_bytes(std::int32_t scancode, bool pressed, std::vector<std::uint8_t>& out);
