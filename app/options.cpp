// app/options.cpp: the command line as one table of options: each reads its value, the checks
// after it look at the options together and at the files they name, and the usage text is laid
// out from the same rows. Every refusal quotes outside bytes through escaped_text.

#include "app/options.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "app/chapters.h"
#if !defined(__EMSCRIPTEN__)
#include "frontends/capture/capture.h"
#endif
#include "machine/escaped_text.h"
#include "machine/viewer.h"

#ifndef TEXTDEMO_BUILD_DIR
#define TEXTDEMO_BUILD_DIR ""
#endif
#ifndef TEXTDEMO_DATA_DIR
#define TEXTDEMO_DATA_DIR ""
#endif
#ifndef TEXTDEMO_RELATIVE_DATA_DIR
// Joined to the folder that holds the running binary, so the leading ".." steps out of it: with
// the binary in /usr/bin, data_folder_candidates gets /usr/share/textdemo.
#define TEXTDEMO_RELATIVE_DATA_DIR "../share/textdemo"
#endif

namespace {

// from_chars skips no blanks and takes no plus sign, and the test against end refuses anything
// left over: "12x" stops at the x and fails, as do an empty text and a number too large for 64
// bits. A negative number parses and is stored before it is refused, so a caller must not use
// value after false.
bool parse_count(std::string_view text, std::int64_t& value)
{
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc{} && result.ptr == end && value >= 0;
}

// "WxH", each side 16 to 8192.
bool parse_size(std::string_view text, int& width, int& height)
{
    // The first x divides the two sides: "1440x1080" has it at index 4, giving 1440 and 1080. A
    // second one, as in "16x16x16", ends up in the height's text, where parse_count refuses it.
    const std::size_t cross = text.find('x');
    std::int64_t parsed_width = 0;
    std::int64_t parsed_height = 0;
    // The npos test has to come first. npos + 1 wraps to 0, so without it a text that has no x
    // would be read whole as the height.
    if (cross == std::string_view::npos || !parse_count(text.substr(0, cross), parsed_width) ||
        !parse_count(text.substr(cross + 1), parsed_height)) {
        return false;
    }
    if (parsed_width < 16 || parsed_width > 8192 || parsed_height < 16 || parsed_height > 8192) {
        return false;
    }
    // Stored only once both sides have passed, so a refused size leaves the caller's width and
    // height as they were. The range test has already made both fit an int.
    width = static_cast<int>(parsed_width);
    height = static_cast<int>(parsed_height);
    return true;
}

// Refresh numbers 1 and up, comma-separated, at most 100.
bool parse_refresh_list(std::string_view text, std::vector<std::uint32_t>& refreshes)
{
    // Cleared first, so when --frames is given twice the later list replaces the earlier one
    // instead of adding to it.
    refreshes.clear();
    while (true) {
        // With no comma left this is npos, and substr(0, npos) is the whole remaining text, so the
        // last number goes through the same test as the others.
        const std::size_t comma = text.find(',');
        std::int64_t refresh = 0;
        // The size is tested before the number is added, so 100 numbers pass and the 101st is
        // refused. An empty piece, from "3,,5" or a comma at the end, fails in parse_count. The
        // upper bound is the largest signed 32-bit number, so the cast below loses nothing.
        if (!parse_count(text.substr(0, comma), refresh) || refresh < 1 || refresh > 0x7FFFFFFF ||
            refreshes.size() == 100) {
            return false;
        }
        refreshes.push_back(static_cast<std::uint32_t>(refresh));
        if (comma == std::string_view::npos) {
            return true;
        }
        // Drops the number just read together with its comma: "10,20" has its comma at index 2, so
        // 3 characters go and "20" is left for the next turn.
        text.remove_prefix(comma + 1);
    }
}

// The one shape of a refused value, so no option can quote its value raw.
std::string takes_refusal(std::string_view option, std::string_view takes, std::string_view value)
{
    // Gives, for example: --rate takes 22050, 44100 or 48000, not "8000". The takes text is
    // written to fit between "takes" and "not", so a row's wording has to read well there.
    return std::string(option) + " takes " + std::string(takes) + ", not \"" + escaped_text(value) +
           "\"";
}

// The order of the rows is the order of the options in the usage text. A read gets the word after
// the option, or an empty view when the row has no placeholder, and returns false to refuse it. A
// row whose read can return false must have a takes text, because takes_refusal builds the message
// from it and the assertion below the table does not test for that.
constexpr std::array option_rows{
    OptionRow{.name = "--data",
              .placeholder = "DIR",
              .read =
                  [](std::string_view value, Options& options) {
                      // Kept as typed. A name given here turns off the search in
                      // check_data_folder, which then asks only whether the folder can be entered,
                      // not whether it holds the music.
                      options.data_dir = value;
                      return true;
                  },
              .help = "read the data files from DIR (default: the first that holds\n"
                      "ppp.s3m of the current folder, ../share/textdemo beside the\n"
                      "installed binary, and the build's data folder when run from\n"
                      "the build)"},
    // Which names there are is the frontends' table's to say: checked once the line is read.
    OptionRow{.name = "--video",
              .placeholder = "NAME",
              .read =
                  [](std::string_view value, Options& options) {
                      options.video = value;
                      return true;
                  },
              .help = "where the picture goes: terminal (default when standard output\n"
                      "is a terminal), window (a window of its own) or none (no\n"
                      "display; default otherwise)"},
    OptionRow{.name = "--audio",
              .placeholder = "NAME",
              .takes = "sdl or none",
              .read =
                  [](std::string_view value, Options& options) {
                      // Records that the user chose, whatever the choice: main hands the flag to
                      // setup_prepare, so naming the default still differs from naming nothing. It
                      // may be set before the value is judged, because a refusal ends the reading
                      // of the line.
                      options.audio_given = true;
                      if (value == "sdl") {
                          options.audio = AudioOutput::device;
                      } else if (value == "none") {
                          options.audio = AudioOutput::none;
                      } else {
                          return false;
                      }
                      return true;
                  },
              .help = "sdl (default; silent if no device opens) or none (no output,\n"
                      "the music still plays and times the demo)"},
    OptionRow{.name = "--rate",
              .placeholder = "HZ",
              .takes = "22050, 44100 or 48000",
              .read =
                  [](std::string_view value, Options& options) {
                      // The rate is compared as text, not as a number, so "044100" or "44100.0" is
                      // refused although its value would match.
                      options.rate_given = true;
                      if (value == "22050") {
                          options.rate_hz = 22050;
                      } else if (value == "44100") {
                          options.rate_hz = 44100;
                      } else if (value == "48000") {
                          options.rate_hz = 48000;
                      } else {
                          return false;
                      }
                      return true;
                  },
              .help = "mixing rate: 22050, 44100 (default) or 48000"},
    OptionRow{.name = "--av-offset",
              .placeholder = "MS",
              .takes = "a whole number of milliseconds from -500 to 500",
              .read =
                  [](std::string_view value, Options& options) {
                      // A leading '+' reads as the sign it is.
                      const std::string_view digits =
                          value.size() > 1 && value.front() == '+' ? value.substr(1) : value;
                      std::int32_t offset_ms = 0;
                      const auto* end = digits.data() + digits.size();
                      // parse_count would refuse the negative offsets this option allows, so the
                      // number is read here. from_chars knows no plus sign, which is why one was
                      // taken off above: "+20" arrives as "20". A lone "+" was left in place and
                      // fails here, as does a number followed by anything else, such as "20ms".
                      const auto result = std::from_chars(digits.data(), end, offset_ms);
                      if (result.ec != std::errc{} || result.ptr != end || offset_ms < -500 ||
                          offset_ms > 500) {
                          return false;
                      }
                      options.av_offset_ms = offset_ms;
                      options.av_offset_given = true;
                      return true;
                  },
              .help = "show the picture MS milliseconds later than the sound as heard\n"
                      "(negative: earlier), for an output that reports its latency\n"
                      "wrongly; -500 to 500, default 0 (see --sync-check)"},
    OptionRow{.name = "--sync-check",
              .read =
                  [](std::string_view, Options& options) {
                      // main runs run_sync_check in place of the demo when this is set, and also
                      // counts it as --no-setup when it prepares the setup, so the two options
                      // need not be given together.
                      options.sync_check = true;
                      return true;
                  },
              .help = "instead of the demo, a flash with a click once a second, until\n"
                      "Esc or 30 seconds, without the setup screens: a flash after its\n"
                      "click wants a negative --av-offset, one before it a positive"},
    OptionRow{.name = "--mono",
              .read =
                  [](std::string_view, Options& options) {
                      options.channels = 1;
                      options.channels_given = true;
                      return true;
                  },
              .help = "mix in mono"},
    OptionRow{.name = "--stereo-separation",
              .placeholder = "PERCENT",
              .takes = "a whole number of per cent, 0 to 200",
              .read =
                  [](std::string_view value, Options& options) {
                      // parse_count has already refused negative numbers, so the upper bound is
                      // the one left to test, and the result fits an int.
                      std::int64_t percent = 0;
                      if (!parse_count(value, percent) || percent > 200) {
                          return false;
                      }
                      options.stereo_separation = static_cast<int>(percent);
                      options.separation_given = true;
                      return true;
                  },
              .help = "how far apart the left and right channels sound, in per cent:\n"
                      "0 (both alike) to 200; 100, the module's own, by default"},
    OptionRow{.name = "--no-setup",
              .read =
                  [](std::string_view, Options& options) {
                      options.no_setup = true;
                      return true;
                  },
              .help = "skip the setup screens, accepting saved or default choices\n"
                      "(saved in $XDG_CONFIG_HOME/textdemo/setup.conf, by default\n"
                      "~/.config/textdemo/setup.conf)"},
    OptionRow{.name = "--clock",
              .placeholder = "NAME",
              .takes = "real or virtual",
              .read =
                  [](std::string_view value, Options& options) {
                      // Lets check_record tell a typed --clock real, which contradicts --record
                      // and is refused, from a clock that nobody named, which it sets to virtual
                      // without a word.
                      options.clock_given = true;
                      if (value == "real") {
                          options.clock = ClockMode::real;
                      } else if (value == "virtual") {
                          options.clock = ClockMode::virtual_time;
                      } else {
                          return false;
                      }
                      return true;
                  },
              .help = "real (default) or virtual: a deterministic 70.086 Hz clock that\n"
                      "advances only while the demo waits, as fast as the machine allows"},
    OptionRow{.name = "--max-ticks",
              .placeholder = "N",
              .takes = "a whole number 0 or more",
              .read = [](std::string_view value,
                         Options& options) { return parse_count(value, options.max_ticks); },
              .help = "stop with status 3 when the frame clock would pass N refreshes"},
    OptionRow{.name = "--start-at",
              .placeholder = "WHERE",
              .takes = "a part (intro, wobble, water, tunnel-2, tunnel-0, landscape, fire), M:SS "
                       "or a refresh number 1 or more",
              .read = [](std::string_view value,
                         Options& options) { return viewer_parse_point(value, options.start_at); },
              .help = "start there, the demo run on the virtual clock up to it unseen:\n"
                      "a part's name (intro, wobble, water, tunnel-2, tunnel-0,\n"
                      "landscape, fire), M:SS or a refresh number"},
    OptionRow{.name = "--stop-at",
              .placeholder = "WHERE",
              .takes = "a part (intro, wobble, water, tunnel-2, tunnel-0, landscape, fire), M:SS "
                       "or a refresh number 1 or more",
              .read = [](std::string_view value,
                         Options& options) { return viewer_parse_point(value, options.stop_at); },
              .help = "end with status 0 on reaching it (as --start-at; a part: its\n"
                      "first refresh, which is not shown)"},
    OptionRow{.name = "--loop",
              .read =
                  [](std::string_view, Options& options) {
                      options.loop = true;
                      return true;
                  },
              .help = "after the closing start again, without the setup screens, each\n"
                      "time as the first, until the run is ended (Ctrl+Alt+Delete, a\n"
                      "signal, closing the window)"},
    // Whether the frontend has no keyboard of its own, and the script itself, are checked once
    // the line is read.
    OptionRow{.name = "--keys",
              .placeholder = "FILE",
              .read =
                  [](std::string_view value, Options& options) {
                      options.keys_file = value;
                      return true;
                  },
              .help = "scripted keys, lines \"TICK down|up KEY\" (KEY: esc, space, enter,\n"
                      "kp_minus, kp_plus, kp_delete, delete, lctrl, rctrl, lalt, ralt,\n"
                      "a..z, or a raw byte 0xNN); without a keyboard the final key wait\n"
                      "is answered with Enter; lines \"TICK view ACTION\" take the\n"
                      "viewer's controls (pause, step, back, forward, previous, next,\n"
                      "beginning, screenshot, or seek REFRESH)"},
    // Opened (and so created) by the recorders after the checks, not here.
    OptionRow{.name = "--dump-pages",
              .placeholder = "FILE",
              .read =
                  [](std::string_view value, Options& options) {
                      // Left relative, unlike the key log's and the recording's names: main opens
                      // this file and the trace before it changes into the data folder, so the
                      // name still counts from where the user started the program.
                      options.dump_pages_file = value;
                      return true;
                  },
              .help = "one 8776-byte record per refresh: u32 refresh, u8 rows, u8 font\n"
                      "block, u8 blink, u8 0, 768 bytes of colour registers, 8000 bytes\n"
                      "of page"},
    OptionRow{.name = "--trace",
              .placeholder = "FILE",
              .read =
                  [](std::string_view value, Options& options) {
                      options.trace_file = value;
                      return true;
                  },
              .help = "one line per refresh: \"refresh order row\""},
    OptionRow{.name = "--key-log",
              .placeholder = "FILE",
              .read =
                  [](std::string_view value, Options& options) {
                      // Only noted here; check_key_log later tests that the frontend is the
                      // terminal and makes the name absolute.
                      options.frontend_settings.key_log_file = value;
                      return true;
                  },
              .help = "in a terminal: one line per scan-code byte its keys became,\n"
                      "\"MS 0xNN\" (milliseconds since the start)"},
    OptionRow{.name = "--dots",
              .placeholder = "N",
              .takes = "8 or 9",
              .read =
                  [](std::string_view value, Options& options) {
                      if (value != "8" && value != "9") {
                          return false;
                      }
                      // The text is known to be the single character 8 or 9, so taking away '0'
                      // gives the number itself: '9' - '0' is 9.
                      options.frontend_settings.cell_dots = value[0] - '0';
                      return true;
                  },
              .help = "dots a text cell is wide in a window or a capture: 9 (default,\n"
                      "as the adapter draws mode 3: 720x400) or 8 (640x400)"},
    OptionRow{.name = "--crt",
              .read =
                  [](std::string_view, Options& options) {
                      options.crt = true;
                      return true;
                  },
              .help = "show a window, the page or a capture in the CRT look: scan lines,\n"
                      "a phosphor grille and a glow, the 400 lines scaled by a whole\n"
                      "number (default: the sharp picture; F8 toggles it)"},
    OptionRow{.name = "--terminal-colours",
              .placeholder = "palette|rgb|256",
              .takes = "palette, rgb or 256",
              .read =
                  [](std::string_view value, Options& options) {
                      TerminalColours& colours = options.frontend_settings.terminal_colours;
                      if (value == "palette") {
                          colours = TerminalColours::palette;
                      } else if (value == "rgb") {
                          colours = TerminalColours::rgb;
                      } else if (value == "256") {
                          colours = TerminalColours::palette_256;
                      } else {
                          return false;
                      }
                      return true;
                  },
              .help = "how a terminal gets its colours: its own 16 palette colours set\n"
                      "to the adapter's (default where it answers a palette query),\n"
                      "24-bit colour, or the nearest of 256 (by default 24-bit where\n"
                      "COLORTERM or terminfo says so)"},
    OptionRow{.name = "--no-vsync",
              .read =
                  [](std::string_view, Options& options) {
                      options.refresh_measurable = false;
                      return true;
                  },
              .help = "act as if the display refresh cannot be measured (the warning,\n"
                      "then a 70 Hz timer)"},
    // The file's type, and what the other options say of the capture, are checked once the line
    // is read.
    OptionRow{.name = "--record",
              .placeholder = "FILE",
              .read =
                  [](std::string_view value, Options& options) {
                      // A recording is asked for by this name not being empty: check_record
                      // chooses the capture frontend and the virtual clock from it. A single "-"
                      // stands for standard output and is kept as it is.
                      options.frontend_settings.record_file = value;
                      return true;
                  },
              .help = "render the demo into FILE on the virtual clock, as fast as the\n"
                      "machine allows: .mp4 (H.264, AAC), .mkv (H.264, FLAC), .webm\n"
                      "(VP9, Opus), .nut (H.264, FLAC), .wav (the music alone), a\n"
                      "folder (a name ending in /: numbered PNG pictures and\n"
                      "audio.wav), .png (a contact sheet of --frames), or - for a\n"
                      "stream on standard output (with --format)"},
    OptionRow{.name = "--format",
              .placeholder = "mp4|mkv|webm|nut|wav",
              .takes = "mp4, mkv, webm, nut or wav",
              .read =
                  [](std::string_view value, Options& options) {
                      // These names are repeated by hand in takes and placeholder above, so a
                      // format added to or dropped from the loop has to be changed there too.
                      for (const char* name : {"mp4", "mkv", "webm", "nut", "wav"}) {
                          if (value == name) {
                              options.frontend_settings.record_format = value;
                              return true;
                          }
                      }
                      return false;
                  },
              .help = "the container --record writes: needed with --record - (mkv,\n"
                      "webm, nut or wav; mp4 must seek back, so it needs a file);\n"
                      "with a file name it must agree with the extension",
              .capture_only = true},
    OptionRow{.name = "--fps",
              .placeholder = "N",
              .takes = "60, 50 or 30",
              .read =
                  [](std::string_view value, Options& options) {
                      // check_record takes a rate other than 0 as the sign that --fps was given,
                      // so 0 must not become a value this option can store.
                      int& rate = options.frontend_settings.frames_per_second;
                      if (value == "60") {
                          rate = 60;
                      } else if (value == "50") {
                          rate = 50;
                      } else if (value == "30") {
                          rate = 30;
                      } else {
                          return false;
                      }
                      return true;
                  },
              .help = "the video's frame rate: 60, 50 or 30, each frame the refresh on\n"
                      "screen at its time (default: every refresh, 70.086 Hz)",
              .capture_only = true},
    OptionRow{.name = "--size",
              .placeholder = "WxH",
              .takes = "WxH, each 16 to 8192",
              .read =
                  [](std::string_view value, Options& options) {
                      FrontendSettings& settings = options.frontend_settings;
                      // Writes straight into the settings, which works because parse_size touches
                      // them only when the whole value is good. size_given is set after it, so the
                      // flag goes with a size that was really read.
                      if (!parse_size(value, settings.width, settings.height)) {
                          return false;
                      }
                      settings.size_given = true;
                      return true;
                  },
              .help = "the picture's size (default 1440x1080; not 4:3 is letterboxed;\n"
                      "for a contact sheet, each picture's, default 480x360)",
              .capture_only = true},
    OptionRow{.name = "--lossless",
              .read =
                  [](std::string_view, Options& options) {
                      options.frontend_settings.lossless = true;
                      return true;
                  },
              .help = "with .mkv: FFV1 in RGB and FLAC",
              .capture_only = true},
    OptionRow{.name = "--quality",
              .placeholder = "fast|balanced|small",
              .takes = "fast, balanced or small",
              .read =
                  [](std::string_view value, Options& options) {
                      FrontendSettings& settings = options.frontend_settings;
                      if (value == "fast") {
                          settings.quality = CaptureQuality::fast;
                      } else if (value == "balanced") {
                          settings.quality = CaptureQuality::balanced;
                      } else if (value == "small") {
                          settings.quality = CaptureQuality::small;
                      } else {
                          return false;
                      }
                      // Needed beside the value itself because balanced can be typed or be the
                      // default: check_record passes this flag to capture_check, which is told
                      // whether the option was used, not which quality it named.
                      settings.quality_given = true;
                      return true;
                  },
              .help = "the video's encoding in .mp4, .mkv and .webm: fast (the\n"
                      "quickest, the largest file), balanced (default) or small",
              .capture_only = true},
    OptionRow{.name = "--frames",
              .placeholder = "LIST",
              .takes = "up to 100 refresh numbers (1 or more) separated by commas",
              .read =
                  [](std::string_view value, Options& options) {
                      // The list is filled while it is read, so a refused one may leave its first
                      // numbers behind; that does no harm as the refusal ends the program. A list
                      // that is not empty is how check_record knows that --frames was given.
                      return parse_refresh_list(value, options.frontend_settings.sheet_refreshes);
                  },
              .help = "the contact sheet's refreshes, comma-separated (default: one\n"
                      "typical moment of each part)",
              .capture_only = true},
    OptionRow{.name = "--help",
              .read =
                  [](std::string_view, Options& options) {
                      // The rest of the line is still read after this, so a misspelt option behind
                      // --help is refused instead of the help being shown. With --version on the
                      // same line the help wins, as main tests it first.
                      options.help = true;
                      return true;
                  },
              .help = "show this text and exit",
              .alias = "-h"},
    OptionRow{.name = "--version",
              .read =
                  [](std::string_view, Options& options) {
                      options.version = true;
                      return true;
                  },
              .help = "show the version and exit"},
};

// Every row reads and has its help; only a row with a value can say which values it takes.
static_assert(std::all_of(option_rows.begin(), option_rows.end(), [](const OptionRow& row) {
    // Checked while compiling, which the table being constexpr allows. usage_text makes a
    // string_view of help and parse_options calls read, both without a null test, so they depend
    // on this.
    return row.read != nullptr && row.help != nullptr &&
           (row.takes == nullptr || row.placeholder != nullptr);
}));

const char usage_preamble[] =
    "Usage: textdemo [OPTION]...\n"
    "A real-time demo in 80x50 colour text cells, in step with its music.\n"
    "\n";

// Written by hand and added after the option rows, so a changed key or exit status has to be
// changed here as well. Status 2, for one, is what usage_error in app/main.cpp exits with.
const char usage_closing[] =
    "\n"
    "Keys: Esc leaves a part, space drops into the water, keypad + and - change the flight\n"
    "speed, any key ends the demo at its close, Ctrl+Alt+Delete ends it at once; the main\n"
    "keyboard's + (or =) and - act as the keypad's. In a terminal without the kitty keyboard\n"
    "protocol a key counts as held until 0.15 s after the terminal last sent it. In a\n"
    "window Alt+Enter toggles full screen, F8 (there and on the page) toggles the CRT look,\n"
    "and closing the window ends the demo as SIGTERM would (status 143). In a window or a\n"
    "terminal F5 and F6 narrow and widen the stereo separation by 25 per cent and F7 picks\n"
    "the next interpolation, the title saying the new setting; the demo never sees those\n"
    "keys.\n"
    "Viewer keys: while the demo runs in a window or a terminal (not in the setup screens,\n"
    "which read the arrows), P or Pause pauses and resumes, . steps one refresh while paused,\n"
    "Left and Right go back and forward 5 seconds, PageUp and PageDown (or [ and ]) go to the\n"
    "start of the previous and the next part, Home goes to the beginning and F12 writes a\n"
    "screenshot, a PNG named with the date and the refresh, in the pictures folder of the XDG\n"
    "user folders or else the current one. The demo never sees these keys, not even while it\n"
    "waits for any key at its close. A part change moves the time, the music in step with the\n"
    "picture, while Esc leaves a part early as the demo always has. A window shows where the\n"
    "run is in a bar over the bottom of the picture for 2 seconds after each of these keys\n"
    "and while paused; a terminal shows it in the line below the picture, or in its title\n"
    "when it has no line to spare.\n"
    "Exit status: 0 after a run (or Esc at the refresh warning), 1 after a user exit,\n"
    "Ctrl+Alt+Delete, a missing picture or tunnel table or a recording that cannot be written,\n"
    "2 for a bad command line or no data folder, 3 after --max-ticks, 255 after a sound-system\n"
    "failure, 129, 130 or 143 after SIGHUP, SIGINT or SIGTERM, 141 (SIGPIPE) when the reader\n"
    "of --record - goes away.\n";

// Where an option's help starts: an option too long for the space before it puts its help on the
// lines below.
constexpr std::size_t help_column = 21;

// ---- the checks once the whole command line is read ----

// --record is --video capture with its file named, on the virtual clock; the capture's own
// options need it, and a file it cannot make is refused before anything starts.
bool check_record(Options& options, std::string& error)
{
    FrontendSettings& settings = options.frontend_settings;
    // No recording is wanted, so the two ways of half asking for one are refused: the capture
    // frontend without a file, and an option such as --fps that means something only to a capture.
    // capture_option holds the first of those on the line, so the message can name it.
    if (settings.record_file.empty()) {
        if (options.video == "capture") {
            error = "--video capture needs --record FILE";
            return false;
        }
        if (!options.capture_option.empty()) {
            error = options.capture_option + " belongs to a capture: add --record FILE";
            return false;
        }
        return true;
    }
    // --video capture beside --record says the same thing twice and is let through; any other name
    // contradicts it.
    if (!options.video.empty() && options.video != "capture") {
        error = "--record writes a capture, not --video " + escaped_text(options.video);
        return false;
    }
    if (options.clock_given && options.clock != ClockMode::virtual_time) {
        error = "--record runs on the virtual clock, not --clock real";
        return false;
    }
#if defined(__EMSCRIPTEN__)
    // Reached only when --record was given, as the branch above has returned otherwise, so a run
    // in a browser page without it passes this check.
    error = "--record writes a video file, which a browser page cannot: use the native textdemo";
    return false;
#else
    // Gets the file name as the user typed it, before it is made absolute below, together with
    // facts about which other options were used. On a refusal it is expected to have put the
    // message into error, which goes back to the user unchanged.
    if (!capture_check(settings.record_file, settings.record_format, settings.lossless,
                       settings.quality_given, !settings.sheet_refreshes.empty(),
                       settings.frames_per_second != 0, error)) {
        return false;
    }
    // Set here for check_video, which runs next and looks the frontend up by this name. The later
    // checks then judge the capture like a frontend named on the command line.
    options.video = "capture";
    options.clock = ClockMode::virtual_time;
    // main enters the data folder before it starts the frontend, so a relative name would by then
    // point into the data. The "-" has to be left out, as absolute would turn it into a file of
    // that name in the current folder.
    if (settings.record_file != "-") { // standard output
        settings.record_file = std::filesystem::absolute(settings.record_file).string();
    }
    return true;
#endif
}

bool check_video(Options& options, std::string& error)
{
    // From here on options.frontend is set, and the later checks and main use it without a null
    // test. The default is a reference and so cannot be missing; a name that find_frontend does
    // not know gives null and is refused below.
    options.frontend = options.video.empty() ? &default_frontend() : find_frontend(options.video);
    if (options.frontend == nullptr) {
        error = takes_refusal("--video", frontend_names(), options.video);
        return false;
    }
    return true;
}

bool check_keys_keyboard(Options& options, std::string& error)
{
    // Reads options.frontend and so must run after check_video. Without this refusal the script
    // would be dropped silently, since main loads it only for a frontend that is not interactive.
    if (!options.keys_file.empty() && options.frontend->interactive) {
        error = "--keys drives the headless machine, which has no keyboard: add --video none";
        return false;
    }
    return true;
}

bool check_key_log(Options& options, std::string& error)
{
    // A reference, so the absolute name worked out below replaces the typed one in the settings
    // that main hands to the frontend.
    std::string& file = options.frontend_settings.key_log_file;
    if (file.empty()) {
        return true;
    }
    // Judges the frontend that was settled, not the word typed: --key-log alone is accepted where
    // the terminal is the default, and refused where standard output leads to another default.
    if (std::string_view(options.frontend->name) != "terminal") {
        error = "--key-log records a terminal's keys: use it with --video terminal";
        return false;
    }
    // Paths on the command line are the user's, relative to where they started us.
    file = std::filesystem::absolute(file).string();
    return true;
}

// Read to the end through stdio, so a pipe works and a folder (which opens, but cannot be read)
// is refused with the reason, as a missing file is.
bool check_key_script(Options& options, std::string& error)
{
    const std::string& file_name = options.keys_file;
    if (file_name.empty()) {
        return true;
    }
    // Reads errno when it is called, so it has to follow the failed call directly, with no other
    // library call between them that could change the number.
    const auto refuse = [&] {
        error =
            "cannot read the key script " + escaped_text(file_name) + ": " + std::strerror(errno);
        return false;
    };
    std::FILE* file = std::fopen(file_name.c_str(), "rb");
    if (file == nullptr) {
        return refuse();
    }
    std::string text;
    std::array<char, 4096> block{};
    std::size_t got = 0;
    // fread returns 0 both at the end of the file and on an error, so the loop stops for either
    // and ferror has to tell them apart. A last block shorter than 4096 bytes is added by its real
    // length.
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
        text.append(block.data(), got);
    }
    if (std::ferror(file) != 0) {
        // fclose may set errno itself, so the reason of the failed read is kept over the call and
        // put back for refuse.
        const int reason = errno;
        std::fclose(file);
        errno = reason;
        return refuse();
    }
    std::fclose(file);
    std::string script_error;
    // Parsing here, before the machine starts, turns a bad line into a refusal of the command
    // line. The parser's own message gets a separate string so that the file name can be put
    // before it. main later moves the parsed script into key_script_load.
    if (!parse_key_script(text, options.key_script, script_error)) {
        error = "bad key script " + escaped_text(file_name) + ", " + script_error;
        return false;
    }
    return true;
}

