// frontends/window/window_x11.cpp: what the window asks Xlib itself (whether a window manager
// runs, the server's socket), apart from window.cpp because Xlib's names (Display, None, Bool)
// would clash with ours there.

#include "frontends/window/window_x11.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

bool window_manager_missing(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    ::Display* display = info.info.x11.display;
    // A window manager that can make a window full screen announces itself on the root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) {
        return true;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &items, &left, &data);
    if (data != nullptr) {
        XFree(data);
    }
    return status != Success || type != XA_WINDOW || items != 1;
}

X11Connection window_x11_connection(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return {};
    }
    return {info.info.x11.display, ConnectionNumber(info.info.x11.display)};
}

bool window_x11_events_held(const X11Connection& connection)
{
    return XEventsQueued(static_cast<::Display*>(connection.display), QueuedAlready) > 0;
}
