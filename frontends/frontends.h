#pragma once
// The frontends that show the machine, in one table: --video picks one by name.

#include <string>
#include <string_view>

#include "platform/options.h"

struct Backend {
    const char* name;
    const char* description;
    // Takes over the display (and perhaps the keyboard and console); false with `error`.
    bool (*start)(const Options& options, std::string& error);
    void (*stop)(); // gives everything back; runs once, at exit
    // Has a keyboard of its own: the setup screens can run, and their saved choices apply.
    bool interactive = false;
};

const Backend* find_backend(std::string_view name);
// Without --video: the terminal when standard output is one and the terminal frontend exists,
// otherwise none.
const Backend& default_backend();
std::string backend_names();
