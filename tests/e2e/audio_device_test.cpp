// tests/e2e/audio_device_test.cpp: the audio device chosen in the setup screens is the one the
// music plays on, and the default once that device is gone. A private sound server of the test's
// own holds two devices (null sinks) and nothing that remembers where a stream went before.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/audio_output.h"
#include "sound/setup_file.h"
#include "tests/e2e/signal_run.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Owns a pulseaudio child process and the folder it lives in. The constructor returns once the
// server answers, has ended or 20 seconds are over, and only the first sets running, so a test
// must check that before it asks for anything else. The queries all go through pactl and parse its
// text.
struct SoundServer {
    TempDir folder;
    // The same variables go to the server, to pactl and to the runs of textdemo, which is how all
    // of them meet at this server and not at the user's own. The initialisers read folder.path, so
    // folder has to be declared first.
    std::vector<std::pair<std::string, std::string>> environment{
        {"HOME", (folder.path / "home").string()},
        {"XDG_RUNTIME_DIR", folder.path.string()},
        {"PULSE_RUNTIME_PATH", (folder.path / "pulse").string()},
    };
    pid_t pid = -1;
    bool running = false;

    SoundServer()
    {
        fs::create_directories(folder.path / "home");
        fs::create_directories(folder.path / "pulse");
        const fs::path log = folder.path / "server.log";
        pid = fork();
        if (pid == 0) {
            for (const auto& [name, value] : environment) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
            // With -n the server skips its default script, so it loads just the modules named
            // here: two null sinks and the socket clients connect to. The idle time of -1 keeps it
            // from quitting while no client is connected.
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
                   "module-null-sink sink_name=a sink_properties=device.description=Alpha", "-L",
                   "module-null-sink sink_name=b sink_properties=device.description=Beta", "-L",
                   "module-native-protocol-unix", static_cast<char*>(nullptr));
            // Reached only when pulseaudio could not be executed. _exit ends the child without
            // running the exit handlers it inherited from the test program; the parent then sees
            // the end through waitpid below.
            _exit(127);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            // pactl prints this field only after it has connected. Until then the text holds an
            // error, and the loop tries again after 50 ms.
            if (pactl("info").find("Server Name") != std::string::npos) {
                running = true;
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                // waitpid has already collected the child, so its number may be given to another
                // process. With -1 the destructor sends no signal. After a timeout pid stays set,
                // and the destructor still ends the server.
                pid = -1;
                return; // it ended: it cannot start here
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~SoundServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Waiting here collects the child and makes sure the server is gone before the folder
            // member is destroyed.
            waitpid(pid, nullptr, 0);
        }
    }
    // A copy would hold the same pid, and two destructors would signal and wait for one process.
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Runs pactl through the shell and returns what it wrote to both streams, so a failure shows
    // up only as text. The values and arguments are not quoted and must hold no spaces or shell
    // characters of their own. Each call overwrites pactl.out.
    std::string pactl(const std::string& arguments) const
    {
        std::string command = "env";
        for (const auto& [name, value] : environment) {
            command += " " + name + "=" + value;
        }
        const fs::path out = folder.path / "pactl.out";
        std::system((command + " pactl " + arguments + " > " + out.string() + " 2>&1").c_str());
        return read_text(out);
    }
    std::string server_log() const { return read_text(folder.path / "server.log"); }

    // The sink's name (a, b) of the stream process `player` plays; empty while it plays none. Only
    // its own stream counts: one of an earlier run may linger until the server sees it go.
    std::string stream_sink(pid_t player) const
    {
        std::istringstream inputs(pactl("list sink-inputs"));
        // The closing quote is part of the text to match, so process 123 is not taken for 1234.
        const std::string own = "application.process.id = \"" + std::to_string(player) + "\"";
        std::string line;
        std::string sink_index;
        std::string found;
        while (std::getline(inputs, line)) {
            const std::size_t text = line.find_first_not_of(" \t");
            if (text == std::string::npos) {
                continue;
            }
            if (line.compare(text, 11, "Sink Input ") == 0) {
                // A new stream's block begins. Forgetting the index keeps a block without a sink
                // line from borrowing the one before it. Within a block the sink line has to come
                // ahead of the process id for the match below to count.
                sink_index.clear();
            } else if (line.compare(text, 6, "Sink: ") == 0) {
                sink_index = line.substr(text + 6);
            } else if (line.compare(text, own.size(), own) == 0 && !sink_index.empty()) {
                found = sink_index;
            }
        }
        if (found.empty()) {
            return {};
        }
        // The stream list gives the sink only by index; this second list, with index and name as
        // its first two columns, turns it into a name.
        std::istringstream sinks(pactl("list short sinks"));
        while (std::getline(sinks, line)) {
            std::istringstream fields(line);
            std::string index;
            std::string name;
            if (fields >> index >> name && index == found) {
                return name;
            }
        }
        // The sink was gone from the second list. The answer is not empty, because a stream was
        // found, and it equals no sink name a test expects.
        return "?";
    }
    std::string module_of_sink(const std::string& sink_name) const
    {
        std::istringstream modules(pactl("list short modules"));
        std::string line;
        while (std::getline(modules, line)) {
            // The space after the name makes it match as a whole: a search for a does not find a
            // sink whose name merely starts with a. The first column of the line is the index that
            // unload-module takes.
            if (line.find("sink_name=" + sink_name + " ") != std::string::npos) {
                return line.substr(0, line.find_first_of(" \t"));
            }
        }
        return {};
    }
};

