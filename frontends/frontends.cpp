// frontends/frontends.cpp: the table of frontends. Headless is the reference every other starts
// from.

#include "frontends/frontends.h"

#include <array>

#include <unistd.h>

#if defined(__EMSCRIPTEN__)
#include "frontends/web/web.h"
#else
#include "frontends/capture/capture.h"
#include "frontends/terminal/terminal.h"
#include "frontends/window/window.h"
#endif
#include "machine/machine_control.h"
#include "machine/recorders.h"

namespace {

#if defined(__EMSCRIPTEN__)
// In a browser page the page is the display; headless runs there keep it responsive.
constexpr std::array<Frontend, 2> frontends{{
    {"none", web_headless_start, web_stop, false, true}, // no display; the dump and trace record
    {"web", web_start, web_stop, true, true},            // the browser page textdemo runs in
}};
#else
bool start_headless(const FrontendSettings&, std::string&)
{
    return true;
}

void stop_headless() {}

constexpr std::array<Frontend, 4> frontends{{
    {"none", start_headless, stop_headless, false},    // no display; the dump and trace record
    {"terminal", terminal_start, terminal_stop, true}, // the terminal it runs in, or over SSH
    {"window", window_start, window_stop, true},       // a window on the desktop (X11 or Wayland)
    {"capture", capture_start, capture_stop, false},   // a video file, on the virtual clock
}};
#endif

} // namespace

const Frontend* find_frontend(std::string_view name)
{
    for (const auto& frontend : frontends) {
        if (name == frontend.name) {
            return &frontend;
        }
    }
    return nullptr;
}

const Frontend& default_frontend()
{
#if defined(__EMSCRIPTEN__)
    return frontends[1];
#else
    return isatty(STDOUT_FILENO) ? *find_frontend("terminal") : frontends[0];
#endif
}

std::string frontend_names()
{
    std::string names;
    for (const auto& frontend : frontends) {
        names += names.empty() ? "" : ", ";
        names += frontend.name;
    }
    return names;
}
