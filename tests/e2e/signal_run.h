#pragma once
// tests/e2e/signal_run.h: one run of the textdemo binary watched as it goes, for the tests that
// end it from outside (a signal, Ctrl+C) or look at what it opened meanwhile (an audio device).

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "machine/recorders.h"
#include "tests/frontends/terminal/test_terminal.h"
#include "tests/test_support.h"

inline const std::string saved_setup = "# textdemo sound setup\noutput = sound\nrate = 32000\n";

// One run of textdemo with its page dump through a FIFO the test reads, and with `on_pty` its
// standard streams on a pty whose other end is a libvterm terminal that answers its queries (and,
// with `kitty`, speaks the kitty keyboard protocol). setup.conf holds `setup` (saved_setup).
struct SignalRun {
    TempDir folder;
    std::filesystem::path dump = folder.path / "dump";
    std::filesystem::path trace = folder.path / "trace";
    std::filesystem::path setup_conf = folder.path / "config" / "textdemo" / "setup.conf";
    bool kitty = false;
    std::string setup_text; // setup.conf as the run starts
    TestTerminal terminal{50, 80};
    std::string stream;     // what textdemo sent to the pty
    std::string dump_bytes; // what came through the FIFO
    int fifo = -1;
    int master = -1;
    int slave = -1; // kept open, to read the terminal's settings after the end
    termios settings_before{};
    pid_t pid = -1;
    int wait_status = 0;
    bool ended = false;
    std::size_t kitty_queries_answered = 0;

