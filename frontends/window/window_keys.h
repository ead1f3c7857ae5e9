#pragma once
// The window's keys as the machine's keyboard sends them. Apart from window.h, which the frontend
// table includes: this one names the video library's key codes.

#include <cstdint>
#include <vector>

#include <SDL_scancode.h>

// Appends the bytes the machine's keyboard sends when the key at `scancode` goes down (`pressed`)
// or up: the make or break code, after the prefix 0xE0 for the extended keys. Appends nothing for
// a key the machine's keyboard does not have.
void window_key_bytes(SDL_Scancode scancode, bool pressed, std::vector<std::uint8_t>& out);