bool holds_music(const std::string& folder)
{
    struct stat info {};
    // Asks only whether the name exists, following links; nothing is opened. An stat error of
    // whatever kind counts as not there, so the search goes on to the next folder.
    return stat((folder + "/ppp.s3m").c_str(), &info) == 0;
}

// Where the data may be when --data names none, in the order tried: the current folder, the
// installed data beside the binary wherever the install was put or moved, and the build's own data
// only for the binary the build made (a copy elsewhere must not quietly depend on the build tree).
std::vector<std::string> data_folder_candidates()
{
    std::vector<std::string> candidates{"."};
    std::error_code error;
    // The link gives the full path of the running binary, which argv[0] need not do when the
    // program was found through PATH. Where it cannot be read, the current folder is the one place
    // left to look.
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return candidates;
    }
    const std::filesystem::path binary_folder = binary.parent_path();
    // lexically_normal works on the text alone: /opt/demo/bin joined with ../share/textdemo
    // becomes /opt/demo/share/textdemo. The folder need not exist, and the user sees the short
    // form if the search fails.
    candidates.push_back((binary_folder / TEXTDEMO_RELATIVE_DATA_DIR).lexically_normal().string());
    const std::filesystem::path build_folder = TEXTDEMO_BUILD_DIR;
    // equivalent compares the folders on disk, not their spelling, so a build folder reached
    // through a link still matches. Passing error makes it return false, where it would otherwise
    // throw, when the build folder is no longer there.
    if (!build_folder.empty() && std::filesystem::equivalent(binary_folder, build_folder, error)) {
        candidates.push_back(TEXTDEMO_DATA_DIR);
    }
    return candidates;
}

