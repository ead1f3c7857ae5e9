#pragma once
// The command line of textdemo.

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/settings.h"
#include "machine/audio_output.h"
#include "machine/machine_control.h"

struct Options {
    std::string data_dir;   // empty: the first folder of the lookup order that holds ppp.s3m
    std::string video;      // empty: the default frontend
    AudioOutput audio = AudioOutput::device;
    ClockMode clock = ClockMode::real;
    std::int64_t max_ticks = -1;
    std::string keys_file;
    std::string dump_pages_file;
    std::string trace_file;
    std::string key_log_file; // the terminal's keys as the scan codes they became
    bool no_setup = false;
    std::uint32_t rate_hz = 44100;
    int channels = 2;
    bool refresh_measurable = true;
    int cell_dots = 9; // how wide the pixel frontends draw a text cell: 9 or 8
    TerminalColours terminal_colours = TerminalColours::automatic;
    // The capture: --record and the options that only it takes.
    std::string record_file;
    int frames_per_second = 0; // 0: one frame per refresh
    int width = 1440;
    int height = 1080;
    bool size_given = false;
    bool lossless = false;
    std::vector<std::uint32_t> sheet_refreshes;
    std::string capture_option; // the first capture-only option given, for the error without --record
    bool clock_given = false;
    // Which sound choices the command line made itself, so saved setup choices do not replace them.
    bool audio_given = false;
    bool rate_given = false;
    bool channels_given = false;
    bool help = false;
    bool version = false;
};

// False with `error` on a bad command line.
bool parse_options(int argc, char** argv, Options& options, std::string& error);
extern const char usage_text[];
