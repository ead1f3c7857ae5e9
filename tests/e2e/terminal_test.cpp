// tests/e2e/terminal_test.cpp: textdemo in a real terminal (a tmux pane), driven by tmux's keys
// and read back from its screen: the setup screens, the picture, the messages after the end, and
// a terminal left as it was however the run ends.

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/frontends/terminal/test_terminal.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char character : text) {
        out += character == '\'' ? std::string("'\\''") : std::string(1, character);
    }
    return out + "'";
}

bool tmux_available()
{
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// One tmux server of our own, one pane running textdemo under a shell that notes the terminal's
// settings before and after, the exit status, and textdemo's process id.
struct Pane {
    TempDir folder;
    fs::path socket = folder.path / "tmux";

    // `config` holds setup.conf (empty: a folder of the pane's own).
    Pane(const std::vector<std::string>& arguments, int columns, int lines,
         const std::string& environment = "COLORTERM=truecolor", fs::path config = {})
    {
        if (config.empty()) {
            config = folder.path / "config";
        }
        std::string command = "env " + environment + " XDG_CONFIG_HOME=" + quoted(config.string()) +
                              " " + quoted(TEXTDEMO_BINARY);
        for (const auto& argument : arguments) {
            command += " " + quoted(argument);
        }
        write_text(folder.path / "textdemo.sh",
                   "echo $$ > pid.new && mv pid.new pid\nexec " + command + "\n");
        write_text(folder.path / "run.sh", "cd " + quoted(folder.path.string()) +
                                               "\nstty -g > before\nsh textdemo.sh\n" +
                                               "echo $? > status.new && mv status.new status\nstty "
                                               "-g > after.new && mv after.new after\nsleep 600\n");
        tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
             std::to_string(lines) + " " + quoted("sh " + (folder.path / "run.sh").string()));
    }
    ~Pane() { tmux("kill-server"); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    int tmux(const std::string& rest) const
    {
        return std::system(
            ("tmux -S " + quoted(socket.string()) + " " + rest + " >/dev/null 2>&1").c_str());
    }
    std::string tmux_output(const std::string& rest) const
    {
        const fs::path out = folder.path / "tmux.out";
        std::system(("tmux -S " + quoted(socket.string()) + " " + rest + " > " +
                     quoted(out.string()) + " 2>/dev/null")
                        .c_str());
        return read_text(out);
    }
    std::string screen(bool with_colours = false) const
    {
        return tmux_output(std::string("capture-pane -p") + (with_colours ? " -e" : ""));
    }
    void keys(const std::string& names) const { tmux("send-keys " + names); }
    std::string flags() const { return tmux_output("display -p '#{alternate_on} #{cursor_flag}'"); }
    bool ended() const { return fs::exists(folder.path / "status"); }
    int status() const { return std::stoi(read_text(folder.path / "status")); }
    int pid() const { return std::stoi(read_text(folder.path / "pid")); }
    bool settings_restored() const
    {
        return read_text(folder.path / "before") == read_text(folder.path / "after");
    }
};

bool wait_for(const std::function<bool()>& done, int seconds = 30)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool shows(const Pane& pane, const std::string& text)
{
    return pane.screen().find(text) != std::string::npos;
}

// Waits for the end, then checks the terminal is as it was.
void expect_ended_cleanly(const Pane& pane, int status)
{
    ASSERT_TRUE(wait_for([&] { return pane.ended() && fs::exists(pane.folder.path / "after"); }));
    EXPECT_EQ(pane.status(), status);
    EXPECT_TRUE(pane.settings_restored()) << "stty settings differ";
    EXPECT_EQ(pane.flags(), "0 1\n") << "main screen and a visible cursor";
}

std::vector<std::string> run_arguments(const fs::path& data, std::vector<std::string> extra = {})
{
    std::vector<std::string> arguments{"--audio", "none", "--data", data.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

const std::string start_lines = "Initializing MIDAS Digital Audio System\nLoading music\n";

} // namespace

TEST(TerminalEndToEnd, SetupChoicesAreSavedAndOfferedNextTimeAndEscIsUserExit)
{
    if (!tmux_available()) {
        GTEST_SKIP() << "no tmux";
    }
    TempDir data;
    copy_data_set(data.path);
    TempDir config;
    const fs::path saved = config.path / "textdemo" / "setup.conf";
    {
        Pane pane(run_arguments(data.path), 80, 50, "COLORTERM=truecolor", config.path);
        ASSERT_TRUE(wait_for([&] { return shows(pane, "textdemo sound setup"); })) << pane.screen();
        EXPECT_TRUE(shows(pane, "44100 Hz"));
        // From "Start the demo" up past the separation and the interpolation, the mode to the
        // mixing rate, one step right, back down, start.
        pane.keys("Up Up Up Up Right");
        ASSERT_TRUE(wait_for([&] { return shows(pane, "48000 Hz"); })) << pane.screen();
        pane.keys("Down Down Down Down Enter");
        ASSERT_TRUE(wait_for([&] { return fs::exists(saved); }));
        EXPECT_NE(read_text(saved).find("rate = 48000\n"), std::string::npos) << read_text(saved);
        ASSERT_TRUE(wait_for([&] { return fs::exists(pane.folder.path / "pid"); }));
        kill(pane.pid(), SIGTERM);
        expect_ended_cleanly(pane, 128 + SIGTERM);
    }
    {
        // The saved choice comes back: a fresh pane, the same configuration folder.
        Pane pane(run_arguments(data.path), 80, 24, "COLORTERM=truecolor", config.path);
        ASSERT_TRUE(wait_for([&] { return shows(pane, "48000 Hz"); })) << pane.screen();
        pane.keys("Escape");
        expect_ended_cleanly(pane, 1);
        EXPECT_NE(pane.screen().find("User exit!\n"), std::string::npos) << pane.screen();
    }
}

TEST(TerminalEndToEnd, ABrokenSetupFileIsIgnoredWithAWarning)
{
    if (!tmux_available()) {
        GTEST_SKIP() << "no tmux";
    }
    TempDir data;
    copy_data_set(data.path);
    TempDir config;
    fs::create_directories(config.path / "textdemo");
    write_text(config.path / "textdemo" / "setup.conf", "rate = 12345\n");
    // Wide enough for the warning's line not to wrap.
    Pane pane(run_arguments(data.path, {"--rate", "22050"}), 160, 50, "COLORTERM=truecolor",
              config.path);
    // The command line's choice shows; the broken file is left as it is.
    ASSERT_TRUE(wait_for([&] { return shows(pane, "22050 Hz"); })) << pane.screen();
    pane.keys("Escape");
    expect_ended_cleanly(pane, 1);
    EXPECT_NE(pane.screen().find("textdemo: ignoring " +
                                 (config.path / "textdemo" / "setup.conf").string() +
                                 ": line 1: rate is 22050, 44100 or 48000\nUser exit!\n"),
              std::string::npos)
        << pane.screen();
    EXPECT_EQ(read_text(config.path / "textdemo" / "setup.conf"), "rate = 12345\n");
}

TEST(TerminalEndToEnd, AWholeRunShowsItsMessagesAfterTheEndInOrder)
{
    if (!tmux_available()) {
        GTEST_SKIP() << "no tmux";
    }
    TempDir data;
    make_quick_data_set(data.path);
    Pane pane(run_arguments(data.path, {"--no-setup"}), 80, 50);
    // The picture: shade characters in 24-bit colour.
    ASSERT_TRUE(wait_for([&] {
        const std::string screen = pane.screen(true);
        return screen.find("\u2591") != std::string::npos &&
               screen.find("38;2;") != std::string::npos;
    })) << pane.screen(true);
    // The quick module ends the parts in about 16 seconds; then any key ends the demo.
    ASSERT_TRUE(wait_for(
        [&] {
            pane.keys("x");
            return pane.ended();
        },
        90));
    expect_ended_cleanly(pane, 0);
    const std::string screen = pane.screen();
    EXPECT_NE(screen.find(start_lines + "Vilkoja elite production 1998 - me teimme sen taas :)\n"),
              std::string::npos)
        << screen;
}

TEST(TerminalEndToEnd, ASmallTerminalGetsHalfBlocksIn256Colours)
{
    if (!tmux_available()) {
        GTEST_SKIP() << "no tmux";
    }
    TempDir data;
    copy_data_set(data.path);
    Pane pane(run_arguments(data.path, {"--no-setup"}), 80, 24, "COLORTERM= TERM=screen");
    ASSERT_TRUE(wait_for([&] {
        const std::string screen = pane.screen(true);
        return screen.find("\u2580") != std::string::npos &&
               screen.find("38;5;") != std::string::npos;
    })) << pane.screen(true);
    EXPECT_EQ(pane.screen(true).find("38;2;"), std::string::npos);
    pane.keys("C-M-DC");
    expect_ended_cleanly(pane, 1);
    EXPECT_NE(pane.screen().find(start_lines + "Forced to exit...\n"), std::string::npos)
        << pane.screen();
}

TEST(TerminalEndToEnd, TheRefreshWarningWaitsForItsKeyOnTheScreen)
{
    if (!tmux_available()) {
        GTEST_SKIP() << "no tmux";
    }
    TempDir data;
    copy_data_set(data.path);
    Pane pane(run_arguments(data.path, {"--no-setup", "--no-vsync"}), 80, 24);
    ASSERT_TRUE(wait_for([&] { return shows(pane, "Press Esc to quit or any other key"); }))
        << pane.screen();
    EXPECT_FALSE(pane.ended());
    pane.keys("Escape");
    expect_ended_cleanly(pane, 0);
    EXPECT_EQ(pane.screen().rfind("Warning! Unable to synchronize to display refresh!\n", 0), 0u)
        << pane.screen();
}

// The demo's Finnish messages are in code page 437: a UTF-8 terminal still shows their letters.
TEST(TerminalEndToEnd, AMissingPictureShowsItsMessageReadably)
{
    if (!tmux_available()) {
        GTEST_SKIP() << "no tmux";
    }
    TempDir data;
    copy_data_set(data.path);
    fs::remove(data.path / "pitka.pcx");
    Pane pane(run_arguments(data.path, {"--no-setup"}), 80, 50);
    expect_ended_cleanly(pane, 1);
    EXPECT_NE(pane.screen().find(start_lines +
                                 "Virhe PCX-tiedoston avauksessa: Tiedostoa ei l\u00f6ydy!\n"),
              std::string::npos)
        << pane.screen();
}

TEST(TerminalEndToEnd, AKilledRunLeavesTheTerminalAsItWas)
{
    if (!tmux_available()) {
        GTEST_SKIP() << "no tmux";
    }
    TempDir data;
    copy_data_set(data.path);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal_number));
        // A sanitizer build would report the fault itself, over the restored screen.
        Pane pane(run_arguments(data.path, {"--no-setup"}), 80, 50,
                  "COLORTERM=truecolor ASAN_OPTIONS=handle_segv=0:detect_leaks=0");
        // Once the picture is up, the terminal is raw, on its alternate screen, cursor hidden.
        ASSERT_TRUE(wait_for([&] { return shows(pane, "\u2591"); })) << pane.screen();
        EXPECT_EQ(pane.flags(), "1 0\n");
        kill(pane.pid(), signal_number);
        expect_ended_cleanly(pane, 128 + signal_number);
        EXPECT_NE(pane.screen().find(start_lines), std::string::npos) << pane.screen();
    }
}

