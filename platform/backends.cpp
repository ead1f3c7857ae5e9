// platform/backends.cpp: the table of frontends. Headless is the reference every other starts from.

#include "platform/backends.h"

#include <array>

#include "platform/headless.h"
#include "platform/machine.h"

namespace {

// Opens nothing, so it cannot fail and leaves the string it is given untouched.
bool start_headless(const Options&, std::string&)
{
    return true;
}

void stop_headless() {}

constexpr std::array<Backend, 1> backends{{
    {"none", "no display (the page dump and trace still record)", start_headless, stop_headless},
}};

} // namespace

const Backend* find_backend(std::string_view name)
{
    // Exact, case-sensitive match: "None" or an empty name gives null, so test the result before
    // use.
    for (const auto& backend : backends) {
        if (name == backend.name) {
            return &backend;
        }
    }
    return nullptr;
}

const Backend& default_backend()
{
    // Row order matters: whichever row stands first is the default.
    return backends[0];
}

std::string backend_names()
{
    std::string names;
    for (const auto& backend : backends) {
        // Still empty only before the first name, so one row gives "none" without a comma.
        names += names.empty() ? "" : ", ";
        names += backend.name;
    }
    return names;
}