// The name the audio output lists for each device, as the setup screens offer and save them.
std::vector<std::string> listed_devices(const SoundServer& server)
{
    std::vector<std::pair<std::string, std::string>> saved;
    auto environment = server.environment;
    environment.push_back({"SDL_AUDIODRIVER", "pulseaudio"});
    for (const auto& [name, value] : environment) {
        const char* before = std::getenv(name.c_str());
        // The value is copied before setenv runs, since setenv may invalidate the pointer from
        // getenv. Unset and empty are stored alike, so a variable that was set but empty ends up
        // unset.
        saved.push_back({name, before != nullptr ? before : ""});
        setenv(name.c_str(), value.c_str(), 1);
    }
    auto names = audio_device_names();
    for (const auto& [name, value] : saved) {
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    return names;
}

} // namespace

TEST(AudioDevice, TheChosenDevicePlaysAndTheDefaultOnceItIsGone)
{
    const bool in_ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
    SoundServer server;
    if (!server.running) {
        // On a CI machine a server that does not start is a failure; elsewhere the test is
        // skipped, as pulseaudio may not be installed.
        if (in_ci) {
            FAIL() << "the sound server did not start:\n" << server.server_log();
        }
        GTEST_SKIP() << "pulseaudio cannot start here:\n" << server.server_log();
    }
    const std::vector<std::string> devices = listed_devices(server);
    ASSERT_EQ(devices, (std::vector<std::string>{"Alpha", "Beta"})) << "the sinks' descriptions";
    // What the setup screens save when the second device is chosen.
    AudioSettings chosen;
    // The assertion above fixed the list at two names in this order, so index 1 exists and is
    // Beta, the description of sink b.
    chosen.device = devices[1];
    const std::string setup = format_setup_file(chosen);
    ASSERT_NE(setup.find("device = Beta\n"), std::string::npos) << setup;

    TempDir data;
    make_quick_data_set(data.path);
    auto environment = server.environment;
    environment.push_back({"SDL_AUDIODRIVER", "pulseaudio"});
    const std::vector<std::string> arguments{"--video", "terminal", "--no-setup", "--data",
                                             data.path.string()};
    // The run's stream connects before the music's first refresh, which waits for the server's
    // first report: the end comes once both are there, so the run has played when it ends.
    const auto sink_while_playing = [&](SignalRun& run) {
        // Filled inside the condition, so it holds the sink seen at the moment pump stopped. The
        // record count is tested first, which spares the pactl calls until the demo has shown a
        // refresh.
        std::string sink;
        EXPECT_TRUE(run.pump([&] {
            return run.records() > 0 && !(sink = server.stream_sink(run.pid)).empty();
        })) << "no stream came";
        kill(run.pid, SIGTERM);
        // Pumps until the process has ended, then checks that the signal ended it and that the
        // terminal was restored.
        run.expect_ended_by(SIGTERM);
        return sink;
    };
    {
        SCOPED_TRACE("the chosen device");
        SignalRun run(arguments, true, environment, false, setup);
        EXPECT_EQ(sink_while_playing(run), "b");
        EXPECT_EQ(run.stream.find("cannot open the audio device"), std::string::npos);
    }
    const std::string module = server.module_of_sink("b");
    // An empty index would leave unload-module without its argument, and the second run would then
    // still find Beta.
    ASSERT_FALSE(module.empty()) << server.pactl("list short modules");
    server.pactl("unload-module " + module);
    {
        SCOPED_TRACE("the chosen device is gone");
        // The setup text still names Beta, but only sink a is left. The run must report the device
        // it could not open and play on a.
        SignalRun run(arguments, true, environment, false, setup);
        EXPECT_EQ(sink_while_playing(run), "a");
        EXPECT_NE(run.stream.find("textdemo: cannot open the audio device \"Beta\" ("),
                  std::string::npos)
            << run.stream.substr(run.stream.rfind("\x1b[?1049l"));
    }
}
