#pragma once
// app/options.h: the command line of textdemo: one table of its options, which reads and checks
// them and writes the usage text (the README's options section, and through it the man page and the
// completion).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/frontends.h"
#include "frontends/settings.h"
#include "machine/audio_output.h"
#include "machine/key_script.h"
#include "machine/machine_control.h"

struct Options {
    // Empty: the first folder of the lookup order that holds ppp.s3m. After the checks, the folder
    // to enter, found or as given.
    std::string data_dir;
    std::string video;                  // empty: the default frontend
    const Frontend* frontend = nullptr; // the one --video names (or the default), set by the checks
    AudioOutput audio = AudioOutput::device;
    ClockMode clock = ClockMode::real;
    std::int64_t max_ticks = -1;
    std::string keys_file;
    std::vector<ScriptedByte> key_script; // the --keys file, read and parsed by the checks
    std::string dump_pages_file;
    std::string trace_file;
    bool no_setup = false;
    std::uint32_t rate_hz = 44100;
    int channels = 2;
    std::int32_t av_offset_ms = 0;
    int stereo_separation = 100; // per cent
    bool refresh_measurable = true;
    bool crt = false; // --crt: the CRT look from the start, whatever the saved choice says
    // --start-at and --stop-at as refreshes (0: not given), read by the viewer's chapters
    // (viewer_parse_point, once hand_chapters_to_viewer has run); --loop.
    std::uint32_t start_at = 0;
    std::uint32_t stop_at = 0;
    bool loop = false;
    // What the frontend is told, whole: --key-log, --dots, --terminal-colours, --record and the
    // options that only the capture takes.
    FrontendSettings frontend_settings;
    std::string capture_option; // the first capture-only option given, for its refusal
    bool clock_given = false;
    // Which sound choices the command line made itself, so saved setup choices do not replace them.
    bool audio_given = false;
    bool rate_given = false;
    bool channels_given = false;
    bool av_offset_given = false;
    bool sync_check = false;
    bool separation_given = false;
    bool help = false;
    bool version = false;
};

// One option of the command line. Reading a value only looks at the value; what depends on other
// options or on the files named is checked once the whole command line is read.
struct OptionRow {
    const char* name;                  // "--rate"
    const char* placeholder = nullptr; // the value's name in the usage text ("HZ"); none: a flag
    // What the refusal of a value says the option takes ("22050, 44100 or 48000"); none: its read
    // takes every value (a file name, say) and never refuses.
    const char* takes = nullptr;
    // Takes the value (empty for a flag) into `options`; false when it is not one of `takes`.
    bool (*read)(std::string_view value, Options& options) = nullptr;
    const char* help = nullptr;  // its lines of the usage text, '\n' between them
    const char* alias = nullptr; // another spelling ("-h"), not shown
    bool capture_only = false;   // belongs to --record, refused without it
};

// The options in the usage text's order.
std::span<const OptionRow> option_table();

// Reads the command line, then checks what the options say together and of the files they name
// (the key script is read, the data folder found): false with `error`, one line with every
// outside byte escaped, on a bad command line. After --help or --version nothing is checked.
bool parse_options(int argc, char** argv, Options& options, std::string& error);

std::string usage_text();

// The refusal of a data folder that cannot be entered, for the reason `error_number`.
std::string data_folder_refusal(const std::string& folder, int error_number);
