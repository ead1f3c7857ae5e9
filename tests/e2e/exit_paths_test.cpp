// tests/e2e/exit_paths_test.cpp: every way textdemo ends, through the binary on the virtual clock.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "content/s3m_writer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string start_lines = "Initializing MIDAS Digital Audio System\nLoading music\n";
const std::string closing_message = "Vilkoja elite production 1998 - me teimme sen taas :)\n\r";

// Runs textdemo on the data folder with the shared headless arguments; the extra ones go after
// them.
RunResult run_in(const fs::path& data, std::vector<std::string> extra = {})
{
    auto arguments = headless_arguments(data);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run_textdemo(arguments);
}

std::vector<std::uint8_t> fixture_bytes()
{
    return write_s3m(fixture_module(2, 3, 150));
}

} // namespace

TEST(ExitPaths, BadMusicFilesEndWithTheSoundSystemsMessageAndStatus255)
{
    // The lambda puts something, or nothing, where ppp.s3m belongs. The message is compared only
    // as the start of what follows the start lines, so a case may stop before the details, as the
    // cut short ones do before the byte counts.
    struct MusicCase {
        const char* note;
        std::function<void(const fs::path&)> make;
        std::string message;
    };
    const std::vector<MusicCase> cases = {
        {"missing", [](const fs::path&) {},
         "MIDAS error: cannot open ppp.s3m: No such file or directory\n"},
        {"not a module", [](const fs::path& file) { write_text(file, "hello, not music\n"); },
         "MIDAS error: ppp.s3m is not a module that can be played"},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); },
         "MIDAS error: cannot read ppp.s3m: Is a directory\n"},
        {"cut short in its sample data",
         [](const fs::path& file) {
             auto bytes = fixture_bytes();
             // Taking 10 bytes off the end leaves the headers whole, so the loader gets as far as
             // sample 1 and names it in the message.
             bytes.resize(bytes.size() - 10);
             write_bytes(file, bytes);
         },
         "MIDAS error: ppp.s3m is cut short: sample 1's data needs"},
        {"cut short in its header",
         [](const fs::path& file) {
             auto bytes = fixture_bytes();
             // Only 97 bytes remain, so the loading must stop well before the sample data. The
             // expected text does not say which part is missing.
             bytes.resize(0x61);
             write_bytes(file, bytes);
         },
         "MIDAS error: ppp.s3m is cut short"},
    };
    for (const auto& music_case : cases) {
        SCOPED_TRACE(music_case.note);
        // The folder holds nothing but the music. The runs still end with the music's message, so
        // the music is needed before any picture or table.
        TempDir data;
        music_case.make(data.path / "ppp.s3m");
        const auto result = run_in(data.path);
        EXPECT_EQ(result.status, 255);
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the whole output.
        EXPECT_EQ(result.out.rfind(start_lines + music_case.message, 0), 0u) << result.out;
    }
}

TEST(ExitPaths, AWholeRunEndsWithTheClosingMessageAfterTheScreenReset)
{
    TempDir data;
    make_quick_data_set(data.path);
    const auto result = run_in(data.path);
    EXPECT_EQ(result.status, 0) << result.err;
    // Compared as a whole: the two start lines and the closing message, with nothing between or
    // after them.
    EXPECT_EQ(result.out, start_lines + closing_message);
}

TEST(ExitPaths, RefreshWarningEscEndsAtOnceWithStatus0)
{
    TempDir data;
    write_bytes(data.path / "ppp.s3m", fixture_bytes());
    // A script line is a tick, a direction and a key. At tick 0 the key is there when the warning
    // asks for one.
    write_text(data.path / "keys", "0 down esc\n");
    const auto result = run_in(data.path, {"--no-vsync", "--keys", (data.path / "keys").string()});
    EXPECT_EQ(result.status, 0);
    // The start lines are absent: Esc ends the program before the sound system is set up, which is
    // why the music file alone will do as data.
    EXPECT_EQ(result.out,
              "Warning! Unable to synchronize to display refresh!\n"
              "This can lead to problems in music output and flickering.\n"
              "This usually happens only when running under Windows 95 - please consider\n"
              "running DOS programs in DOS instead.\n"
              "Press Esc to quit or any other key to continue\n");
}

TEST(ExitPaths, RefreshWarningAnyOtherKeyGoesOnAt70Hz)
{
    TempDir data;
    make_quick_data_set(data.path);
    // An arrow key sends a prefix: it is not Esc.
    write_text(data.path / "keys", "0 down 0xE0\n0 down 0x48\n0 down enter\n");
    const auto result = run_in(data.path, {"--no-vsync", "--keys", (data.path / "keys").string()});
    // 47 is the length of the prompt with its line feed, so the sound system's first line must
    // follow it directly. If that line is missing, find gives npos, which does not equal the sum,
    // and the check fails.
    EXPECT_EQ(result.out.find("Initializing MIDAS"),
              result.out.find("Press Esc to quit or any other key to continue\n") + 47)
        << result.out;
    EXPECT_EQ(result.status, 0) << result.err;
    // Only the end is compared here, because the warning comes before the start lines in this
    // output.
    EXPECT_EQ(result.out.substr(result.out.size() - closing_message.size()), closing_message);
}

