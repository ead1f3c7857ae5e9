// app/options.cpp: command-line parsing; the usage text is the README's options section.

#include "app/options.h"

#include <charconv>
#include <string_view>

#include "machine/escaped_text.h"

const char usage_text[] =
    "Usage: textdemo [OPTION]...\n"
    "A real-time demo in 80x50 colour text cells, in step with its music.\n"
    "\n"
    "  --data DIR         read the data files from DIR (default: the first that holds\n"
    "                     ppp.s3m of the current folder, ../share/textdemo beside the\n"
    "                     installed binary, and the build's data folder when run from\n"
    "                     the build)\n"
    "  --video NAME       where the picture goes: terminal (default when standard output\n"
    "                     is a terminal), window (a window of its own) or none (no\n"
    "                     display; default otherwise)\n"
    "  --audio NAME       sdl (default; silent if no device opens) or none (no output,\n"
    "                     the music still plays and times the demo)\n"
    "  --rate HZ          mixing rate: 22050, 44100 (default) or 48000\n"
    "  --mono             mix in mono\n"
    "  --no-setup         skip the setup screens, accepting saved or default choices\n"
    "                     (saved in $XDG_CONFIG_HOME/textdemo/setup.conf, by default\n"
    "                     ~/.config/textdemo/setup.conf)\n"
    "  --clock NAME       real (default) or virtual: a deterministic 70.086 Hz clock that\n"
    "                     advances only while the demo waits, as fast as the machine allows\n"
    "  --max-ticks N      stop with status 3 when the frame clock would pass N refreshes\n"
    "  --keys FILE        scripted keys, lines \"TICK down|up KEY\" (KEY: esc, space, enter,\n"
    "                     kp_minus, kp_plus, kp_delete, delete, lctrl, rctrl, lalt, ralt,\n"
    "                     a..z, or a raw byte 0xNN); without a keyboard the final key wait\n"
    "                     is answered with Enter\n"
    "  --dump-pages FILE  one 8776-byte record per refresh: u32 refresh, u8 rows, u8 font\n"
    "                     block, u8 blink, u8 0, 768 bytes of colour registers, 8000 bytes\n"
    "                     of page\n"
    "  --trace FILE       one line per refresh: \"refresh order row\"\n"
    "  --key-log FILE     in a terminal: one line per scan-code byte its keys became,\n"
    "                     \"MS 0xNN\" (milliseconds since the start)\n"
    "  --dots N           dots a text cell is wide in a window or a capture: 9 (default,\n"
    "                     as the adapter draws mode 3: 720x400) or 8 (640x400)\n"
    "  --terminal-colours palette|rgb|256\n"
    "                     how a terminal gets its colours: its own 16 palette colours set\n"
    "                     to the adapter's (default where it answers a palette query),\n"
    "                     24-bit colour, or the nearest of 256 (by default 24-bit where\n"
    "                     COLORTERM or terminfo says so)\n"
    "  --no-vsync         act as if the display refresh cannot be measured (the warning,\n"
    "                     then a 70 Hz timer)\n"
    "  --record FILE      render the demo into FILE on the virtual clock, as fast as the\n"
    "                     machine allows: .mp4 (H.264, AAC), .mkv (H.264, FLAC), .webm\n"
    "                     (VP9, Opus), .wav (the music alone), a folder (a name ending\n"
    "                     in /: numbered PNG pictures and audio.wav) or .png (a contact\n"
    "                     sheet of --frames)\n"
    "  --fps N            the video's frame rate: 60, 50 or 30, each frame the refresh on\n"
    "                     screen at its time (default: every refresh, 70.086 Hz)\n"
    "  --size WxH         the picture's size (default 1440x1080; not 4:3 is letterboxed;\n"
    "                     for a contact sheet, each picture's, default 480x360)\n"
    "  --lossless         with .mkv: FFV1 in RGB and FLAC\n"
    "  --frames LIST      the contact sheet's refreshes, comma-separated (default: one\n"
    "                     typical moment of each part)\n"
    "  --help             show this text and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Keys: Esc leaves a part, space drops into the water, keypad + and - change the flight\n"
    "speed, any key ends the demo at its close, Ctrl+Alt+Delete ends it at once; the main\n"
    "keyboard's + (or =) and - act as the keypad's. In a terminal without the kitty keyboard\n"
    "protocol a key counts as held until 0.15 s after the terminal last sent it. In a\n"
    "window Alt+Enter toggles full screen, and closing the window ends the demo as SIGTERM\n"
    "would (status 143).\n"
    "Exit status: 0 after a run (or Esc at the refresh warning), 1 after a user exit,\n"
    "Ctrl+Alt+Delete, a missing picture or tunnel table or a recording that cannot be written,\n"
    "2 for a bad command line or no data folder, 3 after --max-ticks, 255 after a sound-system\n"
    "failure, 129, 130 or 143 after SIGHUP, SIGINT or SIGTERM.\n";

