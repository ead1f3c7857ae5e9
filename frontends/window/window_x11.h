#pragma once
// frontends/window/window_x11.h: what the window frontend asks the X server directly, where SDL
// does not tell.

#include <SDL_video.h>

// True on an X server that no window manager runs on (nobody there acts on a request for full
// screen); false when one runs, and on any other display system.
bool window_manager_missing(SDL_Window* window);

// The window's X server connection, for waiting on its socket beside our own file descriptors.
struct X11Connection {
    void* display = nullptr; // Xlib's; null on any other display system
    int socket = -1;
};
X11Connection window_x11_connection(SDL_Window* window);
// True while Xlib holds events it has read already (a reply's read takes the events before it
// too): the socket then shows nothing, yet SDL has events to take.
bool window_x11_events_held(const X11Connection& connection);
