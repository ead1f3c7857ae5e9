// tests/app/options_test.cpp: the option table: what each option reads, the refusals made once the
// whole line is read and their precedence, and that no option lets a hostile value reach the
// terminal raw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/options.h"
#include "machine/escaped_text.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Checks the command line parser in the test process and, for hostile values, through the built
// binary too. The table-driven tests give each case a fresh folder, parse its arguments there with
// parse_in, and compare the resulting Parsed with the expected settings or the exact refusal text.
// The later tests walk option_table() itself, so their coverage follows the parser's own rows, and
// terminal_safe judges what would reach the terminal. The current folder belongs to the whole
// process and parse_in changes it, so two parses must not run at once in one process.
struct Parsed {
    bool accepted = false;
    Options options;
    // Holds the bare refusal, without the "textdemo: " in front and the help hint behind that the
    // binary's output carries.
    std::string error;
};

// parse_options as main calls it, from inside `folder`: the checks judge relative names (and the
// data lookup's ".") where the user started us.
Parsed parse_in(const fs::path& folder, const std::vector<std::string>& arguments)
{
    // The strings own the bytes that argv points into. All of them are in place before the first
    // pointer is taken, since a later insertion could move them and leave the pointers dangling.
    std::vector<std::string> copies{"textdemo"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& copy : copies) {
        argv.push_back(copy.data());
    }
    // The closing null matches what main receives, but it is not counted: for "--video none" the
    // count passed is 3 while argv holds 4 pointers.
    argv.push_back(nullptr);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    Parsed parsed;
    parsed.accepted =
        parse_options(static_cast<int>(copies.size()), argv.data(), parsed.options, parsed.error);
    // Restored before returning, so the next case starts from the original folder and not from one
    // that belonged to an earlier case.
    fs::current_path(previous);
    return parsed;
}

// A folder the checks accept: it holds ppp.s3m (empty: whether it plays is the sound system's to
// say), a key script and a bad one.
struct OptionFolder {
    TempDir folder;
    OptionFolder()
    {
        write_text(folder.path / "ppp.s3m", "");
        write_text(folder.path / "keys", "5 down esc\n");
        // Only the key name is wrong here, so the refusal has to come from looking up the key and
        // not from the line's layout.
        write_text(folder.path / "bad-keys", "1 down nokey\n");
    }
};

