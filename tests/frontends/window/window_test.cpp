// tests/frontends/window/window_test.cpp: the window frontend, the whole program in a window on a
// virtual X server (Xvfb): the picture on the server's screen in the colours the adapter's
// registers held and dot for dot as the scan-out of a refresh, full screen without a window
// manager, a key sent through the server, the CRT look and F8, and the exit when no display opens.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontends/window/window.h"
#include "frontends/window/window_keys.h"
#include "machine/crt.h"
#include "machine/picture.h"
#include "machine/vga.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// ---- the environment of the programs we start ----

// Sets or unsets variables for this test, and puts them back as they were.
struct EnvironmentGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;

    void set(const std::string& name, const char* value)
    {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    EnvironmentGuard() = default;
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    ~EnvironmentGuard()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }
};

bool command_available(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string command_output(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> buffer{};
        std::size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            out.append(buffer.data(), got);
        }
        pclose(pipe);
    }
    return out;
}

// The first tool the screen tests need that is not installed; empty when all are.
std::string missing_screen_tool()
{
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
        if (!command_available(tool)) {
            return tool;
        }
    }
    return {};
}

// Points the programs we start at `display` and at no other display system.
void use_only(EnvironmentGuard& environment, const VirtualDisplay& display)
{
    environment.set("DISPLAY", display.name.c_str());
    environment.set("WAYLAND_DISPLAY", nullptr);
    environment.set("SDL_VIDEODRIVER", nullptr);
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window titled textdemo, once it is mapped; nothing within `wait`.
std::optional<Geometry> find_window(std::chrono::milliseconds wait)
{
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string shell = command_output("xdotool search --onlyvisible --name '^textdemo$' "
                                                 "getwindowgeometry --shell 2>/dev/null");
        Geometry geometry;
        if (std::sscanf(shell.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &geometry.x,
                        &geometry.y, &geometry.width, &geometry.height) == 4) {
            return geometry;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

std::uint32_t rgb_of(int red, int green, int blue)
{
    return static_cast<std::uint32_t>(red << 16 | green << 8 | blue);
}

// A 6-bit register value as 8 bits: the nearest of 256 levels to the same share of full scale.
int eight_bit(std::uint8_t six_bit)
{
    return static_cast<int>(std::lround(six_bit * 255.0 / 63.0));
}

// The server's whole screen, as `import` wrote it: 800x600 dots of 8-bit RGB.
std::vector<unsigned char> read_screen(const fs::path& file_name)
{
    std::ifstream file(file_name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Refresh `record`'s picture as the window shows it in `width` x `height`: its scan-out, scaled
// by nearest dots (output dot x shows source dot floor((x + 0.5) x source / output)), in RGB.
std::vector<std::uint32_t> expected_picture(const PageRecord& record, int cell_dots, int width,
                                            int height)
{
    const std::vector<std::uint8_t> dots = scan_out_record(record, cell_dots);
    const int source_width = 80 * cell_dots;
    std::vector<std::uint32_t> picture;
    for (int y = 0; y < height; ++y) {
        const int source_y = (2 * y + 1) * scanout_height / (2 * height);
        for (int x = 0; x < width; ++x) {
            const int source_x = (2 * x + 1) * source_width / (2 * width);
            const std::size_t index =
                dots[static_cast<std::size_t>(source_y * source_width + source_x)];
            picture.push_back(rgb_of(eight_bit(record.registers[3 * index] & 0x3F),
                                     eight_bit(record.registers[3 * index + 1] & 0x3F),
                                     eight_bit(record.registers[3 * index + 2] & 0x3F)));
        }
    }
    return picture;
}

// The fewest dots of the screen's `area` that differ from a refresh's picture in `cell_dots`
// cells, over every refresh of the dump (a run of equal pages counts once), and that refresh.
std::pair<std::size_t, std::uint32_t> closest_refresh(const std::vector<unsigned char>& screen,
                                                      const Geometry& area,
                                                      const std::vector<PageRecord>& records,
                                                      int cell_dots = 9)
{
    std::pair<std::size_t, std::uint32_t> best{std::size_t(area.width) * std::size_t(area.height),
                                               0};
    const PageRecord* previous = nullptr;
    for (const auto& record : records) {
        if (previous != nullptr && previous->page == record.page &&
            previous->registers == record.registers && previous->rows == record.rows &&
            previous->font_block == record.font_block && previous->blink == record.blink &&
            previous->refresh / 16 % 2 == record.refresh / 16 % 2) {
            continue;
        }
        previous = &record;
        const auto expected = expected_picture(record, cell_dots, area.width, area.height);
        std::size_t differing = 0;
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                const auto at = static_cast<std::size_t>(3 * ((area.y + y) * 800 + area.x + x));
                differing += rgb_of(screen[at], screen[at + 1], screen[at + 2]) !=
                             expected[static_cast<std::size_t>(y * area.width + x)];
            }
        }
        if (differing < best.first) {
            best = {differing, record.refresh};
        }
    }
    return best;
}

// The window once it has `width` x `height`; nothing within `wait`.
std::optional<Geometry> find_window_sized(int width, int height, std::chrono::milliseconds wait)
{
    const auto give_up = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto geometry = find_window(std::chrono::seconds(2));
        if (geometry && geometry->width == width && geometry->height == height) {
            return geometry;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Shoots the server's screen into `shot` until `area` shows one of the refreshes dumped so far
// (on the real clock each record is whole at its refresh) in four colours or more, as the intro's
// pictures do: the window has drawn a picture of the run in its present layout. False when
// `wait` passes first.
bool wait_for_a_shown_refresh(const fs::path& shot, const fs::path& dump, const Geometry& area,
                              int cell_dots, std::chrono::milliseconds wait)
{
    const auto give_up = std::chrono::steady_clock::now() + wait;
    const std::string import = "import -window root -depth 8 rgb:" + shot.string();
    for (;;) {
        if (std::system(import.c_str()) == 0) {
            const auto screen = read_screen(shot);
            std::set<std::uint32_t> colours;
            for (int y = area.y; y < area.y + area.height && screen.size() == 800 * 600 * 3; ++y) {
                for (int x = area.x; x < area.x + area.width; ++x) {
                    const auto at = static_cast<std::size_t>(3 * (y * 800 + x));
                    colours.insert(rgb_of(screen[at], screen[at + 1], screen[at + 2]));
                }
            }
            if (colours.size() >= 4 &&
                closest_refresh(screen, area, read_dump(dump), cell_dots).first == 0) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

TEST(WindowFrontend, WithoutADisplayItEndsWithOneLineAndStatus2BeforeTheDemoStarts)
{
    TempDir data;
    make_quick_data_set(data.path);
    EnvironmentGuard environment;
    environment.set("DISPLAY", nullptr);
    environment.set("WAYLAND_DISPLAY", nullptr);
    environment.set("SDL_VIDEODRIVER", nullptr);
    const auto result = run_textdemo(
        {"--video", "window", "--audio", "none", "--no-setup", "--data", data.path.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "") << "the demo must not have started";
    EXPECT_EQ(result.err.rfind("textdemo: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("display"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(WindowFrontend, ShowsTheAdaptersColoursAndCtrlAltDeleteEndsIt)
{
    if (const std::string tool = missing_screen_tool(); !tool.empty()) {
        GTEST_SKIP() << tool << " is not installed";
    }
    TempDir data;
    make_quick_data_set(data.path);
    const fs::path dump = data.path / "pages";
    const fs::path shot = data.path / "shot.rgb";
    // Declared before the server, so a failed test kills the server first and the run ends with
    // its display instead of waiting for a key.
    std::optional<std::future<RunResult>> run;
    VirtualDisplay display;
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
    EnvironmentGuard environment;
    use_only(environment, display);
    run = std::async(std::launch::async, [&] {
        return run_textdemo({"--video", "window", "--audio", "none", "--no-setup", "--dots", "8",
                             "--data", data.path.string(), "--dump-pages", dump.string()});
    });

    const auto geometry = find_window(std::chrono::seconds(30));
    ASSERT_TRUE(geometry) << "no window titled textdemo appeared";
    EXPECT_EQ(geometry->width, 640);
    EXPECT_EQ(geometry->height, 480) << "the 400 lines are shown at 4:3";
    ASSERT_TRUE(wait_for_a_shown_refresh(shot, dump, *geometry, 8, std::chrono::seconds(20)))
        << "the window never showed the intro's pictures dot for dot";
    // Wider than 4:3: the picture keeps its shape, 640x480 between black bars of 40 dots.
    const fs::path wide_shot = data.path / "wide.rgb";
    std::system("xdotool search --onlyvisible --name '^textdemo$' windowsize --sync 720 480 "
                ">/dev/null 2>&1");
    const auto wide = find_window_sized(720, 480, std::chrono::seconds(30));
    ASSERT_TRUE(wide) << "the window did not take 720x480";
    ASSERT_TRUE(wait_for_a_shown_refresh(
        wide_shot, dump, {wide->x + 40, wide->y, 640, wide->height}, 8, std::chrono::seconds(20)))
        << "the widened window never showed a refresh in its middle";
    // Focus, so the server's keyboard reaches the window without a window manager.
    std::system(
        "xdotool search --onlyvisible --name '^textdemo$' windowfocus --sync >/dev/null 2>&1");
    ASSERT_EQ(std::system("xdotool key ctrl+alt+Delete"), 0);
    ASSERT_EQ(run->wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "Ctrl+Alt+Delete did not end the demo";
    const RunResult result = run->get();
    EXPECT_EQ(result.status, 1);
    const std::string forced = "Forced to exit...\n";
    ASSERT_GE(result.out.size(), forced.size());
    EXPECT_EQ(result.out.substr(result.out.size() - forced.size()), forced) << result.out;

    // Every colour the registers held while the demo ran, as the display shows it.
    std::set<std::uint32_t> register_colours;
    for (const auto& record : read_dump(dump)) {
        for (std::size_t index = 0; index < 256; ++index) {
            register_colours.insert(rgb_of(eight_bit(record.registers[3 * index] & 0x3F),
                                           eight_bit(record.registers[3 * index + 1] & 0x3F),
                                           eight_bit(record.registers[3 * index + 2] & 0x3F)));
        }
    }
    ASSERT_FALSE(register_colours.empty());
    const auto pixels = read_screen(shot);
    ASSERT_EQ(pixels.size(), std::size_t{800 * 600 * 3});
    std::set<std::uint32_t> shown;
    std::size_t lit = 0;
    std::size_t foreign = 0;
    std::uint32_t first_foreign = 0;
    for (int y = geometry->y; y < geometry->y + geometry->height; ++y) {
        for (int x = geometry->x; x < geometry->x + geometry->width; ++x) {
            const auto at = static_cast<std::size_t>(3 * (y * 800 + x));
            const std::uint32_t rgb = rgb_of(pixels[at], pixels[at + 1], pixels[at + 2]);
            shown.insert(rgb);
            lit += rgb != 0 ? 1 : 0;
            if (register_colours.count(rgb) == 0 && foreign++ == 0) {
                first_foreign = rgb;
            }
        }
    }
    EXPECT_EQ(foreign, 0u) << "dots in colours no register held, the first #" << std::hex
                           << first_foreign;
    EXPECT_GE(shown.size(), 4u) << "the intro shows several colours";
    EXPECT_GT(lit, std::size_t{640 * 480 / 20}) << "the window is nearly all black";

    const auto wide_pixels = read_screen(wide_shot);
    ASSERT_EQ(wide_pixels.size(), std::size_t{800 * 600 * 3});
    std::size_t lit_in_bars = 0;
    std::size_t lit_in_picture = 0;
    for (int y = wide->y; y < wide->y + wide->height; ++y) {
        for (int x = 0; x < wide->width; ++x) {
            const auto at = static_cast<std::size_t>(3 * (y * 800 + wide->x + x));
            const bool dot_lit =
                wide_pixels[at] != 0 || wide_pixels[at + 1] != 0 || wide_pixels[at + 2] != 0;
            (x < 40 || x >= 680 ? lit_in_bars : lit_in_picture) += dot_lit ? 1 : 0;
        }
    }
    EXPECT_EQ(lit_in_bars, 0u) << "the bars beside a 4:3 picture are black";
    EXPECT_GT(lit_in_picture, std::size_t{640 * 480 / 20});
}

TEST(WindowFrontend, ShowsTheNineDotScanOutOfARefreshAndFillsAScreenWithoutAWindowManager)
{
    if (const std::string tool = missing_screen_tool(); !tool.empty()) {
        GTEST_SKIP() << tool << " is not installed";
    }
    TempDir data;
    make_quick_data_set(data.path);
    const fs::path dump = data.path / "pages";
    const fs::path shot = data.path / "shot.rgb";
    const fs::path full_shot = data.path / "full.rgb";
    std::optional<std::future<RunResult>> run;
    VirtualDisplay display; // no window manager runs on it
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
    EnvironmentGuard environment;
    use_only(environment, display);
    run = std::async(std::launch::async, [&] {
        return run_textdemo({"--video", "window", "--audio", "none", "--no-setup", "--data",
                             data.path.string(), "--dump-pages", dump.string()});
    });

    const auto geometry = find_window(std::chrono::seconds(30));
    ASSERT_TRUE(geometry) << "no window titled textdemo appeared";
    ASSERT_EQ(geometry->width, 720) << "720 dots across at the start";
    ASSERT_EQ(geometry->height, 540) << "the 400 lines are shown at 4:3";
    // Into the intro's pictures; the comparison below is made again with the whole dump.
    wait_for_a_shown_refresh(shot, dump, *geometry, 9, std::chrono::seconds(20));

    std::system(
        "xdotool search --onlyvisible --name '^textdemo$' windowfocus --sync >/dev/null 2>&1");
    ASSERT_EQ(std::system("xdotool key alt+Return"), 0);
    const auto full = find_window_sized(800, 600, std::chrono::seconds(30));
    ASSERT_TRUE(full) << "Alt+Enter did not fill the screen";
    EXPECT_EQ(full->x, 0);
    EXPECT_EQ(full->y, 0);
    wait_for_a_shown_refresh(full_shot, dump, *full, 9, std::chrono::seconds(20));
    ASSERT_EQ(std::system("xdotool key alt+Return"), 0);
    const auto back = find_window_sized(720, 540, std::chrono::seconds(30));
    ASSERT_TRUE(back) << "Alt+Enter again did not bring the window back";
    EXPECT_EQ(back->x, geometry->x);
    EXPECT_EQ(back->y, geometry->y);

    ASSERT_EQ(std::system("xdotool key ctrl+alt+Delete"), 0);
    ASSERT_EQ(run->wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "Ctrl+Alt+Delete did not end the demo";
    EXPECT_EQ(run->get().status, 1);

    const auto records = read_dump(dump);
    ASSERT_FALSE(records.empty());
    const auto screen = read_screen(shot);
    ASSERT_EQ(screen.size(), std::size_t{800 * 600 * 3});
    const auto [differing, refresh] = closest_refresh(screen, *geometry, records);
    EXPECT_EQ(differing, 0u) << "the window is no refresh's 9-dot scan-out; closest: refresh "
                             << refresh;
    const auto full_screen = read_screen(full_shot);
    ASSERT_EQ(full_screen.size(), std::size_t{800 * 600 * 3});
    const auto [full_differing, full_refresh] = closest_refresh(full_screen, *full, records);
    EXPECT_EQ(full_differing, 0u) << "the full screen is no refresh's scaled scan-out; closest: "
                                  << "refresh " << full_refresh;
}

// --crt in the window's first size, 720x540: one output line a picture line, 533x400 at (93, 70),
// drawn by the look's own code from the dumped refresh; F8 brings the sharp picture back.
TEST(WindowFrontend, TheCrtLookShowsARefreshAndF8TogglesTheSharpPicture)
{
    if (const std::string tool = missing_screen_tool(); !tool.empty()) {
        GTEST_SKIP() << tool << " is not installed";
    }
    TempDir data;
    make_quick_data_set(data.path);
    const fs::path dump = data.path / "pages";
    const fs::path crt_shot = data.path / "crt.rgb";
    const fs::path sharp_shot = data.path / "sharp.rgb";
    VirtualDisplay display; // 800x600: no room for 800 lines, so the window starts at 720x540
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";
    EnvironmentGuard environment;
    use_only(environment, display);
    auto run = std::async(std::launch::async, [&] {
        return run_textdemo({"--video", "window", "--audio", "none", "--no-setup", "--crt",
                             "--data", data.path.string(), "--dump-pages", dump.string()});
    });
    const auto geometry = find_window(std::chrono::seconds(8));
    ASSERT_TRUE(geometry) << "no window titled textdemo appeared";
    ASSERT_EQ(geometry->width, 720);
    ASSERT_EQ(geometry->height, 540);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // into the intro's pictures
    ASSERT_EQ(std::system(("import -window root -depth 8 rgb:" + crt_shot.string()).c_str()), 0);
    std::system(
        "xdotool search --onlyvisible --name '^textdemo$' windowfocus --sync >/dev/null 2>&1");
    ASSERT_EQ(std::system("xdotool key F8"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(std::system(("import -window root -depth 8 rgb:" + sharp_shot.string()).c_str()), 0);
    ASSERT_EQ(std::system("xdotool key ctrl+alt+Delete"), 0);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    EXPECT_EQ(run.get().status, 1);

    const auto records = read_dump(dump);
    ASSERT_FALSE(records.empty());
    const auto screen = read_screen(crt_shot);
    ASSERT_EQ(screen.size(), std::size_t{800 * 600 * 3});
    std::size_t fewest = std::size_t{720} * 540;
    std::uint32_t closest = 0;
    CrtScreen look = crt_screen(9, 720, 540);
    std::vector<std::uint32_t> expected(std::size_t{720} * 540);
    const PageRecord* previous = nullptr;
    for (const auto& record : records) {
        if (previous != nullptr && previous->page == record.page &&
            previous->registers == record.registers &&
            previous->refresh / 16 % 2 == record.refresh / 16 % 2) {
            continue;
        }
        previous = &record;
        crt_draw_whole(look, snapshot_of_record(record), blink_visible_at(record.refresh),
                       expected.data(), 720);
        std::size_t differing = 0;
        for (int y = 0; y < 540; ++y) {
            for (int x = 0; x < 720; ++x) {
                const auto at =
                    static_cast<std::size_t>(3 * ((geometry->y + y) * 800 + geometry->x + x));
                differing += rgb_of(screen[at], screen[at + 1], screen[at + 2]) !=
                             (expected[static_cast<std::size_t>(y * 720 + x)] & 0xFFFFFF);
            }
        }
        if (differing < fewest) {
            fewest = differing;
            closest = record.refresh;
        }
    }
    EXPECT_EQ(fewest, 0u) << "the window is no refresh's CRT look; closest: refresh " << closest;
    const auto sharp = read_screen(sharp_shot);
    ASSERT_EQ(sharp.size(), std::size_t{800 * 600 * 3});
    const auto [differing, refresh] = closest_refresh(sharp, *geometry, records);
    EXPECT_EQ(differing, 0u) << "after F8 the window is no refresh's sharp scan-out; closest: "
                             << refresh;
}