// The folder is found (or taken as named) and must be one the process can enter, as chdir would
// judge it: whether it holds the music is the sound system's to say, as for every data file.
// Looked at, not entered, so reading a command line changes nothing.
bool check_data_folder(Options& options, std::string& error)
{
    if (options.data_dir.empty()) {
        const std::vector<std::string> candidates = data_folder_candidates();
        for (const std::string& candidate : candidates) {
            // The first folder that holds the music wins, so a ppp.s3m in the current folder comes
            // before the installed one.
            if (holds_music(candidate)) {
                options.data_dir = candidate;
                break;
            }
        }
        // Still empty means that no candidate matched. The message lists them in the order they
        // were tried, parted by commas, so the user can see where the file was looked for.
        if (options.data_dir.empty()) {
            std::string tried;
            for (const std::string& candidate : candidates) {
                tried += (tried.empty() ? "" : ", ") + escaped_text(candidate);
            }
            error = "no data folder holds ppp.s3m (tried " + tried + "); name one with --data";
            return false;
        }
    }
    struct stat info {};
    int reason = 0;
    // Each failed call's errno is saved at once in reason, where 0 means the folder passed.
    // S_ISDIR is a plain test that sets no errno, so ENOTDIR is supplied by hand when the name is
    // a file. For a folder, X_OK asks for the right to enter it, which is what main's chdir will
    // need.
    if (stat(options.data_dir.c_str(), &info) != 0) {
        reason = errno;
    } else if (!S_ISDIR(info.st_mode)) {
        reason = ENOTDIR;
    } else if (access(options.data_dir.c_str(), X_OK) != 0) {
        reason = errno;
    }
    if (reason != 0) {
        error = data_folder_refusal(options.data_dir, reason);
        return false;
    }
    return true;
}