// True when a terminal shown `bytes` sees text only: valid UTF-8 (no overlong form, surrogate or
// code point past U+10FFFF) without C0 controls but the line ends, DEL or C1 controls.
bool terminal_safe(std::string_view bytes)
{
    // The loop header does not advance: each pass steps over one ASCII byte or one whole sequence,
    // or returns.
    for (std::size_t at = 0; at < bytes.size();) {
        // Plain char may be signed, and a byte such as 0x9B would then be negative and pass for
        // ASCII in the comparison below.
        const auto lead = static_cast<std::uint8_t>(bytes[at]);
        if (lead < 0x80) {
            // The line feed is the one control let through; a tab, a carriage return and an escape
            // all fail.
            if ((lead < 0x20 && lead != '\n') || lead == 0x7F) {
                return false;
            }
            ++at;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        // A continuation byte where a lead is due (0x80 to 0xBF) has length 0. The size check
        // comes before the inner loop, so a sequence cut off by the end of the text is never read
        // past it.
        if (length == 0 || at + length > bytes.size()) {
            return false;
        }
        // The shift leaves just the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C2 9B the lead gives 2, and the next byte makes it 2 * 64 + 0x1B = 0x9B, a
        // C1 control that the last check refuses.
        std::uint32_t code_point = lead & (0x7Fu >> length);
        for (std::size_t index = 1; index < length; ++index) {
            const auto next = static_cast<std::uint8_t>(bytes[at + index]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code_point = (code_point << 6) | (next & 0x3Fu);
        }
        // The smallest code point that needs each length, indexed by that length. C0 AF decodes to
        // 0x2F, below 0x80, and so fails as overlong; ED A0 80 decodes to 0xD800 and fails as a
        // surrogate.
        const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code_point < shortest[length] || code_point > 0x10FFFF ||
            (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point <= 0x9F) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace

TEST(OptionTable, EachOptionReadsItsValueIntoItsSetting)
{
    struct ReadCase {
        const char* note;
        std::vector<std::string> arguments;
        // Gets the folder as well, because absolute names can only be worked out once the case's
        // temporary folder exists.
        std::function<void(const Options&, const fs::path&)> expect;
    };
    const std::vector<ReadCase> cases = {
        {"the sound, the clock and the display, each away from its default",
         {"--audio", "none", "--rate", "22050", "--mono", "--clock", "virtual", "--max-ticks", "77",
          "--no-setup", "--no-vsync", "--dots", "8", "--terminal-colours", "256", "--video", "none",
          "--av-offset", "-35"},
         [](const Options& options, const fs::path&) {
             // The value begins with a dash and must still be read as the offset, not taken for
             // another option.
             EXPECT_EQ(options.av_offset_ms, -35);
             EXPECT_TRUE(options.av_offset_given);
             EXPECT_EQ(options.audio, AudioOutput::none);
             EXPECT_EQ(options.rate_hz, 22050u);
             EXPECT_EQ(options.channels, 1);
             // These flags tell a value named on the line from a default; the next case expects
             // them false.
             EXPECT_TRUE(options.audio_given && options.rate_given && options.channels_given);
             EXPECT_EQ(options.clock, ClockMode::virtual_time);
             EXPECT_EQ(options.max_ticks, 77);
             EXPECT_TRUE(options.no_setup);
             EXPECT_FALSE(options.refresh_measurable);
             EXPECT_EQ(options.frontend_settings.cell_dots, 8);
             EXPECT_EQ(options.frontend_settings.terminal_colours, TerminalColours::palette_256);
             EXPECT_STREQ(options.frontend->name, "none");
         }},
        {"nothing given: the defaults, the data found in the current folder",
         {"--video", "none"},
         [](const Options& options, const fs::path&) {
             EXPECT_EQ(options.audio, AudioOutput::device);
             EXPECT_FALSE(options.audio_given || options.rate_given || options.channels_given);
             EXPECT_EQ(options.rate_hz, 44100u);
             // -1 means no limit was given. 0 is a real limit, which the hostile-value test uses
             // to end its runs.
             EXPECT_EQ(options.max_ticks, -1);
             // Found because the fixture puts ppp.s3m in the folder that is current during the
             // parse.
             EXPECT_EQ(options.data_dir, ".");
         }},
        {"a capture: the frontend and the clock follow --record, its name made absolute",
         {"--record", "out.mkv", "--fps", "50", "--size", "640x480", "--lossless", "--video",
          "capture"},
         [](const Options& options, const fs::path& folder) {
             const FrontendSettings& settings = options.frontend_settings;
             EXPECT_EQ(settings.record_file, (folder / "out.mkv").string());
             EXPECT_STREQ(options.frontend->name, "capture");
             EXPECT_EQ(options.clock, ClockMode::virtual_time);
             EXPECT_EQ(settings.frames_per_second, 50);
             EXPECT_EQ(settings.width, 640);
             EXPECT_EQ(settings.height, 480);
             EXPECT_TRUE(settings.size_given && settings.lossless);
         }},
        {"a contact sheet keeps its refreshes in the order given",
         {"--record", "sheet.png", "--frames", "30,1,2"},
         [](const Options& options, const fs::path&) {
             EXPECT_EQ(options.frontend_settings.sheet_refreshes,
                       (std::vector<std::uint32_t>{30, 1, 2}));
         }},
        {"the key script is read and parsed; the data folder named is kept as named",
         {"--keys", "keys", "--video", "none", "--data", "."},
         [](const Options& options, const fs::path&) {
             // Stops this check before the indexing below if the script came out empty.
             ASSERT_EQ(options.key_script.size(), 1u);
             EXPECT_EQ(options.key_script[0].tick, 5);
             EXPECT_EQ(options.key_script[0].byte, 0x01); // Esc's scan code
             EXPECT_EQ(options.data_dir, ".");
         }},
        {"the key log goes where the user named it, relative to where we started",
         {"--key-log", "log", "--video", "terminal"},
         [](const Options& options, const fs::path& folder) {
             EXPECT_EQ(options.frontend_settings.key_log_file, (folder / "log").string());
         }},
        {"-h is --help, and after it nothing is checked",
         {"-h", "--video", "hologram", "--keys", "missing"},
         [](const Options& options, const fs::path&) { EXPECT_TRUE(options.help); }},
    };
    for (const ReadCase& read_case : cases) {
        SCOPED_TRACE(read_case.note);
        OptionFolder folder;
        const Parsed parsed = parse_in(folder.folder.path, read_case.arguments);
        // The settings are looked at only after an accepted parse; a refusal ends the test and
        // shows the parser's own message.
        ASSERT_TRUE(parsed.accepted) << parsed.error;
        read_case.expect(parsed.options, folder.folder.path);
    }
}

// Several lines here are wrong in two ways, and the exact text shows which check comes first. With
// "--data missing --keys missing" the key script is named although --data stands first, so the
// order is that of the checks, not of the line.
TEST(OptionTable, RefusalsSayWhatIsWrongInTheirOrderOfPrecedence)
{
    struct RefusalCase {
        const char* note;
        std::vector<std::string> arguments;
        // A string and not a literal pointer, since one expected text is put together at run time
        // from frontend_names().
        std::string error;
    };
    const std::vector<RefusalCase> cases = {
        {"a value with an escape sequence comes out escaped",
         {"--terminal-colours", "\x1b[31mred"},
         "--terminal-colours takes palette, rgb or 256, not \"\\x1b[31mred\""},
        {"the last option without its value",
         {"--video", "none", "--rate"},
         "--rate needs a value"},
        {"an empty value", {"--trace", ""}, "--trace needs a value, not an empty one"},
        {"an offset beyond half a second",
         {"--av-offset", "+501"},
         "--av-offset takes a whole number of milliseconds from -500 to 500, not \"+501\""},
        {"an offset with its unit",
         {"--av-offset", "40ms"},
         "--av-offset takes a whole number of milliseconds from -500 to 500, not \"40ms\""},
        {"an option there is not", {"--frobnicate"}, "unknown option \"--frobnicate\""},
        {"the first capture-only option is the one named",
         {"--size", "64x64", "--fps", "60"},
         "--size belongs to a capture: add --record FILE"},
        {"the capture needs its file",
         {"--video", "capture"},
         "--video capture needs --record FILE"},
        {"--record before --video: the capture's refusal, not an unknown frontend",
         {"--video", "hologram", "--record", "x.mp4"},
         "--record writes a capture, not --video hologram"},
        {"a capture on the real clock",
         {"--record", "x.mp4", "--clock", "real"},
         "--record runs on the virtual clock, not --clock real"},
        {"a frontend there is not",
         {"--video", "hologram"},
         "--video takes " + frontend_names() + ", not \"hologram\""},
        {"--keys before --key-log where both are refused",
         {"--video", "window", "--key-log", "log", "--keys", "keys"},
         "--keys drives the headless machine, which has no keyboard: add --video none"},
        {"--key-log before reading the key script",
         {"--video", "none", "--keys", "missing", "--key-log", "log"},
         "--key-log records a terminal's keys: use it with --video terminal"},
        {"the key script before the data folder",
         {"--video", "none", "--data", "missing", "--keys", "missing"},
         "cannot read the key script missing: No such file or directory"},
        {"a key script with a bad line",
         {"--video", "none", "--keys", "bad-keys"},
         "bad key script bad-keys, line 1: unknown key \"nokey\": \"1 down nokey\""},
        {"a data folder there is not",
         {"--video", "none", "--data", "missing"},
         "cannot use the data folder missing: No such file or directory"},
        {"a file as the data folder",
         {"--video", "none", "--data", "keys"},
         "cannot use the data folder keys: Not a directory"},
    };
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.note);
        OptionFolder folder;
        const Parsed parsed = parse_in(folder.folder.path, refusal.arguments);
        EXPECT_FALSE(parsed.accepted);
        // The whole text is compared, so any change of wording in a refusal must be made in this
        // table too.
        EXPECT_EQ(parsed.error, refusal.error);
    }
}

TEST(OptionTable, WithoutDataAFolderThatHoldsNoneIsRefusedWithTheFoldersTried)
{
    TempDir empty;
    const Parsed parsed = parse_in(empty.path, {"--video", "none"});
    EXPECT_FALSE(parsed.accepted);
    // Searching backwards from position 0 can match only at 0, which makes this a test of how the
    // message starts. The other folders tried are left unchecked between this start and the ending
    // below.
    EXPECT_EQ(parsed.error.rfind("no data folder holds ppp.s3m (tried ., ", 0), 0u) << parsed.error;
    EXPECT_NE(parsed.error.find("); name one with --data"), std::string::npos) << parsed.error;
}

// Every option that takes a value, from the table itself, so a new one is covered without
// anyone adding it here. Each value is read in the test (the checks run in a folder of its own);
// what the command line takes, and each option's first value, go through the binary too, so
// main's own refusals (the recorders' files) and the status count.
TEST(OptionTable, NoOptionLetsAHostileValueReachTheTerminalRaw)
{
    // Each round adds 13 bytes holding an escape sequence, a C1 control in UTF-8 and a byte that
    // UTF-8 never uses, so the text ends at 102401 bytes. That is still below Linux's limit of 128
    // KB for a single argument, so the binary can be started with it.
    std::string long_text;
    while (long_text.size() < 100 * 1024) {
        long_text += "text \x1b[2J\xc2\x9b\xff ";
    }
    // Some literals are split because a hex escape takes in every hex digit that follows: joined
    // up, the 2 of "2J" would become part of \x9b.
    const std::vector<std::pair<const char*, std::string>> hostile_values = {
        {"a colour sequence", "\x1b[31m"},
        {"a title sequence", "\x1b]0;title\x07"},
        {"C1 CSI in UTF-8", "\xc2\x9b"
                            "2J"},
        {"C1 CSI as a raw byte", "\x9b"
                                 "2J"},
        {"bytes that are not UTF-8", "\xff\xfe\xc0\xaf\xed\xa0\x80"},
        {"a line break, a carriage return and DEL", "one\ntwo\rthree\x7f"},
        {"100 KB of text with controls in it", long_text},
    };
    const std::string help_pointer = "\nTry 'textdemo --help' for the options.\n";
    for (const OptionRow& row : option_table()) {
        // Rows without a placeholder are switches and have no value to attack with.
        if (row.placeholder == nullptr) {
            continue;
        }
        // A name may be any bytes: an option naming a file to write may take it and run on.
        const std::string_view placeholder = row.placeholder;
        const bool names_a_file = placeholder == "FILE" || placeholder == "DIR";
        for (std::size_t index = 0; index < hostile_values.size(); ++index) {
            const auto& [note, value] = hostile_values[index];
            SCOPED_TRACE(std::string(row.name) + ", " + note);
            // Everything before the tested option is valid, so a refusal can be put down to the
            // hostile value. An option already in the list, such as --audio, simply appears twice,
            // with the hostile value last.
            const std::vector<std::string> arguments = {
                "--data",     TEXTDEMO_DATA_DIR, "--audio", "none",   "--clock", "virtual",
                "--no-setup", "--max-ticks",     "0",       row.name, value};
            TempDir work; // the cwd: a name the option creates lands here
            const Parsed parsed = parse_in(work.path, arguments);
            // A failure shows the bytes escaped, so it cannot retitle this terminal either.
            if (!parsed.accepted) {
                EXPECT_TRUE(terminal_safe(parsed.error))
                    << escaped_text(parsed.error.substr(0, 200));
                // Needed besides terminal_safe, which accepts line feeds: the value "one\ntwo"
                // copied raw would pass there and fail here.
                EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "a refusal of one line";
            } else {
                EXPECT_TRUE(names_a_file) << "took \"" << escaped_text(value) << "\"";
            }
            // The binary runs for the first value of every option, and for a later value only if
            // the parser took it, as main may still refuse that one.
            if (!parsed.accepted && index > 0) {
                continue; // refused in the test; the binary's way out is shown by the first value
            }
            const auto result = run_textdemo(arguments, work.path);
            EXPECT_TRUE(terminal_safe(result.err)) << escaped_text(result.err.substr(0, 200));
            // Status 2 is a refusal and 3 a run stopped by --max-ticks; any other status fails
            // below.
            if (result.status == 2) {
                // Guards the subtraction that follows, which is unsigned and would wrap round on a
                // shorter output.
                ASSERT_GT(result.err.size(), help_pointer.size());
                EXPECT_EQ(result.err.rfind("textdemo: ", 0), 0u);
                const std::string line =
                    result.err.substr(0, result.err.size() - help_pointer.size());
                // Proves that the tail cut off was the hint itself; the next check then finds no
                // line break in what is left.
                EXPECT_EQ(result.err.substr(line.size()), help_pointer) << "a refusal of one line";
                EXPECT_EQ(line.find('\n'), std::string::npos) << "a refusal of one line";
            } else {
                // A binary that ran on must agree with the parser. The reverse is not demanded:
                // main may refuse with status 2 a name that the parser accepted.
                EXPECT_TRUE(parsed.accepted) << "status " << result.status;
                EXPECT_EQ(result.status, 3)
                    << "ran on to --max-ticks: " << escaped_text(result.err);
            }
        }
    }
}

TEST(OptionTable, TheFuzzersDictionaryHoldsEveryOption)
{
    const std::string dictionary =
        read_text(fs::path(TEXTDEMO_SOURCE_DIR) / "tests" / "fuzz" / "options.dict");
    for (const OptionRow& row : option_table()) {
        // The alias is null for an option that has just one name.
        for (const char* name : {row.name, row.alias}) {
            if (name != nullptr) {
                // The text sought is a whole dictionary line: the quoted name followed by the four
                // characters \x00, the dictionary's spelling of a zero byte. The line breaks on
                // both sides keep a name from matching inside a longer entry, and they also mean
                // that an entry on the very first line of the dictionary would not be found.
                EXPECT_NE(dictionary.find("\n\"" + std::string(name) + "\\x00\"\n"),
                          std::string::npos)
                    << name;
            }
        }
    }
}
