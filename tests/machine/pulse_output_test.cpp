// tests/machine/pulse_output_test.cpp: the sound server's output over a private server with a
// null sink: with a quarter of a second asked for, the latency the heard clock applies stays within
// 10 ms of what the server's library reports for the stream (TEXTDEMO_LATENCY_LOG prints both);
// with TEXTDEMO_AUDIO_SDL the same server is played through SDL2 instead.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/test_support.h"

namespace {

// A sound server of the test's own, in `folder`, gone with the object.
struct PrivateSoundServer {
    pid_t pid = -1;
    bool ready = false;

    explicit PrivateSoundServer(const std::filesystem::path& folder)
    {
        const std::filesystem::path runtime = folder / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        unsetenv("PULSE_SERVER");
        pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stderr);
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "-L", "module-null-sink sink_name=out", "-L",
                   "module-native-protocol-unix", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once its socket is there; a server that cannot start has ended by then.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(runtime / "native")) {
                ready = true;
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PrivateSoundServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;
};

TEST(PulseOutput, TheAppliedLatencyIsTheOneTheServerReports)
{
    const TempDir folder;
    const PrivateSoundServer server(folder.path);
    if (!server.ready) {
        GTEST_SKIP() << "no sound server could be started";
    }
    setenv("PULSE_LATENCY_MSEC", "250", 1);
    setenv("TEXTDEMO_LATENCY_LOG", "1", 1);
    const RunResult run = run_textdemo({"--data", TEXTDEMO_DATA_DIR, "--video", "none",
                                        "--no-setup", "--keys", "/dev/null", "--max-ticks", "500"});
    unsetenv("PULSE_LATENCY_MSEC");
    unsetenv("TEXTDEMO_LATENCY_LOG");
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err.find("no audio output"), std::string::npos) << run.err;
    int lines = 0;
    double largest_reported_ms = 0.0;
    std::size_t at = 0;
    while ((at = run.err.find("textdemo: latency applied ", at)) != std::string::npos) {
        double applied_ms = 0.0;
        double reported_ms = 0.0;
        ASSERT_EQ(std::sscanf(run.err.c_str() + at,
                              "textdemo: latency applied %lf ms, reported %lf", &applied_ms,
                              &reported_ms),
                  2);
        EXPECT_NEAR(applied_ms, reported_ms, 10.0) << run.err;
        largest_reported_ms = std::max(largest_reported_ms, reported_ms);
        ++lines;
        ++at;
    }
    EXPECT_GE(lines, 4) << run.err;
    // The quarter of a second asked for is what the stream has (less what it has yet to ask for).
    EXPECT_GT(largest_reported_ms, 150.0) << run.err;
}

TEST(PulseOutput, TheSdlSwitchPlaysThroughSdlBesideAServer)
{
    const TempDir folder;
    const PrivateSoundServer server(folder.path);
    if (!server.ready) {
        GTEST_SKIP() << "no sound server could be started";
    }
    setenv("TEXTDEMO_AUDIO_SDL", "1", 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("TEXTDEMO_LATENCY_LOG", "1", 1);
    const RunResult run = run_textdemo({"--data", TEXTDEMO_DATA_DIR, "--video", "none",
                                        "--no-setup", "--keys", "/dev/null", "--max-ticks", "150"});
    unsetenv("TEXTDEMO_AUDIO_SDL");
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("TEXTDEMO_LATENCY_LOG");
    EXPECT_EQ(run.status, 3) << run.err;
    // A device played (SDL2's, over the server) and the server's own output never started.
    EXPECT_EQ(run.err.find("no audio output"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("textdemo: latency applied "), std::string::npos) << run.err;
}

} // namespace
