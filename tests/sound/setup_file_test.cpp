// tests/sound/setup_file_test.cpp: setup.conf, the memory of the setup screens: read
// strictly (a broken file changes nothing), written whole, found where the base-directory rules
// put it.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sound/setup_file.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Every field away from its default, so a field that is not read shows.
AudioSettings distinct_settings()
{
    AudioSettings settings;
    settings.output = AudioOutput::device;
    // The " = " and the "#" inside the name show that only the first equals sign splits a line and
    // that "#" starts no comment in mid-line.
    settings.device = "USB Audio = Analog Stereo #2";
    settings.rate_hz = 22050;
    settings.channels = 1;
    settings.interpolation = 4;
    settings.av_offset_ms = -130;
    settings.stereo_separation = 150;
    return settings;
}

// Uses EXPECT, not ASSERT, so one call reports all the fields that differ. A new field of
// AudioSettings has to be added here and in distinct_settings, or the tests pass without looking
// at it.
void expect_same(const AudioSettings& shown, const AudioSettings& wanted)
{
    EXPECT_EQ(shown.output, wanted.output);
    EXPECT_EQ(shown.device, wanted.device);
    EXPECT_EQ(shown.rate_hz, wanted.rate_hz);
    EXPECT_EQ(shown.channels, wanted.channels);
    EXPECT_EQ(shown.interpolation, wanted.interpolation);
    EXPECT_EQ(shown.av_offset_ms, wanted.av_offset_ms);
    EXPECT_EQ(shown.stereo_separation, wanted.stereo_separation);
}

