// tests/machine/screenshot_test.cpp: the screenshot: the PNG decoded here (zlib's inflate and the
// five line filters) holds the 9-dot scan-out of the refresh last shown, at that refresh's blink
// phase; the pictures folder comes from user-dirs.dirs as the shell reads it, else the current
// folder; a name already taken is never written over, and a file cut short is removed.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "machine/picture.h"
#include "machine/screenshot.h"
#include "machine/vga.h"
#include "main/machine_services.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// HOME, XDG_CONFIG_HOME and the current folder of one test, given back at its end.
struct UserSurroundings {
    // Kept as a copy, because the pointer getenv gives may no longer hold the old text once setenv
    // has replaced it.
    std::string home;
    std::string config_home;
    bool had_config_home = false;
    // Filled by its initialiser before the constructor's body runs, so a test must change the
    // current folder only after it has made this object.
    fs::path folder = fs::current_path();

    UserSurroundings(const fs::path& new_home, const fs::path& new_config_home)
    {
        home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        // An unset variable and an empty one are told apart here, so that the destructor can unset
        // it again instead of leaving it empty.
        had_config_home = std::getenv("XDG_CONFIG_HOME") != nullptr;
        config_home = had_config_home ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("HOME", new_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", new_config_home.c_str(), 1);
    }
    // The tests declare their TempDir first, so this runs before that folder's own destructor and
    // the process has already left it by then.
    ~UserSurroundings()
    {
        setenv("HOME", home.c_str(), 1);
        if (had_config_home) {
            setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        fs::current_path(folder);
    }
};

// PNG stores its numbers with the high byte first. Each of the upper bytes is widened before its
// shift, so a first byte of 0x80 or more never reaches the sign bit of an int. The caller sees to
// it that four bytes are there.
std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb; // 0xRRGGBB a dot
};

// The neighbour nearest to left + up - up_left, ties going to left, then up, as the PNG format
// orders them. With left 10, up 20 and up_left 12 the estimate is 18, the distances are 8, 2 and
// 6, and the result is 20.
int paeth(int left, int up, int up_left)
{
    const int estimate = left + up - up_left;
    const int to_left = std::abs(estimate - left);
    const int to_up = std::abs(estimate - up);
    const int to_up_left = std::abs(estimate - up_left);
    return to_left <= to_up && to_left <= to_up_left ? left : to_up <= to_up_left ? up : up_left;
}

// An 8-bit RGB or indexed PNG, every chunk's CRC checked; fails the test on anything else.
DecodedPng decode_png(const std::vector<std::uint8_t>& file)
{
    DecodedPng png;
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(file.size() > 8 && std::equal(signature.begin(), signature.end(), file.begin()));
    int colour_type = -1;
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> packed;
    bool ended = false;
    // Twelve bytes is the smallest chunk: four of length, four of type and four of CRC around no
    // data.
    for (std::size_t at = 8; at + 12 <= file.size() && !ended;) {
        const std::size_t length = be32(file, at);
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        EXPECT_LE(at + 12 + length, file.size()) << type;
        const std::uint8_t* data = file.data() + at + 8;
        // The CRC covers the type and the data but not the length field, so it starts at at + 4
        // and runs over length + 4 bytes.
        EXPECT_EQ(crc32(0, file.data() + at + 4, static_cast<uInt>(length + 4)),
                  be32(file, at + 8 + length))
            << type;
        if (type == "IHDR") {
            png.width = static_cast<int>(be32(file, at + 8));
            png.height = static_cast<int>(be32(file, at + 12));
            EXPECT_EQ(data[8], 8);  // bits a sample
            colour_type = data[9];  // 2 RGB, 3 indexed
            EXPECT_EQ(data[12], 0); // not interlaced
        } else if (type == "PLTE") {
            palette.assign(data, data + length);
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of one zlib stream and may be split anywhere, so they are
            // joined before anything is inflated.
            packed.insert(packed.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(colour_type == 2 || colour_type == 3);
    // This is also how far back the line filters look for the "left" byte: the same component of
    // the dot before, or the index before.
    const std::size_t dot_bytes = colour_type == 2 ? 3 : 1;
    const std::size_t line_bytes = dot_bytes * static_cast<std::size_t>(png.width);
    // Every line is preceded by one byte naming its filter. An RGB picture 720 dots wide has 2160
    // bytes a line, 2161 with that byte.
    std::vector<std::uint8_t> raw((line_bytes + 1) * static_cast<std::size_t>(png.height));
    // In and out: uncompress takes the room there is and leaves the bytes it wrote, which have to
    // fill the buffer exactly.
    uLongf raw_size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &raw_size, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(raw_size, raw.size());

    std::vector<std::uint8_t> lines(line_bytes * static_cast<std::size_t>(png.height));
    for (std::size_t line = 0; line < static_cast<std::size_t>(png.height); ++line) {
        const std::uint8_t filter = raw[line * (line_bytes + 1)];
        for (std::size_t x = 0; x < line_bytes; ++x) {
            const int value = raw[line * (line_bytes + 1) + 1 + x];
            // The neighbours come from the lines already decoded, not from the raw bytes, so lines
            // and bytes must be taken in order. Outside the picture a neighbour counts as 0.
            const int left = x >= dot_bytes ? lines[line * line_bytes + x - dot_bytes] : 0;
            const int up = line > 0 ? lines[(line - 1) * line_bytes + x] : 0;
            const int up_left =
                line > 0 && x >= dot_bytes ? lines[(line - 1) * line_bytes + x - dot_bytes] : 0;
            const int predicted = filter == 1   ? left
                                  : filter == 2 ? up
                                  : filter == 3 ? (left + up) / 2
                                  : filter == 4 ? paeth(left, up, up_left)
                                                : 0;
            // The sum wraps at 256, as the filters require: a stored 250 with a prediction of 10
            // gives 4.
            lines[line * line_bytes + x] = static_cast<std::uint8_t>(value + predicted);
        }
    }
    for (std::size_t dot = 0; dot < lines.size() / dot_bytes; ++dot) {
        // An indexed dot is a number into the palette, whose entries are three bytes each; both
        // kinds end as the same 0xRRGGBB value.
        const std::uint8_t* rgb =
            colour_type == 2 ? &lines[3 * dot] : &palette[3 * std::size_t{lines[dot]}];
        png.rgb.push_back(std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2]);
    }
    return png;
}

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A page with something in every field: text with a blinking cell, a changed colour register.
void draw_distinct_page(std::uint8_t seed)
{
    vga_reset();
    const auto page = page_memory();
    for (std::size_t cell = 0; cell < 2000; ++cell) {
        // A cell is a character byte followed by its attribute byte, and both wrap at 256: cell
        // 100 with seed 3 holds character 191 and attribute 23. Another seed shifts them all, so
        // two pages drawn with different seeds are easily told apart.
        page[2 * cell].store(static_cast<std::uint8_t>(cell * 7 + seed));
        page[2 * cell + 1].store(static_cast<std::uint8_t>(cell * 13 + seed));
    }
    // Written after the loop, so cell 0 is the same whatever the seed. Character 219 is the full
    // block: while shown it fills its cell with the foreground, while hidden only the background
    // is left. In 0x9E bit 7 is the blink, 1 the background and 14 the foreground.
    page[0].store(219);
    page[1].store(0x9E);       // blinking yellow on blue
    // The index goes to 0x3C8 first; the three writes to 0x3C9 that follow are then that
    // register's red, green and blue, each from 0 to 63.
    vga_port_write(0x3C8, 62); // the register text colour 14 shows
    for (const std::uint8_t component : {std::uint8_t(11), std::uint8_t(40), std::uint8_t(63)}) {
        vga_port_write(0x3C9, component);
    }
}

// "textdemo-YYYY-MM-DD-hhmmss-r" `refresh` `ending`, any digits in the date and time.
bool named_as_screenshot(const std::string& text, const std::string& refresh,
                         const std::string& ending)
{
    // The refresh is given as it stands in the name, already padded to six digits, for example
    // "004211".
    const std::string pattern = "textdemo-####-##-##-######-r" + refresh + ending;
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const bool digit = text[at] >= '0' && text[at] <= '9';
        if (pattern[at] == '#' ? !digit : text[at] != pattern[at]) {
            return false;
        }
    }
    return true;
}

// The name a screenshot of `refresh` taken at `when` gets, without its ending, in local time. The
// refresh is padded to six digits, 77 becoming "000077", and must not have more than six.
std::string local_stem(std::time_t when, std::uint32_t refresh)
{
    std::tm local{};
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d-%H%M%S", &local);
    return "textdemo-" + std::string(date) + "-r" +
           std::string(6 - std::to_string(refresh).size(), '0') + std::to_string(refresh);
}

} // namespace

TEST(Screenshot, HoldsTheScanOutOfTheRefreshShownInThePicturesFolder)
{
    TempDir temp;
    fs::create_directories(temp.path / "home" / "Shots");
    fs::create_directories(temp.path / "config");
    write_text(temp.path / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Shots\"\n");
    UserSurroundings surroundings(temp.path / "home", temp.path / "config");

    // Refresh 4211 is in the blink's hidden phase; the page drawn after it is not the one shown.
    constexpr std::uint32_t shown_refresh = 4211;
    draw_distinct_page(3);
    VgaSnapshot shown;
    vga_snapshot(shown);
    // Keeps the first page as the one shown. The second page is drawn over it in the same memory,
    // so a screenshot that read the live page would differ from `shown`.
    screenshot_keep_shown(shown_refresh);
    draw_distinct_page(90);

    std::string path;
    std::string error;
    ASSERT_TRUE(screenshot_take(path, error)) << error;
    EXPECT_EQ(fs::path(path).parent_path(), temp.path / "home" / "Shots");
    EXPECT_TRUE(named_as_screenshot(fs::path(path).filename().string(), "004211", ".png")) << path;

    const DecodedPng png = decode_png(read_file(path));
    ASSERT_EQ(png.width, 720);
    ASSERT_EQ(png.height, 400);
    // Colour numbers, one a dot, from the same snapshot and blink phase; register_rgb turns each
    // into the colour the PNG should hold.
    std::vector<std::uint8_t> dots(scanout_max_width * scanout_height);
    scan_out(shown, blink_visible_at(shown_refresh), 9,
             std::span<std::uint8_t, scanout_max_width * scanout_height>(dots));
    // Counted rather than checked one by one, so a wrong picture gives one failure and not up to
    // 288000.
    std::size_t differing = 0;
    for (std::size_t dot = 0; dot < png.rgb.size(); ++dot) {
        differing += png.rgb[dot] != register_rgb(shown, dots[dot]);
    }
    EXPECT_EQ(differing, 0u);
    // Dot 0 lies in the full block of cell 0. Were the blink in its visible phase, it would have
    // foreground colour 14 instead of 1.
    EXPECT_EQ(png.rgb[0], register_rgb(shown, 1)); // the blinking cell shows only its background
}

TEST(Screenshot, NeverWritesOverANameTaken)
{
    TempDir temp;
    fs::create_directories(temp.path / "config");
    UserSurroundings surroundings(temp.path / "home", temp.path / "config");
    // No user-dirs.dirs was written, so the screenshot goes to the current folder, which has to be
    // the one holding the taken names.
    fs::current_path(temp.path);
    draw_distinct_page(5);
    screenshot_keep_shown(77);

    // The names of this second and the next few are taken, so the clock can turn meanwhile.
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> taken;
    for (std::time_t when = now; when <= now + 3; ++when) {
        taken.push_back(local_stem(when, 77));
        write_text(temp.path / (taken.back() + ".png"), "taken");
    }
    std::string path;
    std::string error;
    ASSERT_TRUE(screenshot_take(path, error)) << error;
    // Without the six characters of "-2.png" the path is the bare stem, which has to be one of
    // those taken.
    EXPECT_TRUE(std::find(taken.begin(), taken.end(), path.substr(0, path.size() - 6)) !=
                taken.end())
        << path;
    EXPECT_TRUE(path.ends_with("-2.png")) << path;
    for (const std::string& stem : taken) {
        EXPECT_EQ(read_text(temp.path / (stem + ".png")), "taken");
    }
    // The first screenshot's file is now a taken name as well, so the next one has to find
    // another.
    std::string second_path;
    ASSERT_TRUE(screenshot_take(second_path, error)) << error;
    EXPECT_NE(second_path, path);
}

TEST(Screenshot, PicturesFolderAsTheShellReadsUserDirs)
{
    // One user-dirs.dirs and the folder it should lead to.
    struct FolderCase {
        const char* note;
        const char* lines;
        const char* folder; // under the test's home ("" : the current folder)
    };
    const FolderCase cases[] = {
        {"$HOME in quotes", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "Pictures"},
        {"${HOME}, spaces kept in quotes", "XDG_PICTURES_DIR=\"${HOME}/My Pictures\"\n",
         "My Pictures"},
        {"escaped quote and dollar", "XDG_PICTURES_DIR=\"$HOME/say \\\"\\$5\\\"\"\n", "say \"$5\""},
        {"unquoted, indented, after comments and other folders",
         "# written by hand\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_PICTURES_DIR=$HOME/Pictures\n",
         "Pictures"},
        {"the last line wins",
         "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_PICTURES_DIR=\"$HOME/My Pictures\"\n",
         "My Pictures"},
        {"single quotes expand nothing", "XDG_PICTURES_DIR='$HOME/Pictures'\n", ""},
        {"a folder that does not exist", "XDG_PICTURES_DIR=\"$HOME/Gone\"\n", ""},
        {"a relative path", "XDG_PICTURES_DIR=\"Pictures\"\n", ""},
        {"an unterminated quote", "XDG_PICTURES_DIR=\"$HOME/Pictures\n", ""},
        {"a commented line", "#XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", ""},
        {"another variable", "XDG_PICTURES_DIR=\"$HOMEPAGE/Pictures\"\n", ""},
        {"no newline at the end", "XDG_PICTURES_DIR=\"$HOME/Pictures\"", "Pictures"},
    };
    for (const FolderCase& test_case : cases) {
        SCOPED_TRACE(test_case.note);
        TempDir temp;
        const fs::path home = temp.path / "home";
        // All the folders named in the cases exist except "Gone", so a missing folder explains an
        // empty result only where the case means it to.
        for (const char* folder : {"Pictures", "My Pictures", "say \"$5\"", "Music"}) {
            fs::create_directories(home / folder);
        }
        fs::create_directories(temp.path / "config");
        write_text(temp.path / "config" / "user-dirs.dirs", test_case.lines);
        // Made anew for each case, so the environment is back as it was before the next case sets
        // its own.
        UserSurroundings surroundings(home, temp.path / "config");
        const std::string expected =
            test_case.folder[0] == '\0' ? "" : (home / test_case.folder).string();
        EXPECT_EQ(screenshot_folder(), expected);
    }

    // Without XDG_CONFIG_HOME the file is read from ~/.config; without any file, the current
    // folder.
    TempDir temp;
    fs::create_directories(temp.path / ".config");
    fs::create_directories(temp.path / "Pictures");
    // The test's folder is itself the home here, and "nowhere" is never created, so there is no
    // file to read at first.
    UserSurroundings surroundings(temp.path, temp.path / "nowhere");
    EXPECT_EQ(screenshot_folder(), "");
    // The surroundings still give back the value saved at their start, whatever is done to the
    // variable here.
    unsetenv("XDG_CONFIG_HOME");
    write_text(temp.path / ".config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    EXPECT_EQ(screenshot_folder(), (temp.path / "Pictures").string());
}

TEST(Screenshot, WithoutAPicturesFolderGoesToTheCurrentFolder)
{
    TempDir temp;
    fs::create_directories(temp.path / "config");
    write_text(temp.path / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Gone\"\n");
    UserSurroundings surroundings(temp.path / "home", temp.path / "config");
    fs::current_path(temp.path);
    draw_distinct_page(8);
    screenshot_keep_shown(12);
    std::string path;
    std::string error;
    ASSERT_TRUE(screenshot_take(path, error)) << error;
    // A bare file name, with no folder in front, is what the current folder gives.
    EXPECT_EQ(path.find('/'), std::string::npos) << path;
    EXPECT_TRUE(fs::is_regular_file(temp.path / path));
    EXPECT_EQ(decode_png(read_file(temp.path / path)).width, 720);
}

TEST(Screenshot, AFileCutShortIsRemovedAndTheReasonGiven)
{
    TempDir temp;
    fs::create_directories(temp.path / "config");
    UserSurroundings surroundings(temp.path / "home", temp.path / "config");
    fs::current_path(temp.path);
    draw_distinct_page(11);
    screenshot_keep_shown(300);
    // A limit on file sizes stops the write after its first bytes, as a full disk would.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error the code
    // under test can report.
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string path;
    std::string error;
    // The result is kept and checked later, because the limit holds for the whole process and must
    // be lifted before the test writes anything of its own.
    const bool taken = screenshot_take(path, error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    EXPECT_FALSE(taken);
    EXPECT_EQ(path, "");
    EXPECT_EQ(error.rfind("cannot write ", 0), 0u) << error;
    // "cannot write " is 13 characters long, and the file name and the system's reason follow it.
    // The min keeps substr from throwing when the message is shorter.
    EXPECT_TRUE(named_as_screenshot(error.substr(std::min<std::size_t>(error.size(), 13)), "000300",
                                    ".png: File too large"))
        << error;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(temp.path)) {
        // The config folder is in here too, but as a directory it adds nothing to the count.
        files += entry.is_regular_file();
    }
    EXPECT_EQ(files, 0u) << "the file cut short is gone";
}