TEST(ExitPaths, CommandLineErrorsExitWith2BeforeAnythingStarts)
{
    TempDir data;
    // The first line is valid and the second is not, so the line number in the message is put to
    // the test as well. The whole script has to be refused although its first key is fine.
    write_text(data.path / "keys", "0 down esc\n7 down nokey\n");
    const std::vector<std::vector<std::string>> bad = {
        {"--keys", (data.path / "keys").string()},
        {"--keys", (data.path / "missing").string()},
        {"--clock", "sometimes"},
        {"--max-ticks", "-4"},
        {"--frobnicate"},
        {"--video", "hologram"},
    };
    for (const auto& extra : bad) {
        SCOPED_TRACE(extra[0]);
        const auto result = run_in(data.path, extra);
        EXPECT_EQ(result.status, 2);
        // The folder has no music file either. An empty output shows that the arguments were
        // refused before the demo looked for one.
        EXPECT_EQ(result.out, "") << "nothing of the demo ran";
        EXPECT_EQ(result.err.rfind("textdemo: ", 0), 0u) << result.err;
    }
    // The loop checks only the prefix all the errors share, so the first case runs once more for
    // the text of its message.
    const auto keys = run_in(data.path, bad[0]);
    EXPECT_NE(keys.err.find("line 2: unknown key \"nokey\""), std::string::npos) << keys.err;
}

