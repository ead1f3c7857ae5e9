#pragma once
// What a frontend is told at its start: a plain struct of its own, which app/ fills from the
// command line, so no frontend depends on how the options are spelled.

#include <string>

// How the terminal gets its colours: as it answers at the start (its palette where it lets us set
// it, else 24-bit or 256 colours as terminfo says), or one of them by name.
enum class TerminalColours { automatic, palette, rgb, palette_256 };

struct FrontendSettings {
    std::string key_log_file; // the terminal's keys as the scan codes they became; empty: none
    int cell_dots = 9;        // how wide a pixel frontend draws a text cell: 9 or 8 dots
    TerminalColours terminal_colours = TerminalColours::automatic;
};
