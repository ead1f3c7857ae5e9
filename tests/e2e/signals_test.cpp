// tests/e2e/signals_test.cpp: textdemo ended by SIGINT, SIGTERM and SIGHUP in every frontend and
// on both clocks, and by Ctrl+C typed in a terminal: each end takes the exit path (terminal given
// back, recorders' files whole to their last record, the capture finished, setup.conf untouched)
// and then ends the process by the same signal. Every run is signalled at a known point: after
// the test has read its Nth page record through a FIFO given as --dump-pages.

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/signal_run.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

bool installed(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(Signals, EveryFrontendEndsThroughTheExitPathThenByTheSignal)
{
    TempDir data;
    make_quick_data_set(data.path);
    VirtualDisplay display;
    const bool capture_tools = installed("ffmpeg");
    // SDL's dummy audio initialises wherever SDL does: its start is what took the signals away.
    const std::pair<std::string, std::string> sdl_audio{"SDL_AUDIODRIVER", "dummy"};
    struct FrontendCase {
        const char* note;
        std::vector<std::string> arguments;
        bool on_pty;
        std::vector<std::pair<std::string, std::string>> environment;
    };
    const std::string capture_file = "capture.mkv";
    std::vector<FrontendCase> cases = {
        {"headless, real clock, SDL audio",
         {"--video", "none", "--clock", "real"},
         false,
         {sdl_audio}},
        {"headless, virtual clock",
         {"--video", "none", "--clock", "virtual", "--audio", "none"},
         false,
         {}},
        {"terminal, real clock, SDL audio", {"--video", "terminal"}, true, {sdl_audio}},
    };
    if (!display.name.empty()) {
        cases.push_back({"window under Xvfb, real clock, SDL audio",
                         {"--video", "window"},
                         false,
                         {sdl_audio, {"DISPLAY", display.name}, {"SDL_VIDEODRIVER", "x11"}}});
    } else {
        ADD_FAILURE() << "Xvfb did not start: the window's row did not run";
    }
    if (capture_tools) {
        cases.push_back({"capture (virtual clock)", {"--record", capture_file}, false, {}});
    }
    for (const auto& frontend : cases) {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(frontend.note) + ", " + strsignal(signal_number));
            const TempDir outputs;
            const fs::path capture_path = outputs.path / capture_file;
            std::vector<std::string> arguments = {"--no-setup", "--data", data.path.string()};
            for (const auto& argument : frontend.arguments) {
                arguments.push_back(argument == capture_file ? capture_path.string() : argument);
            }
            SignalRun run(arguments, frontend.on_pty, frontend.environment);
            ASSERT_TRUE(run.pump_to_record(80)) << "80 records did not come";
            kill(run.pid, signal_number);
            run.expect_ended_by(signal_number);
            EXPECT_GE(run.records(), 80u);
            if (fs::exists(capture_path)) {
                // Finished: its index written, it decodes to its end without a complaint.
                const fs::path report = outputs.path / "decode";
                EXPECT_EQ(std::system(("ffmpeg -v error -i " + capture_path.string() +
                                       " -f null - > " + report.string() + " 2>&1")
                                          .c_str()),
                          0);
                EXPECT_EQ(read_text(report), "");
            } else {
                EXPECT_EQ(frontend.arguments[0], "--video") << "the capture wrote no file";
            }
        }
    }
}

// Ctrl+C in the terminal frontend, in either keyboard protocol, wherever the run is: the setup
// screens, a part, the closing key wait (reached after the refreshes a headless run of the same
// data takes to its end).
TEST(Signals, CtrlCInATerminalEndsTheRunAsSigintDoes)
{
    TempDir data;
    make_quick_data_set(data.path);
    const fs::path reference_dump = data.path / "reference.dump";
    auto reference = headless_arguments(data.path);
    reference.insert(reference.end(), {"--dump-pages", reference_dump.string()});
    ASSERT_EQ(run_textdemo(reference).status, 0);
    const std::size_t whole_run = read_dump(reference_dump).size();
    ASSERT_GT(whole_run, 500u);

    struct MomentCase {
        const char* note;
        bool setup_screens;
        std::size_t records; // 0: the setup screen's title is up
    };
    const MomentCase moments[] = {
        {"at the setup screens", true, 0},
        {"during the parts", false, 200},
        {"at the closing key wait", false, whole_run + 70},
    };
    for (const bool kitty : {false, true}) {
        for (const auto& moment : moments) {
            SCOPED_TRACE(std::string(kitty ? "kitty protocol, " : "legacy keys, ") + moment.note);
            std::vector<std::string> arguments{"--video", "terminal",        "--clock",
                                               "virtual", "--audio",         "none",
                                               "--data",  data.path.string()};
            if (!moment.setup_screens) {
                arguments.push_back("--no-setup");
            }
            SignalRun run(arguments, true, {}, kitty);
            ASSERT_TRUE(run.pump([&] {
                const bool protocol_ready = !kitty || run.kitty_queries_answered >= 2;
                const bool there =
                    moment.setup_screens
                        ? run.screen_text().find("textdemo sound setup") != std::string::npos
                        : run.records() >= moment.records;
                return protocol_ready && there;
            })) << run.screen_text();
            // Kitty reports the Ctrl key itself first (flag 8), then C with Ctrl held.
            const std::string ctrl_c = kitty ? "\x1b[57442;5u\x1b[99;5u" : "\x03";
            ASSERT_EQ(write(run.master, ctrl_c.data(), ctrl_c.size()),
                      static_cast<ssize_t>(ctrl_c.size()));
            run.expect_ended_by(SIGINT, !moment.setup_screens);
            EXPECT_GE(run.records(), moment.records);
        }
    }
}