    SignalRun(std::vector<std::string> arguments, bool on_pty,
              const std::vector<std::pair<std::string, std::string>>& environment,
              bool kitty_ = false, const std::string& setup = saved_setup)
        : kitty(kitty_), setup_text(setup)
    {
        std::filesystem::create_directories(setup_conf.parent_path());
        write_text(setup_conf, setup_text);
        EXPECT_EQ(mkfifo(dump.c_str(), 0600), 0);
        // Non-blocking, so the open does not wait for the writer and a read never hangs.
        fifo = open(dump.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string slave_name;
        if (on_pty) {
            master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            grantpt(master);
            unlockpt(master);
            const winsize size{50, 80, 0, 0};
            ioctl(master, TIOCSWINSZ, &size);
            slave_name = ptsname(master);
            slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            tcgetattr(slave, &settings_before);
        }
        arguments.insert(arguments.end(),
                         {"--dump-pages", dump.string(), "--trace", trace.string()});
        const std::filesystem::path out = folder.path / "out";
        pid = fork();
        if (pid == 0) {
            // As a shell starts a job in the foreground: the signals at their defaults.
            sigset_t signals;
            sigemptyset(&signals);
            for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
                std::signal(number, SIG_DFL);
                sigaddset(&signals, number);
            }
            sigprocmask(SIG_UNBLOCK, &signals, nullptr);
            if (on_pty) {
                setsid();
                const int fd = open(slave_name.c_str(), O_RDWR);
                dup2(fd, STDIN_FILENO);
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
                setenv("TERM", "xterm-256color", 1);
                setenv("COLORTERM", "truecolor", 1);
            } else {
                const int null_input = open("/dev/null", O_RDONLY);
                const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(null_input, STDIN_FILENO);
                dup2(output, STDOUT_FILENO);
                dup2(output, STDERR_FILENO);
            }
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            setenv("XDG_CONFIG_HOME", (folder.path / "config").c_str(), 1);
            for (const auto& [name, value] : environment) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            exec_textdemo(arguments);
        }
    }
    ~SignalRun()
    {
        if (!ended && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const int fd : {fifo, master, slave}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    SignalRun(const SignalRun&) = delete;
    SignalRun& operator=(const SignalRun&) = delete;

    std::size_t records() const { return dump_bytes.size() / page_record_size; }

    // The terminal's answers; a kitty terminal reports no flags until ours are pushed.
    void answer()
    {
        std::string& replies = terminal.replies;
        if (kitty) {
            std::size_t queries = 0;
            for (std::size_t at = stream.find("\x1b[?u"); at != std::string::npos;
                 at = stream.find("\x1b[?u", at + 1)) {
                ++queries;
            }
            for (; kitty_queries_answered < queries; ++kitty_queries_answered) {
                const bool pushed = stream.find("\x1b[>11u") != std::string::npos;
                replies.insert(0, pushed ? "\x1b[?11u" : "\x1b[?0u");
            }
        }
        if (!replies.empty()) {
            EXPECT_EQ(write(master, replies.data(), replies.size()),
                      static_cast<ssize_t>(replies.size()));
            replies.clear();
        }
    }

    // Reads the FIFO and the pty until `done` holds (true) or the program has ended and every
    // byte is read (then true only without `done`); 60 s at most.
    bool pump(const std::function<bool()>& done)
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::array<char, 65536> buffer{};
        while (std::chrono::steady_clock::now() < give_up) {
            if (done && done()) {
                return true;
            }
            std::array<pollfd, 2> watched{{{fifo, POLLIN, 0}, {master, POLLIN, 0}}};
            poll(watched.data(), watched.size(), 20);
            bool read_any = false;
            ssize_t got = 0;
            while ((got = read(fifo, buffer.data(), buffer.size())) > 0) {
                dump_bytes.append(buffer.data(), static_cast<std::size_t>(got));
                read_any = true;
            }
            while (master >= 0 && (got = read(master, buffer.data(), buffer.size())) > 0) {
                const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
                stream += bytes;
                terminal.feed(bytes);
                answer();
                read_any = true;
            }
            if (read_any) {
                continue;
            }
            if (!ended && waitpid(pid, &wait_status, WNOHANG) == pid) {
                ended = true;
                continue; // what is left in the FIFO and on the pty is read once more
            }
            if (ended) {
                return !done;
            }
        }
        return false;
    }

    bool pump_to_record(std::size_t count)
    {
        return pump([&] { return records() >= count; });
    }

    std::string screen_text() const
    {
        std::string text(static_cast<std::size_t>(50 * 81 * 4), '\0');
        const VTermRect all{0, 50, 0, 80};
        text.resize(vterm_screen_get_text(terminal.screen, text.data(), text.size(), all));
        return text;
    }

    // Ends the run by `signal_number` and checks what every end by a signal must leave.
    // `music_played`: the end came after the music started, so the trace has lines and the demo
    // has printed its own.
    void expect_ended_by(int signal_number, bool music_played = true)
    {
        ASSERT_TRUE(pump(nullptr)) << "did not end";
        ASSERT_TRUE(WIFSIGNALED(wait_status)) << "exited with " << WEXITSTATUS(wait_status);
        EXPECT_EQ(WTERMSIG(wait_status), signal_number);
        EXPECT_EQ(read_text(setup_conf), setup_text) << "setup.conf untouched";
        // The dump: whole records, refreshes 1, 2, ... in order.
        EXPECT_EQ(dump_bytes.size() % page_record_size, 0u) << "a record cut short";
        for (std::size_t index = 0; index < records(); ++index) {
            std::uint32_t refresh = 0;
            std::memcpy(&refresh, dump_bytes.data() + index * page_record_size, 4);
            ASSERT_EQ(refresh, index + 1) << "record " << index;
        }
        // The trace: whole lines for every refresh the dump shows, and no line cut.
        const std::string trace_text = read_text(trace);
        ASSERT_FALSE(trace_text.empty());
        EXPECT_EQ(trace_text.back(), '\n');
        // Refresh n's line comes at its tick, before its retrace (its record), from the refresh
        // the music's timer started at.
        const auto lines = read_trace(trace);
        ASSERT_EQ(lines.empty(), !music_played);
        if (music_played) {
            EXPECT_GE(lines.back().refresh, records());
        }
        for (std::size_t index = 0; index < lines.size(); ++index) {
            ASSERT_EQ(lines[index].refresh, lines[0].refresh + index) << "trace line " << index;
        }
        if (slave >= 0) {
            termios after{};
            tcgetattr(slave, &after);
            EXPECT_EQ(std::memcmp(&after, &settings_before, sizeof after), 0)
                << "the terminal's settings differ";
            const std::size_t left = stream.rfind("\x1b[?1049l");
            ASSERT_NE(left, std::string::npos) << "the alternate screen was left";
            EXPECT_GT(stream.rfind("\x1b[?25h"), stream.rfind("\x1b[?25l")) << "cursor shown";
            if (music_played) {
                EXPECT_NE(stream.find("Loading music", left), std::string::npos)
                    << "the demo's lines after the restore";
            }
            if (kitty) {
                EXPECT_NE(stream.find("\x1b[<u", stream.find("\x1b[>11u")), std::string::npos)
                    << "the keyboard flags popped";
            }
        }
    }
};