// Sets an environment variable for the life of the object.
struct ScopedEnvironment {
    std::string name;
    // Empty means the variable did not exist, which is not the same as existing with no text; the
    // destructor needs the difference.
    std::optional<std::string> saved;
    // A null value removes the variable instead of setting it. The old text is copied before the
    // change because the pointer from getenv may no longer hold after setenv or unsetenv.
    ScopedEnvironment(std::string name_, const char* value) : name(std::move(name_))
    {
        if (const char* old = std::getenv(name.c_str())) {
            saved = old;
        }
        if (value != nullptr) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    ~ScopedEnvironment()
    {
        if (saved) {
            setenv(name.c_str(), saved->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
};

} // namespace

TEST(SetupFile, WrittenChoicesReadBackTheSame)
{
    const AudioSettings wanted = distinct_settings();
    AudioSettings read;
    std::string error;
    ASSERT_TRUE(parse_setup_file(format_setup_file(wanted), read, error)) << error;
    expect_same(read, wanted);

    AudioSettings silent = wanted;
    // A file without an output key ends with AudioOutput::device, as the hand-written case below
    // expects, so none shows that the key was written and read.
    silent.output = AudioOutput::none;
    silent.device.clear();
    silent.interpolation = 8;
    AudioSettings read_silent;
    ASSERT_TRUE(parse_setup_file(format_setup_file(silent), read_silent, error)) << error;
    expect_same(read_silent, silent);
}

TEST(SetupFile, AFileByHandIsReadWithItsCommentsAndGaps)
{
    AudioSettings read;
    std::string error;
    // The text mixes a comment, an empty line, outer spaces, a carriage return and a key with no
    // spaces at its equals sign. Words become numbers: mono gives 1 channel and linear gives
    // interpolation 2.
    ASSERT_TRUE(parse_setup_file("# mine\n\n  rate = 48000  \r\nmode=mono\ninterpolation = linear\n"
                                 "device = Speakers\n",
                                 read, error))
        << error;
    EXPECT_EQ(read.rate_hz, 48000u);
    EXPECT_EQ(read.channels, 1);
    EXPECT_EQ(read.interpolation, 2);
    EXPECT_EQ(read.stereo_separation, 100) << "a file from before the separation";
    EXPECT_EQ(read.device, "Speakers");
    EXPECT_EQ(read.output, AudioOutput::device) << "what the file does not say stays";
}

TEST(SetupFile, ThePictureLookReadsBackAndABrokenFileLeavesIt)
{
    const AudioSettings wanted = distinct_settings();
    for (const bool crt : {true, false}) {
        SCOPED_TRACE(crt ? "crt" : "sharp");
        const std::string text = format_setup_file(wanted, crt);
        EXPECT_NE(text.find(crt ? "look = crt\n" : "look = sharp\n"), std::string::npos) << text;
        AudioSettings read;
        // Starts as the opposite of what the file says, so a parser that leaves it alone fails in
        // both rounds.
        bool read_look = !crt;
        std::string error;
        ASSERT_TRUE(parse_setup_file(text, read, read_look, error)) << error;
        EXPECT_EQ(read_look, crt);
        expect_same(read, wanted);
    }
    AudioSettings settings;
    bool look = true;
    std::string error;
    // The look line is valid and comes first, so the choice has to be held back until the last
    // line has passed; storing it at once would leave look false.
    EXPECT_FALSE(parse_setup_file("look = sharp\nrate = 1\n", settings, look, error));
    EXPECT_TRUE(look) << "a file refused on a later line changes no choice";
    ASSERT_TRUE(parse_setup_file("rate = 48000\n", settings, look, error)) << error;
    EXPECT_TRUE(look) << "what the file does not say stays";
}

TEST(SetupFile, ABrokenFileChangesNothingAndSaysWhere)
{
    struct BrokenCase {
        const char* text;
        const char* error;
    };
    const BrokenCase cases[] = {
        {"rate = 44100\nrate = 48000\n", "line 2: \"rate\" is given twice"},
        {"rate = 32000\n", "line 1: rate is 22050, 44100 or 48000"},
        {"rate = 44100x\n", "line 1: rate is 22050, 44100 or 48000"},
        {"\n\nvolume = 11\n", "line 3: unknown key \"volume\""},
        {"mode = surround\n", "line 1: mode is stereo or mono"},
        {"output = loud\n", "line 1: output is sound or none"},
        {"interpolation = 3\n", "line 1: interpolation is default, none, linear, cubic or sinc"},
        {"just words\n", "line 1: expected \"key = value\""},
        {"av-offset = 501\n",
         "line 1: av-offset is a whole number of milliseconds from -500 to 500"},
        {"av-offset = 40 ms\n",
         "line 1: av-offset is a whole number of milliseconds from -500 to 500"},
        {"separation = 201\n", "line 1: separation is a whole number of per cent, 0 to 200"},
        {"separation = -5\n", "line 1: separation is a whole number of per cent, 0 to 200"},
        {"device = bad\x07name\n", "line 1: the device name has control characters or is too long"},
        {"look = round\n", "line 1: look is sharp or crt"},
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.text);
        // Begins with values that are not the defaults, so a parser that resets or half fills the
        // settings on failure is caught.
        AudioSettings settings = distinct_settings();
        std::string error;
        EXPECT_FALSE(parse_setup_file(broken.text, settings, error));
        EXPECT_EQ(error, broken.error);
        expect_same(settings, distinct_settings());
    }
}

TEST(SetupFile, LivesWhereTheBaseDirectoryRulesSay)
{
    {
        // Each case has its own block, so its variables are put back before the next one starts.
        const ScopedEnvironment config("XDG_CONFIG_HOME", "/srv/config");
        const ScopedEnvironment home("HOME", "/home/ada");
        EXPECT_EQ(setup_file_path(), "/srv/config/textdemo/setup.conf");
    }
    {
        // The base-directory rules ask for an absolute path, so a relative XDG_CONFIG_HOME is
        // passed over and .config under HOME takes its place.
        const ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
        const ScopedEnvironment home("HOME", "/home/ada");
        EXPECT_EQ(setup_file_path(), "/home/ada/.config/textdemo/setup.conf");
    }
    {
        const ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
        const ScopedEnvironment home("HOME", nullptr);
        EXPECT_EQ(setup_file_path(), "");
    }
}

TEST(SetupFile, SavingMakesTheFoldersAndReplacesTheFileWhole)
{
    TempDir folder;
    // Neither config nor textdemo exists yet, so the first save has to make both; the second save
    // meets an existing file.
    const fs::path path = folder.path / "config" / "textdemo" / "setup.conf";
    std::string error;
    ASSERT_TRUE(save_setup_file(path.string(), distinct_settings(), error)) << error;
    AudioSettings other = distinct_settings();
    other.rate_hz = 48000;
    ASSERT_TRUE(save_setup_file(path.string(), other, error)) << error;
    AudioSettings read;
    ASSERT_TRUE(parse_setup_file(read_text(path), read, error)) << error;
    expect_same(read, other);
    // The name with .new must be gone once a save succeeds, so nothing stays beside the real file.
    EXPECT_FALSE(fs::exists(path.string() + ".new"));

    // A file where a folder must go.
    write_text(folder.path / "blocked", "");
    EXPECT_FALSE(save_setup_file((folder.path / "blocked" / "setup.conf").string(), other, error));
    EXPECT_NE(error.find("blocked"), std::string::npos) << error;
}

TEST(SetupFile, ReadingRefusesAMissingOrOversizedFileAndKeepsTheChoices)
{
    TempDir folder;
    const fs::path path = folder.path / "setup.conf";
    write_text(path, "rate = 48000\nmode = mono\n");
    AudioSettings read = distinct_settings();
    std::string error;
    ASSERT_TRUE(read_setup_file(path.string(), read, error)) << error;
    EXPECT_EQ(read.rate_hz, 48000u);
    EXPECT_EQ(read.device, distinct_settings().device) << "what the file does not say stays";

    // One byte over the limit, in a comment that would parse.
    write_text(path, "#" + std::string(64 * 1024 - 1, 'x') + "\n");
    // The first read left 48000 and mono in place, so the choices are reset before checking that a
    // refusal keeps them. The file now has 1 + 65535 + 1 = 65537 bytes.
    read = distinct_settings();
    EXPECT_FALSE(read_setup_file(path.string(), read, error));
    EXPECT_EQ(error, "larger than 65536 bytes");
    expect_same(read, distinct_settings());

    EXPECT_FALSE(read_setup_file((folder.path / "absent.conf").string(), read, error));
    // This is the C library's text for ENOENT, so the check depends on the platform and on an
    // untranslated message.
    EXPECT_EQ(error, "No such file or directory");
    expect_same(read, distinct_settings());
}
