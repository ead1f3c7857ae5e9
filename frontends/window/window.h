#pragma once
// The window frontend: the machine's scan-out in a window of its own through SDL2 video, shown at
// 4:3, its keys turned into make and break codes. One thread of ours owns the window and makes
// every video call; the refresh only hands it snapshots.

#include <cstdint>
#include <string>
#include <vector>

#include <SDL_scancode.h>

#include "frontends/settings.h"

// Main thread, after machine_start: opens the window and waits until it is up. False with `error`
// when no display opens; then nothing of it is left running.
bool window_start(const FrontendSettings& settings, std::string& error);
// Exit handler: closes the window and ends its thread.
void window_stop();

// Appends the bytes the machine's keyboard sends when the key at `scancode` goes down (`pressed`)
// or up: the make or break code, after the prefix 0xE0 for the extended keys. Appends nothing for
// a key the machine's keyboard does not have.
void window_key_bytes(SDL_Scancode scancode, bool pressed, std::vector<std::uint8_t>& out);
