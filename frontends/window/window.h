#pragma once
// frontends/window/window.h: the window frontend: the machine's scan-out in a window of its own
// through SDL2 video, shown at 4:3, its keys turned into make and break codes (window_keys.h). One
// thread of ours owns the window and makes every video call; the refresh only hands it snapshots.

#include <string>

#include "frontends/settings.h"

// Main thread, after machine_start: opens the window and waits until it is up. False with `error`
// when no display opens; then nothing of it is left running.
bool window_start(const FrontendSettings& settings, std::string& error);
// Exit handler: closes the window and ends its thread.
void window_stop();
