#pragma once
// frontends/frontends.h: the frontends that show the machine, in one table: --video picks one by
// name.

#include <string>
#include <string_view>

#include "frontends/settings.h"

struct Frontend {
    const char* name;
    // Takes over the display (and perhaps the keyboard and console); false with `error`.
    bool (*start)(const FrontendSettings& settings, std::string& error);
    void (*stop)(); // gives everything back; runs once, at exit
    // Has a keyboard of its own: the setup screens can run, and their saved choices apply.
    bool interactive = false;
    // Runs the real clock's refreshes itself (machine_advance) and the main flow's waits.
    bool drives_refresh = false;
};

const Frontend* find_frontend(std::string_view name);
// Without --video: the terminal when standard output is one and the terminal frontend exists,
// otherwise none.
const Frontend& default_frontend();
std::string frontend_names();
