#pragma once
// What the window frontend asks the X server directly, where SDL does not tell.

#include <SDL_video.h>

// True on an X server that no window manager runs on (nobody there acts on a request for full
// screen); false when one runs, and on any other display system.
bool window_manager_missing(SDL_Window* window);