namespace {

bool parse_count(std::string_view text, std::int64_t& value)
{
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc{} && result.ptr == end && value >= 0;
}

// "WxH", each side 16 to 8192.
bool parse_size(std::string_view text, int& width, int& height)
{
    const std::size_t cross = text.find('x');
    std::int64_t parsed_width = 0;
    std::int64_t parsed_height = 0;
    if (cross == std::string_view::npos || !parse_count(text.substr(0, cross), parsed_width) ||
        !parse_count(text.substr(cross + 1), parsed_height)) {
        return false;
    }
    if (parsed_width < 16 || parsed_width > 8192 || parsed_height < 16 || parsed_height > 8192) {
        return false;
    }
    width = static_cast<int>(parsed_width);
    height = static_cast<int>(parsed_height);
    return true;
}

// Refresh numbers 1 and up, comma-separated, at most 100.
bool parse_refresh_list(std::string_view text, std::vector<std::uint32_t>& refreshes)
{
    refreshes.clear();
    while (true) {
        const std::size_t comma = text.find(',');
        std::int64_t refresh = 0;
        if (!parse_count(text.substr(0, comma), refresh) || refresh < 1 || refresh > 0x7FFFFFFF ||
            refreshes.size() == 100) {
            return false;
        }
        refreshes.push_back(static_cast<std::uint32_t>(refresh));
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace

bool parse_options(int argc, char** argv, Options& options, std::string& error)
{
    for (int index = 1; index < argc; ++index) {
        const std::string_view option = argv[index];
        const auto value = [&](std::string& out) {
            if (index + 1 >= argc) {
                error = std::string(option) + " needs a value";
                return false;
            }
            out = argv[++index];
            // An empty name or word is a mistake (an unset variable in a script, say), not a
            // request for the default.
            if (out.empty()) {
                error = std::string(option) + " needs a value, not an empty one";
                return false;
            }
            return true;
        };
        std::string text;
        if (options.capture_option.empty() && (option == "--fps" || option == "--size" ||
                                               option == "--lossless" || option == "--frames")) {
            options.capture_option = option;
        }
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--data") {
            if (!value(options.data_dir)) {
                return false;
            }
        } else if (option == "--video") {
            if (!value(options.video)) {
                return false;
            }
        } else if (option == "--audio") {
            if (!value(text)) {
                return false;
            }
            options.audio_given = true;
            if (text == "sdl") {
                options.audio = AudioOutput::device;
            } else if (text == "none") {
                options.audio = AudioOutput::none;
            } else {
                error = "--audio takes sdl or none, not \"" + escaped_text(text) + "\"";
                return false;
            }
        } else if (option == "--clock") {
            if (!value(text)) {
                return false;
            }
            options.clock_given = true;
            if (text == "real") {
                options.clock = ClockMode::real;
            } else if (text == "virtual") {
                options.clock = ClockMode::virtual_time;
            } else {
                error = "--clock takes real or virtual, not \"" + escaped_text(text) + "\"";
                return false;
            }
        } else if (option == "--max-ticks") {
            if (!value(text)) {
                return false;
            }
            if (!parse_count(text, options.max_ticks)) {
                error = "--max-ticks takes a whole number 0 or more, not \"" + escaped_text(text) +
                        "\"";
                return false;
            }
        } else if (option == "--rate") {
            if (!value(text)) {
                return false;
            }
            options.rate_given = true;
            if (text == "22050" || text == "44100" || text == "48000") {
                options.rate_hz = static_cast<std::uint32_t>(std::stoul(text));
            } else {
                error = "--rate takes 22050, 44100 or 48000, not \"" + escaped_text(text) + "\"";
                return false;
            }
        } else if (option == "--mono") {
            options.channels = 1;
            options.channels_given = true;
        } else if (option == "--keys") {
            if (!value(options.keys_file)) {
                return false;
            }
        } else if (option == "--dump-pages") {
            if (!value(options.dump_pages_file)) {
                return false;
            }
        } else if (option == "--key-log") {
            if (!value(options.key_log_file)) {
                return false;
            }
        } else if (option == "--trace") {
            if (!value(options.trace_file)) {
                return false;
            }
        } else if (option == "--dots") {
            if (!value(text)) {
                return false;
            }
            if (text != "8" && text != "9") {
                error = "--dots takes 8 or 9, not \"" + escaped_text(text) + "\"";
                return false;
            }
            options.cell_dots = text[0] - '0';
        } else if (option == "--record") {
            if (!value(options.record_file)) {
                return false;
            }
            if (options.record_file.empty()) {
                error = "--record needs a file name";
                return false;
            }
        } else if (option == "--fps") {
            if (!value(text)) {
                return false;
            }
            if (text != "60" && text != "50" && text != "30") {
                error = "--fps takes 60, 50 or 30, not \"" + escaped_text(text) + "\"";
                return false;
            }
            options.frames_per_second = std::stoi(text);
        } else if (option == "--size") {
            if (!value(text)) {
                return false;
            }
            if (!parse_size(text, options.width, options.height)) {
                error = "--size takes WxH, each 16 to 8192, not \"" + escaped_text(text) + "\"";
                return false;
            }
            options.size_given = true;
        } else if (option == "--lossless") {
            options.lossless = true;
        } else if (option == "--frames") {
            if (!value(text)) {
                return false;
            }
            if (!parse_refresh_list(text, options.sheet_refreshes)) {
                error = "--frames takes up to 100 refresh numbers (1 or more) separated by "
                        "commas, not \"" +
                        escaped_text(text) + "\"";
                return false;
            }
        } else if (option == "--terminal-colours") {
            if (!value(text)) {
                return false;
            }
            if (text == "palette") {
                options.terminal_colours = TerminalColours::palette;
            } else if (text == "rgb") {
                options.terminal_colours = TerminalColours::rgb;
            } else if (text == "256") {
                options.terminal_colours = TerminalColours::palette_256;
            } else {
                error = "--terminal-colours takes palette, rgb or 256, not \"" + escaped_text(text) +
                        "\"";
                return false;
            }
        } else if (option == "--no-setup") {
            options.no_setup = true;
        } else if (option == "--no-vsync") {
            options.refresh_measurable = false;
        } else {
            error = "unknown option \"" + escaped_text(option) + "\"";
            return false;
        }
    }
    return true;
}
