// platform/backends.cpp: the table of frontends. Headless is the reference every other starts from.

#include "platform/backends.h"

#include <array>
#include <unistd.h>

#include "platform/headless.h"
#include "platform/machine.h"
#include "platform/terminal.h"
#include "platform/window_sdl.h"

namespace {

bool start_headless(const Options&, std::string&)
{
    return true;
}

void stop_headless() {}

constexpr std::array<Backend, 3> backends{{
    {"none", "no display (the page dump and trace still record)", start_headless, stop_headless,
     false},
    {"terminal", "the terminal textdemo runs in, locally or over SSH", terminal_start,
     terminal_stop, true},
    {"window", "a window of its own on the desktop (X11 or Wayland)", window_start, window_stop,
     true},
}};

} // namespace

const Backend* find_backend(std::string_view name)
{
    for (const auto& backend : backends) {
        if (name == backend.name) {
            return &backend;
        }
    }
    return nullptr;
}

const Backend& default_backend()
{
    return isatty(STDOUT_FILENO) ? *find_backend("terminal") : backends[0];
}

std::string backend_names()
{
    std::string names;
    for (const auto& backend : backends) {
        names += names.empty() ? "" : ", ";
        names += backend.name;
    }
    return names;
}