TEST(ExitPaths, HelpPrintsTheOptions)
{
    const auto result = run_textdemo({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* option : {"--data", "--video", "--audio", "--clock", "--max-ticks", "--keys",
                               "--dump-pages", "--trace", "--no-setup"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
}

TEST(ExitPaths, MaxTicksStopsWithStatus3)
{
    TempDir data;
    make_quick_data_set(data.path);
    write_text(data.path / "keys", "1000 down a\n"); // the final wait lasts until tick 1000
    // The limit of 50 comes long before the key at tick 1000 that would end the final wait, so
    // only --max-ticks can stop this run.
    const auto result = run_in(data.path, {"--keys", (data.path / "keys").string(), "--max-ticks",
                                           "50", "--trace", (data.path / "trace").string()});
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("--max-ticks"), std::string::npos);
    const auto trace = read_trace(data.path / "trace");
    // The count has to be certain before back() is used, since an empty trace has no last line.
    // One line per refresh, starting at 1, makes the last one 50.
    ASSERT_EQ(trace.size(), 50u) << "refreshes 1 to 50 ran, the 51st did not";
    EXPECT_EQ(trace.back().refresh, 50u);
}

TEST(ExitPaths, ForcedExitWritesItsMessageLastAndEndsWithStatus1)
{
    TempDir data;
    make_quick_data_set(data.path);
    // No key is released, so from tick 6 left Ctrl, right Alt and Delete are all down. The key at
    // tick 900 lets the final wait finish: if the combination did nothing, the run would reach its
    // normal end and fail the checks on status and text.
    write_text(data.path / "keys", "5 down lctrl\n5 down ralt\n6 down delete\n900 down a\n");
    const auto result = run_in(data.path, {"--keys", (data.path / "keys").string()});
    EXPECT_EQ(result.status, 1);
    // The exact comparison also shows that the closing message is not printed on this way out.
    EXPECT_EQ(result.out, start_lines + "Forced to exit...\n");
}

TEST(ExitPaths, AMissingPictureEndsWithItsFinnishMessageAndStatus1)
{
    TempDir data;
    make_quick_data_set(data.path);
    // Removed after the data set was made, so this picture is the only thing missing. The start
    // lines still come first in the output, because the music is loaded before the picture.
    std::filesystem::remove(data.path / "pitka.pcx");
    const auto result = run_in(data.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, start_lines + "Virhe PCX-tiedoston avauksessa: Tiedostoa ei l\x94ydy!\n");
}

TEST(ExitPaths, OnTheRealClockWithoutAnAudioDeviceTheMusicStillTimesTheDemo)
{
    TempDir data;
    make_quick_data_set(data.path);
    // No such audio driver: the device cannot open, whatever this machine has.
    setenv("SDL_AUDIODRIVER", "textdemo-no-such-driver", 1);
    // The arguments are written out here because this run needs the real clock, while run_in would
    // pass the headless ones. --max-ticks ends it after 30 refreshes with status 3.
    const auto result =
        run_textdemo({"--video", "none", "--no-setup", "--data", data.path.string(), "--max-ticks",
                      "30", "--trace", (data.path / "trace").string()});
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err.rfind("textdemo: no audio output (", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2)
        << "one line for the audio, one for --max-ticks:\n"
        << result.err;
    const auto trace = read_trace(data.path / "trace");
    ASSERT_EQ(trace.size(), 30u);
    // Being past row 0 of the music after 30 refreshes means that playback moved on without a
    // device to take the sound.
    EXPECT_GT(trace.back().row, 0u) << "the music advanced while nobody heard it";
}

TEST(ExitPaths, TheReadmeShowsTheHelpAsItIs)
{
    const std::string readme = read_text(std::filesystem::path(TEXTDEMO_SOURCE_DIR) / "README.md");
    const auto help = run_textdemo({"--help"});
    // The help must stand in the README as one complete fenced block, character for character.
    // Whoever changes an option's text has to paste the new help there too.
    EXPECT_NE(readme.find("```\n" + help.out + "```\n"), std::string::npos)
        << "the README's options section differs from --help";
}

TEST(ExitPaths, BadInputIsRefusedWithItsMessageAndStatus)
{
    // One row per refusal: the lambda damages the folder or returns arguments, and the rest is the
    // expected outcome. An empty err_line means that standard error must be empty or start with a
    // line feed.
    struct BadInputCase {
        const char* note;
        // Prepares the data folder (a quick data set is there) and gives the extra arguments.
        std::function<std::vector<std::string>(const fs::path&)> make;
        int status;
        std::string err_line; // the first line of standard error; KEYS stands for the script's name
        std::string out;      // the whole of standard output
    };
    using Arguments = std::vector<std::string>;
    // Returns a function for the make field. It keeps its own copy of the text, because it is
    // called after this one has returned.
    const auto keys = [](const std::string& text) {
        return [text](const fs::path& data) {
            write_text(data / "keys", text);
            return Arguments{"--keys", (data / "keys").string()};
        };
    };
    const auto folder_for = [](const char* name) {
        return [name](const fs::path& data) {
            // The file from the quick data set has to go first, as a folder can't be created under
            // a name that a file holds.
            fs::remove(data / name);
            fs::create_directory(data / name);
            return Arguments{};
        };
    };
    const std::string no_space = ": No space left on device";
    const std::vector<BadInputCase> cases = {
        {"a page dump on a full disk ends the run at its first record, before the closing message",
         [](const fs::path&) {
             // On Linux /dev/full can be opened, but writes to it fail with the error for a full
             // disk, so the failure comes while the demo runs and not when the option is read.
             return Arguments{"--dump-pages", "/dev/full"};
         },
         1, "textdemo: cannot write /dev/full" + no_space, start_lines},
        {"a trace on a full disk ends the run once its buffer goes out, long before the end",
         [](const fs::path&) {
             // The trace is buffered, so its error appears only when the buffer is written out.
             // The output still ends at the start lines, without the closing message.
             return Arguments{"--trace", "/dev/full"};
         },
         1, "textdemo: cannot write /dev/full" + no_space, start_lines},
        {"a folder as the key script",
         [](const fs::path& data) {
             // DATA in the expected line is replaced below by the folder's path, which is
             // different for each case.
             return Arguments{"--keys", data.string()};
         },
         2, "textdemo: cannot read the key script DATA: Is a directory", ""},
        {"a tick the frame clock never reaches", keys("5 down a\n2147483648 up a\n"), 2,
         "textdemo: bad key script KEYS, line 2: the tick must be at most 2147483647, the last "
         "the frame clock reaches: \"2147483648 up a\"",
         ""},
        {"escape sequences, a NUL and a byte that is not UTF-8 in a key script line come out "
         "escaped",
         keys(std::string("7 down \x1b]0;owned\x07\x1b[2J\0x\xff\n", 24)), 2,
         "textdemo: bad key script KEYS, line 1: unknown key "
         "\"\\x1b]0;owned\\x07\\x1b[2J\\0x\\xff\": "
         "\"7 down \\x1b]0;owned\\x07\\x1b[2J\\0x\\xff\"",
         ""},
        {"a folder in place of a picture", folder_for("pitka.pcx"), 1, "",
         start_lines + "Virhe PCX-tiedoston avauksessa: Tiedostoa ei l\x94ydy!\n"},
        {"a folder in place of the tunnel tables", folder_for("tunnel02.raw"), 1, "",
         start_lines + "DATA FILE NOT FOUND!!!"},
        {"an empty data folder name",
         [](const fs::path&) {
             return Arguments{"--data", ""};
         },
         2, "textdemo: --data needs a value, not an empty one", ""},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.note);
        TempDir data;
        // The full set is made before the lambda runs, because some cases replace one of its
        // files. Everything a case does not touch is valid.
        make_quick_data_set(data.path);
        const auto result = run_in(data.path, bad.make(data.path));
        EXPECT_EQ(result.status, bad.status) << result.err;
        std::string err_line = bad.err_line;
        for (const auto& [name, path] :
             {std::pair{"KEYS", data.path / "keys"}, std::pair{"DATA", data.path}}) {
            if (const auto at = err_line.find(name); at != std::string::npos) {
                // Both placeholders are four letters long, which is the 4 replaced here; a new one
                // of another length needs its own count. Only the first occurrence in the line is
                // filled in.
                err_line.replace(at, 4, path.string());
            }
        }
        // When standard error has no line feed, find gives npos and substr returns all of it, so
        // an empty error output compares equal to an empty err_line.
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), err_line) << result.err;
        EXPECT_EQ(result.out, bad.out);
    }
}