namespace {

// A program of the test's own, running until the test ends.
struct Background {
    pid_t pid = -1;
    Background(std::vector<std::string> arguments, const std::vector<std::string>& environment,
               int keep_fd = -1)
    {
        pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            for (const auto& variable : environment) {
                putenv(const_cast<char*>(variable.c_str()));
            }
            std::vector<char*> argv;
            for (auto& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            if (keep_fd < 0) {
                setpgid(0, 0);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Background()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
};

bool installed(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

struct KeyLogLine {
    long long ms;
    int byte;
};

std::vector<KeyLogLine> read_key_log(const fs::path& file)
{
    std::istringstream lines(read_text(file));
    std::vector<KeyLogLine> log;
    long long ms = 0;
    std::string byte;
    while (lines >> ms >> byte) {
        log.push_back({ms, std::stoi(byte, nullptr, 16)});
    }
    return log;
}

bool has_byte(const std::vector<KeyLogLine>& log, int byte)
{
    return std::any_of(log.begin(), log.end(),
                       [byte](const KeyLogLine& line) { return line.byte == byte; });
}

// The log from the first Esc press on: what came before it is the handshake's Shift.
std::vector<KeyLogLine> after_first_escape(const std::vector<KeyLogLine>& log)
{
    const auto escape = std::find_if(log.begin(), log.end(),
                                     [](const KeyLogLine& line) { return line.byte == 0x01; });
    return {escape, log.end()};
}

} // namespace

// The kitty keyboard protocol in a real terminal that speaks it, under a virtual X display: a held
// key's release arrives when the key comes up, not after the hold a legacy terminal gets.
TEST(TerminalEndToEnd, InKittyAHeldKeyIsReleasedWhenItComesUp)
{
    if (!installed("kitty") || !installed("Xvfb") || !installed("xdotool")) {
        GTEST_SKIP() << "needs kitty, Xvfb and xdotool";
    }
    std::array<int, 2> display_pipe{};
    ASSERT_EQ(pipe(display_pipe.data()), 0);
    Background xvfb({"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                     "1024x768x24", "-nolisten", "tcp"},
                    {}, display_pipe[1]);
    close(display_pipe[1]);
    std::string display_number;
    char character = 0;
    while (read(display_pipe[0], &character, 1) == 1 && character != '\n') {
        display_number += character;
    }
    close(display_pipe[0]);
    ASSERT_FALSE(display_number.empty()) << "Xvfb did not start";
    const std::string display = ":" + display_number;

    TempDir data;
    copy_data_set(data.path);
    TempDir run;
    const fs::path log = run.path / "keys.log";
    write_text(run.path / "run.sh",
               "cd " + quoted(run.path.string()) + "\nstty -g > before\n" +
                   "XDG_CONFIG_HOME=" + quoted(run.path.string()) + " " + quoted(TEXTDEMO_BINARY) +
                   " --audio none --no-setup --data " + quoted(data.path.string()) + " --key-log " +
                   quoted(log.string()) +
                   "\necho $? > status.new && mv status.new status\nstty -g > after.new && mv "
                   "after.new after\nsleep 600\n");
    Background kitty({"kitty", "--config", "NONE", "sh", (run.path / "run.sh").string()},
                     {"DISPLAY=" + display, "LIBGL_ALWAYS_SOFTWARE=1"});
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    ASSERT_TRUE(wait_for(
        [&] {
            return fs::exists(log) &&
                   std::system((xdotool + "search --class kitty >/dev/null 2>&1").c_str()) == 0;
        },
        60));
    ASSERT_EQ(std::system((xdotool + "search --class kitty windowfocus --sync").c_str()), 0);
    // The protocol's handshake has finished once a lone Shift, which only the protocol reports,
    // comes through released: the flags' answer comes before any key the flags report.
    ASSERT_TRUE(wait_for(
        [&] {
            std::system((xdotool + "key shift").c_str());
            return wait_for([&] { return has_byte(read_key_log(log), 0xAA); }, 1);
        },
        60));
    // Hold Esc for 0.6 s, under the terminal's auto-repeat delay.
    std::system((xdotool + "keydown Escape sleep 0.6 keyup Escape").c_str());
    ASSERT_TRUE(wait_for([&] { return after_first_escape(read_key_log(log)).size() >= 2; }));
    auto keys = after_first_escape(read_key_log(log));
    EXPECT_EQ(keys[0].byte, 0x01);
    EXPECT_EQ(keys[1].byte, 0x81);
    EXPECT_GE(keys[1].ms - keys[0].ms, 450) << "released when the key came up";

    // Ctrl+Alt+Delete: the modifier keys report themselves, the editing block's Delete has its
    // prefix, and the program ends at once with the terminal as it was.
    std::system((xdotool + "key ctrl+alt+Delete").c_str());
    ASSERT_TRUE(wait_for([&] { return fs::exists(run.path / "after"); }));
    EXPECT_EQ(std::stoi(read_text(run.path / "status")), 1);
    EXPECT_EQ(read_text(run.path / "before"), read_text(run.path / "after"));
    keys = after_first_escape(read_key_log(log));
    std::vector<int> bytes;
    for (std::size_t index = 2; index < keys.size(); ++index) {
        bytes.push_back(keys[index].byte);
    }
    EXPECT_EQ(bytes, (std::vector<int>{0x1D, 0x38, 0xE0, 0x53}));
}

namespace {

// textdemo on a pty of the test's own, whose other end is a libvterm terminal that answers the
// queries: the device attributes always, mode 2026 as set (`synchronized`) or unknown, and the
// palette queries when `answers_palette`. `stream` is every byte textdemo sent.
struct PtyRun {
    TestTerminal terminal{50, 80};
    bool synchronized = false;
    std::string stream;
    int master = -1;
    pid_t pid = -1;
    int status = -1;

    PtyRun(const std::vector<std::string>& arguments, bool answers_palette, bool synchronized_)
        : synchronized(synchronized_)
    {
        terminal.answers_palette = answers_palette;
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        const winsize size{50, 80, 0, 0};
        ioctl(master, TIOCSWINSZ, &size);
        const std::string slave = ptsname(master);
        pid = fork();
        if (pid == 0) {
            setsid();
            const int fd = open(slave.c_str(), O_RDWR);
            dup2(fd, STDIN_FILENO);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            setenv("TERM", "xterm-256color", 1);
            setenv("COLORTERM", "truecolor", 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            exec_textdemo(arguments);
        }
    }
    ~PtyRun()
    {
        if (status < 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    // Reads and answers until `done` or the program ended and said all (60 s at most).
    bool pump(const std::function<bool()>& done)
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::array<char, 65536> buffer{};
        while (std::chrono::steady_clock::now() < give_up) {
            if (done && done()) {
                return true;
            }
            pollfd watched{master, POLLIN, 0};
            if (poll(&watched, 1, 100) > 0) {
                const ssize_t got = read(master, buffer.data(), buffer.size());
                if (got > 0) {
                    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
                    stream += bytes;
                    terminal.feed(bytes);
                    answer();
                    continue;
                }
                // Hung up: every byte has been read once the program has ended.
                if (status >= 0) {
                    return !done;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            int child_status = 0;
            if (status < 0 && waitpid(pid, &child_status, WNOHANG) == pid) {
                status = WIFEXITED(child_status) ? WEXITSTATUS(child_status)
                                                 : 128 + WTERMSIG(child_status);
            }
        }
        return false;
    }
    void answer()
    {
        std::string& replies = terminal.replies;
        const std::string unknown = "\x1b[?2026;0$y";
        if (const auto at = replies.find(unknown); synchronized && at != std::string::npos) {
            replies.replace(at, unknown.size(), "\x1b[?2026;2$y");
        }
        if (!replies.empty()) {
            EXPECT_EQ(write(master, replies.data(), replies.size()),
                      static_cast<ssize_t>(replies.size()));
            replies.clear();
        }
    }
    bool palette_is_the_terminals() const
    {
        for (int index = 0; index < 16; ++index) {
            VTermColor now = terminal.palette(index);
            VTermColor before = terminal.default_palette[static_cast<std::size_t>(index)];
            if (!vterm_color_is_equal(&now, &before)) {
                return false;
            }
        }
        return true;
    }
    // Palette colours of ours (2 hex digits), not the restore's (the terminal's own 4).
    bool palette_set() const
    {
        return stream.find(";rgb:") != std::string::npos &&
               stream.find("\x1b]4;0;rgb:") != std::string::npos;
    }
};

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

// Where the terminal knows mode 2026 every picture sits between one begin and one end marker;
// where it does not, no marker is sent. Where it answers the palette query its palette shows the
// adapter's colours while the demo runs and is its own again after the end.
TEST(TerminalEndToEnd, SynchronizedPicturesAndThePaletteAsTheTerminalAnswers)
{
    TempDir data;
    copy_data_set(data.path);
    const std::vector<std::string> arguments{"--video",    "terminal", "--clock",
                                             "virtual",    "--audio",  "none",
                                             "--no-setup", "--data",   data.path.string()};
    {
        SCOPED_TRACE("answers both");
        const std::string begin = "\x1b[?2026h";
        const std::string end = "\x1b[?2026l";
        // On the virtual clock the run outpaces the link, and the writer drops what finds the
        // link busy: how many pictures get through in a fixed number of refreshes depends on how
        // fast this side reads. So the run goes on until enough have come after the answers,
        // then ends on SIGTERM.
        PtyRun run(arguments, true, true);
        ASSERT_TRUE(
            run.pump([&] { return run.palette_set() && count_of(run.stream, begin) > 10; }));
        kill(run.pid, SIGTERM);
        ASSERT_TRUE(run.pump(nullptr));
        EXPECT_EQ(run.status, 128 + SIGTERM);
        const std::size_t pictures = count_of(run.stream, begin);
        EXPECT_GT(pictures, 10u);
        // One more end: the restore's, in case a picture was cut.
        EXPECT_EQ(count_of(run.stream, end), pictures + 1);
        for (std::size_t at = run.stream.find(end); at != std::string::npos;) {
            const std::size_t next = run.stream.find(begin, at);
            if (next == std::string::npos) {
                break;
            }
            ASSERT_EQ(next, at + end.size())
                << "between pictures: " << run.stream.substr(at + end.size(), 40);
            at = run.stream.find(end, next);
        }
        EXPECT_TRUE(run.palette_set());
        // A picture made before the answers came may be in the 24-bit colour COLORTERM offers;
        // from the first palette colour of ours on, short codes only.
        const std::size_t palette_from = run.stream.find("\x1b]4;0;rgb:");
        EXPECT_EQ(run.stream.find("\x1b[38;2;", palette_from), std::string::npos)
            << "short codes only";
        EXPECT_TRUE(run.palette_is_the_terminals());
    }
    {
        SCOPED_TRACE("answers neither");
        std::vector<std::string> limited = arguments;
        limited.insert(limited.end(), {"--max-ticks", "1200"});
        PtyRun run(limited, false, false);
        ASSERT_TRUE(run.pump(nullptr));
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.stream.find("\x1b[?2026h"), std::string::npos);
        EXPECT_FALSE(run.palette_set());
        EXPECT_NE(run.stream.find("\x1b[38;2;"), std::string::npos) << "24-bit as before";
    }
}

TEST(TerminalEndToEnd, AKilledRunGivesTheTerminalItsPaletteBack)
{
    TempDir data;
    copy_data_set(data.path);
    PtyRun run(
        {"--video", "terminal", "--audio", "none", "--no-setup", "--data", data.path.string()},
        true, false);
    ASSERT_TRUE(run.pump([&] { return run.palette_set() && !run.palette_is_the_terminals(); }));
    kill(run.pid, SIGTERM);
    ASSERT_TRUE(run.pump(nullptr));
    EXPECT_EQ(run.status, 143);
    EXPECT_TRUE(run.palette_is_the_terminals());
}
