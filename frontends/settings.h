#pragma once
// frontends/settings.h: what a frontend is told at its start: a plain struct of its own, which app/
// fills from the command line, so no frontend depends on how the options are spelled.

#include <cstdint>
#include <string>
#include <vector>

// How the terminal gets its colours: as it answers at the start (its palette where it lets us set
// it, else 24-bit or 256 colours as terminfo says), or one of them by name.
enum class TerminalColours { automatic, palette, rgb, palette_256 };

// How hard a lossy capture's video encoder works for a smaller file: fast is the quickest,
// small the smallest, balanced between (the settings are the video encoder's).
enum class CaptureQuality { fast, balanced, small };

struct FrontendSettings {
    std::string key_log_file; // the terminal's keys as the scan codes they became; empty: none
    int cell_dots = 9;        // how wide a pixel frontend draws a text cell: 9 or 8 dots
    TerminalColours terminal_colours = TerminalColours::automatic;
    // The capture's: the file (or folder) it writes, and how.
    std::string record_file;   // "-": standard output
    std::string record_format; // --format: the container's name; empty: by the extension
    int frames_per_second = 0; // 0: one frame per refresh, at the adapter's 70.086 Hz
    int width = 1440;          // of the picture; a size that is not 4:3 is letterboxed
    int height = 1080;
    bool size_given = false;
    bool lossless = false;
    CaptureQuality quality = CaptureQuality::balanced;
    bool quality_given = false;
    std::vector<std::uint32_t> sheet_refreshes; // the contact sheet's; empty: one a part
};
