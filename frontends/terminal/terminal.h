#pragma once
// frontends/terminal/terminal.h: the terminal frontend: the machine's page drawn in the terminal
// textdemo runs in (locally or over SSH), its keys read from there as make and break codes.

#include <string>

#include "frontends/settings.h"

// Main thread, after machine_start: takes the terminal over (alternate screen, raw keys, standard
// output and error held back until the end). False with `error` when standard output is not a
// terminal or the terminal cannot be set up; then nothing is changed.
bool terminal_start(const FrontendSettings& settings, std::string& error);
// Exit handler: gives the terminal back as it was, then writes what the program printed meanwhile.
void terminal_stop();