// The checks, in the order their refusals take precedence: --record settles the frontend and the
// clock, the frontend settles what --keys and --key-log may do, and the files named come last.
bool check_run_points(Options& options, std::string& error)
{
    // A stop_at of 0 means that none was given. Equal points are refused too: --start-at 500
    // --stop-at 500 would end on a refresh that is not shown, leaving nothing to see.
    if (options.stop_at != 0 && options.stop_at <= options.start_at) {
        error = "--stop-at must come after --start-at";
        return false;
    }
    return true;
}

// Two steps pass on results: check_record fills in options.video for check_video, and check_video
// fills in options.frontend, which the keyboard and key-log checks follow as a pointer. Moving
// either of those above check_video would have them read a frontend not yet chosen. A new check
// takes the same two arguments and sets error when it returns false.
constexpr std::array option_checks{check_record,     check_video,      check_keys_keyboard,
                                   check_key_log,    check_key_script, check_run_points,
                                   check_data_folder};

const OptionRow* find_option(std::string_view name)
{
    for (const OptionRow& row : option_rows) {
        // The whole word must match, so there are no shortened names, and "--rate=44100" is an
        // unknown option: a value is a word of its own. The null test guards the comparison, which
        // would otherwise measure the length of a null alias. The pointer returned leads into the
        // table and stays good for the whole run.
        if (name == row.name || (row.alias != nullptr && name == row.alias)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

std::span<const OptionRow> option_table()
{
    // A view of the one constexpr table, with nothing copied; the table lives as long as the
    // program, so the span may be kept.
    return option_rows;
}

// Reads the line from left to right, writing into options as it goes, then runs the checks on the
// result. On false, error holds the message and options may be half filled, so the caller must not
// start a run with them. When an option is repeated, the later value replaces the earlier one.
bool parse_options(int argc, char** argv, Options& options, std::string& error)
{
    // --start-at and --stop-at name the parts by the viewer's chapters.
    if (viewer_chapters().empty()) {
        // Has to happen before the loop, because the reads of those two options call
        // viewer_parse_point while the line is still being read. The test for empty keeps a second
        // call from handing the chapters over again.
        hand_chapters_to_viewer();
    }
    for (int index = 1; index < argc; ++index) {
        const std::string_view given = argv[index];
        const OptionRow* row = find_option(given);
        // A word without dashes lands here too, unless it is the value of the option before it:
        // the program takes no free arguments.
        if (row == nullptr) {
            error = "unknown option \"" + escaped_text(given) + "\"";
            return false;
        }
        std::string_view value;
        if (row->placeholder != nullptr) {
            if (index + 1 >= argc) {
                error = std::string(given) + " needs a value";
                return false;
            }
            // The next word is the value whatever it looks like, and is stepped over. That is what
            // lets "--av-offset -20" and "--record -" work; it also means that "--data --mono"
            // names a folder called --mono.
            value = argv[++index];
            // An empty name or word is a mistake (an unset variable in a script, say), not a
            // request for the default.
            if (value.empty()) {
                error = std::string(given) + " needs a value, not an empty one";
                return false;
            }
        }
        // Only the first such option is kept, so a refusal in check_record names the one that
        // stands first on the line.
        if (row->capture_only && options.capture_option.empty()) {
            options.capture_option = row->name;
        }
        if (!row->read(value, options)) {
            // Uses the row's name and not the typed word, so the message has the long form even if
            // an alias was given.
            error = takes_refusal(row->name, row->takes, value);
            return false;
        }
    }
    // Returns before the checks, so the help and the version can be had where no data folder
    // exists. options.frontend has not been chosen at this point, and main returns before it would
    // use it.
    if (options.help || options.version) {
        return true;
    }
    for (const auto check : option_checks) {
        if (!check(options, error)) {
            return false;
        }
    }
    return true;
}

std::string usage_text()
{
    std::string text = usage_preamble;
    for (const OptionRow& row : option_rows) {
        std::string head = std::string("  ") + row.name;
        if (row.placeholder != nullptr) {
            head += std::string(" ") + row.placeholder;
        }
        std::string_view help = row.help;
        // The 2 keeps at least two blanks between an option and its help. "  --rate HZ" is 11
        // characters long, and 13 fits within 21, so it is filled up to the column; "
        // --stereo-separation PERCENT" has 29 and sends its help to the next line.
        if (head.size() + 2 > help_column) {
            head += '\n';
            // Grows by 21 from the length that already counts the line break, so the new line
            // begins with exactly 21 blanks however long the option was.
            head.resize(head.size() + help_column, ' ');
        } else {
            head.resize(help_column, ' ');
        }
        text += head;
        // Every line break inside the help is followed by the same 21 blanks, which keeps the text
        // in one column. The rows therefore hold their breaks but no indent, and the last line,
        // which ends without a break, is added after the loop.
        for (std::size_t end = help.find('\n'); end != std::string_view::npos;
             end = help.find('\n')) {
            text += std::string(help.substr(0, end)) + '\n' + std::string(help_column, ' ');
            help.remove_prefix(end + 1);
        }
        text += std::string(help) + '\n';
    }
    return text + usage_closing;
}

// Shared by check_data_folder and by main, where chdir can still fail, so both refusals read
// alike. The error number is an argument because the global errno may have changed since the
// failing call, and the check has one case, a file in place of a folder, that never set it.
std::string data_folder_refusal(const std::string& folder, int error_number)
{
    return "cannot use the data folder " + escaped_text(folder) + ": " +
           std::strerror(error_number);
}
