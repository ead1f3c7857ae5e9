// bench/machine/heard_sync.cpp: how far the picture is from the sound as it is heard, measured
// from outside. A private sound server with a null sink plays a module of our own, silent but for
// a click at the start of every order; its monitor is recorded, the program's page dump is read
// through a pipe (a record reaches it at its retrace) and, with --video terminal, its pictures
// are timed as they arrive on a pty; with --video window, as its window shows them on a private X
// server (bench/machine/heard_sync_window.cpp). Per order start: the picture of the first refresh
// whose trace shows the new order, less the moment its click was heard; positive: the picture late.
//
//   textdemo_heard_sync BINARY DATA_DIR [--latency MS] [--seconds N]
//                       [--video terminal|window|none|page] [--rate HZ] [--output pulse|sdl]
//
// --video page plays the page instead, BINARY being its build folder (build-web): headless
// Chromium plays its sound into the same server (bench/frontends/web/heard_sync_page.js), and a
// picture is shown when the page put it on its canvas, as the page itself records it; what the
// browser's compositor and the display add after that is not seen.
//
// --output sdl has the program play through SDL2 (TEXTDEMO_AUDIO_SDL) and SDL2 through the same
// server, so the fallback's estimate of the heard frame is measured the same way.
//
// The recording's samples are placed in time by their earliest arrival. The null sink hands a
// whole block to its monitor when it starts playing it, so only a block's first sample arrives
// as it is played; the smallest lag of a block's arrival behind its first sample's time, within
// each second, is the monitor's own then. That lag is not constant: the null sink plays a few
// hundred parts per million fast against the steady clock (more with a stream at 22050 Hz), so
// over a run the monitor's lag falls by ten milliseconds and more. Each sample is placed at the
// lag of its moment, interpolated between the seconds' smallest; the program's heard clock, which
// follows the sink, drifts the same way, and placing every sample at one lag made the picture
// look up to half that drift late.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/machine/heard_sync_window.h"
#include "content/s3m_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t rate_hz = 44100;
constexpr std::size_t dump_record_bytes = 8776;
constexpr int order_count = 30;

double seconds_since(Clock::time_point start, Clock::time_point at)
{
    return std::chrono::duration<double>(at - start).count();
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "textdemo_heard_sync: %s\n", what.c_str());
    std::exit(1);
}

// One pattern played at every order: a click on row 0, nothing else; 64 rows at speed 1 and
// tempo 125 are 1.28 seconds.
std::vector<std::uint8_t> click_module()
{
    S3mModule module;
    module.title = "heard sync clicks";
    module.initial_speed = 1;
    module.initial_tempo = 125;
    module.channel_count = 1;
    S3mSample click;
    click.name = "click";
    click.file_name = "click.raw";
    click.data.assign(256, 128);
    std::fill(click.data.begin(), click.data.begin() + 24, std::uint8_t{255});
    module.samples.push_back(click);
    S3mPattern pattern;
    pattern.rows[0].push_back(S3mEvent{0, 0x50, 1, 64, 0, 0});
    pattern.rows[8].push_back(S3mEvent{0, s3m_note_cut, 0, s3m_no_volume, 0, 0});
    module.patterns.push_back(pattern);
    module.orders.assign(order_count, 0);
    return write_s3m(module);
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        fail("cannot write " + path);
    }
}

// The data folder with our module in place of the music.
void make_data(const std::string& relative_from, const std::string& to)
{
    char* absolute = realpath(relative_from.c_str(), nullptr);
    if (absolute == nullptr) {
        fail("cannot find " + relative_from);
    }
    const std::string from = absolute;
    std::free(absolute);
    mkdir(to.c_str(), 0700);
    DIR* folder = opendir(from.c_str());
    if (folder == nullptr) {
        fail("cannot read " + from);
    }
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "ppp.s3m") {
            symlink((from + "/" + name).c_str(), (to + "/" + name).c_str());
        }
    }
    closedir(folder);
    write_file(to + "/ppp.s3m", click_module());
}

pid_t spawn(const std::vector<std::string>& arguments, int output_fd)
{
    const pid_t child = fork();
    if (child == 0) {
        if (output_fd >= 0) {
            dup2(output_fd, STDOUT_FILENO);
        }
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

void stop(pid_t child)
{
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
}

// The program writes its last picture and the terminal's restore on its way out: read them, or
// it waits on a full pty for ever.
void stop_draining(pid_t child, int pty)
{
    kill(child, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::vector<std::uint8_t> scratch(1 << 16);
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        pollfd readable{pty, POLLIN, 0};
        if (poll(&readable, 1, 10) > 0 && read(pty, scratch.data(), scratch.size()) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// The monitor's lag at `at` seconds into the run, interpolated between the seconds' smallest.
double lag_at(const std::map<int, std::pair<double, double>>& second_lags, double at)
{
    if (second_lags.empty()) {
        return 0.0;
    }
    auto after = second_lags.begin();
    while (after != second_lags.end() && after->second.first < at) {
        ++after;
    }
    if (after == second_lags.begin()) {
        return after->second.second;
    }
    const auto before = std::prev(after);
    if (after == second_lags.end()) {
        return before->second.second;
    }
    const auto& [before_at, before_lag] = before->second;
    const auto& [after_at, after_lag] = after->second;
    return before_lag + (after_lag - before_lag) * (at - before_at) / (after_at - before_at);
}

// `at` less the click nearest it; far off when there is none.
double from_nearest_click(const std::vector<double>& clicks, double at)
{
    double best = 1.0e9;
    for (const double click : clicks) {
        if (std::abs(at - click) < std::abs(best)) {
            best = at - click;
        }
    }
    return best;
}

struct Figures {
    double min = 0, median = 0, max = 0;
    std::size_t count = 0;
};

Figures figures_of(std::vector<double> values)
{
    Figures result;
    if (values.empty()) {
        return result;
    }
    std::sort(values.begin(), values.end());
    result.count = values.size();
    result.min = values.front();
    result.max = values.back();
    result.median = values[values.size() / 2];
    return result;
}

void print(const char* what, const std::string& latency, const Figures& figures)
{
    std::printf("latency %-7s %-8s offsets over %2zu order starts: min %+6.1f ms, median %+6.1f "
                "ms, max %+6.1f ms\n",
                latency.c_str(), what, figures.count, figures.min * 1000.0, figures.median * 1000.0,
                figures.max * 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fail("usage: textdemo_heard_sync BINARY DATA_DIR [--latency MS] [--seconds N] "
             "[--video terminal|window|none|page] [--rate HZ] [--output pulse|sdl]");
    }
    const std::string binary = argv[1];
    const std::string data_from = argv[2];
    std::string latency = "default";
    double run_seconds = 25.0;
    std::string video = "terminal";
    std::string mixing_rate = "44100"; // the program's; the recording is always at rate_hz
    bool through_sdl = false;
    for (int index = 3; index + 1 < argc; index += 2) {
        const std::string option = argv[index];
        if (option == "--latency") {
            latency = argv[index + 1];
        } else if (option == "--seconds") {
            run_seconds = std::atof(argv[index + 1]);
        } else if (option == "--rate") {
            mixing_rate = argv[index + 1];
        } else if (option == "--video") {
            video = argv[index + 1];
        } else if (option == "--output") {
            through_sdl = std::string(argv[index + 1]) == "sdl";
        } else {
            fail("unknown option " + option);
        }
    }

    const bool page = video == "page";
    // The page's harness, from the user's own cache: asked before HOME moves to our folder.
    if (page && std::getenv("NODE_PATH") == nullptr) {
        const std::string ask = std::string(TEXTDEMO_SOURCE_DIR) + "/scripts/web-libraries node";
        if (std::FILE* answer = popen(ask.c_str(), "r")) {
            char line[4096] = {};
            if (std::fgets(line, sizeof line, answer) != nullptr) {
                line[std::strcspn(line, "\n")] = '\0';
                setenv("NODE_PATH", (std::string(line) + "/node_modules").c_str(), 1);
            }
            pclose(answer);
        }
    }

    char folder_template[] = "/tmp/textdemo-heard-XXXXXX";
    if (mkdtemp(folder_template) == nullptr) {
        fail("no temporary folder");
    }
    const std::string folder = folder_template;
    make_data(data_from, folder + "/data");
    const std::string runtime = folder + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    unsetenv("PULSE_SERVER");

    const int quiet = open("/dev/null", O_WRONLY);
    const pid_t server =
        spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "-L", "module-null-sink sink_name=out", "-L", "module-native-protocol-unix"},
              quiet);
    const auto server_deadline = Clock::now() + std::chrono::seconds(10);
    struct stat socket_status {};
    while (stat((runtime + "/native").c_str(), &socket_status) != 0) {
        if (Clock::now() > server_deadline) {
            stop(server);
            fail("the sound server does not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    int recording[2];
    if (pipe(recording) != 0) {
        fail("no pipe");
    }
    const pid_t recorder =
        spawn({"parec", "-d", "out.monitor", "--raw", "--format=s16le", "--channels=1",
               "--rate=" + std::to_string(rate_hz), "--latency-msec=2"},
              recording[1]);
    close(recording[1]);

    const std::string dump_fifo = folder + "/dump";
    const std::string trace_file = folder + "/trace";
    mkfifo(dump_fifo.c_str(), 0600);
    if (latency != "default") {
        setenv("PULSE_LATENCY_MSEC", latency.c_str(), 1);
    }
    setenv("TERM", "xterm-256color", 1);
    if (through_sdl) {
        setenv("TEXTDEMO_AUDIO_SDL", "1", 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    }
    pid_t x_server = -1;
    if (video == "window") {
        const std::string display_name = window_watch_start_server(x_server);
        if (display_name.empty()) {
            stop(recorder);
            stop(server);
            fail("the X server does not start");
        }
        setenv("DISPLAY", display_name.c_str(), 1);
    }
    setenv("TEXTDEMO_LATENCY_LOG", "1", 1);
    if (page) {
        // The browser's sound goes to our server whatever its sandbox makes of the runtime folder.
        setenv("PULSE_SERVER", ("unix:" + runtime + "/native").c_str(), 1);
    }
    winsize size{};
    size.ws_row = 60;
    size.ws_col = 100;
    int pty = -1;
    const pid_t demo = forkpty(&pty, nullptr, nullptr, &size);
    if (demo == 0 && page) {
        const std::string script =
            std::string(TEXTDEMO_SOURCE_DIR) + "/bench/frontends/web/heard_sync_page.js";
        const std::string data = folder + "/data";
        const std::string seconds = std::to_string(run_seconds);
        execlp("node", "node", script.c_str(), binary.c_str(), data.c_str(), seconds.c_str(),
               trace_file.c_str(), mixing_rate.c_str(), nullptr);
        _exit(127);
    }
    if (demo == 0) {
        // The headless machine takes scripted keys; a terminal takes none from us.
        const std::string data = folder + "/data";
        std::vector<const char*> arguments = {
            binary.c_str(), "--data",           data.c_str(),   "--no-setup",
            "--video",      video.c_str(),      "--dump-pages", dump_fifo.c_str(),
            "--trace",      trace_file.c_str(), "--rate",       mixing_rate.c_str()};
        if (video == "terminal") {
            arguments.insert(arguments.end(), {"--terminal-colours", "rgb"});
        } else if (video == "none") {
            arguments.insert(arguments.end(), {"--keys", "/dev/null"});
        }
        arguments.push_back(nullptr);
        execv(binary.c_str(), const_cast<char* const*>(arguments.data()));
        _exit(127);
    }
    unsetenv("PULSE_LATENCY_MSEC");
    // Not blocking: a program that fails before it opens the dump must not hang us.
    const int dump = open(dump_fifo.c_str(), O_RDONLY | O_NONBLOCK);

    const auto start = Clock::now();
    // The page's times are on the system clock: this far ahead of `start`.
    const double system_at_start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The page's pictures: its refresh and when it went on the canvas, seconds since `start`.
    std::vector<std::pair<std::uint32_t, double>> page_draws;
    bool page_done = false;
    std::vector<std::int16_t> samples;
    // A block's arrival and its lag behind its first sample's time, seconds: the smallest of
    // each second.
    std::map<int, std::pair<double, double>> second_lags;
    double last_recording_read = -1.0;
    std::map<std::uint32_t, double> retrace_seconds;
    std::vector<double> pty_seconds;
    std::string messages; // the program's standard error, without a terminal frontend
    // Where the program's clock put the music's start (TEXTDEMO_LATENCY_LOG), by when it said so.
    std::vector<std::pair<double, double>> said_starts;
    const std::string said = "the music's start heard at ";
    const bool watch_window = video == "window";
    std::vector<std::uint8_t> dump_bytes;
    std::vector<std::uint8_t> pending_sample_bytes;
    std::vector<std::uint8_t> buffer(1 << 16);
    // The page's run ends by itself; its records come after it, so wait for them.
    while (page ? !page_done && seconds_since(start, Clock::now()) < run_seconds + 30.0
                : seconds_since(start, Clock::now()) < run_seconds) {
        pollfd fds[3] = {{recording[0], POLLIN, 0}, {dump, POLLIN, 0}, {pty, POLLIN, 0}};
        // The window is read back more than a thousand times a second, between the waits.
        const timespec wait_most{0, watch_window ? 400000 : 100000000};
        if (ppoll(fds, 3, &wait_most, nullptr) < 0 && errno != EINTR) {
            break;
        }
        const double now = seconds_since(start, Clock::now());
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t got = read(recording[0], buffer.data(), buffer.size());
            const std::size_t first_of_read = samples.size();
            if (got > 0) {
                pending_sample_bytes.insert(pending_sample_bytes.end(), buffer.begin(),
                                            buffer.begin() + got);
                const std::size_t whole = pending_sample_bytes.size() / 2;
                for (std::size_t index = 0; index < whole; ++index) {
                    samples.push_back(
                        static_cast<std::int16_t>(pending_sample_bytes[2 * index] |
                                                  (pending_sample_bytes[2 * index + 1] << 8)));
                }
                pending_sample_bytes.erase(pending_sample_bytes.begin(),
                                           pending_sample_bytes.begin() +
                                               static_cast<std::ptrdiff_t>(2 * whole));
                // A read well after the one before starts a block of the sink's: only its first
                // sample arrives as it is played, the block's later ones arrive early.
                if (now - last_recording_read > 0.003) {
                    const double lag = now - static_cast<double>(first_of_read) / rate_hz;
                    const auto [kept, fresh] =
                        second_lags.try_emplace(static_cast<int>(now), now, lag);
                    if (!fresh && lag < kept->second.second) {
                        kept->second = {now, lag};
                    }
                }
                last_recording_read = now;
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t got = read(dump, buffer.data(), buffer.size());
            if (got > 0) {
                dump_bytes.insert(dump_bytes.end(), buffer.begin(), buffer.begin() + got);
                while (dump_bytes.size() >= dump_record_bytes) {
                    const std::uint32_t refresh =
                        std::uint32_t{dump_bytes[0]} | std::uint32_t{dump_bytes[1]} << 8 |
                        std::uint32_t{dump_bytes[2]} << 16 | std::uint32_t{dump_bytes[3]} << 24;
                    retrace_seconds.emplace(refresh, now);
                    if (watch_window) {
                        window_watch_page(
                            std::span<const std::uint8_t>(dump_bytes.data(), dump_record_bytes));
                    }
                    dump_bytes.erase(dump_bytes.begin(), dump_bytes.begin() + dump_record_bytes);
                }
            }
        }
        if (watch_window) {
            window_watch_poll(start);
        }
        if ((fds[2].revents & POLLIN) != 0) {
            const ssize_t got = read(pty, buffer.data(), buffer.size());
            if (got > 0) {
                pty_seconds.push_back(now);
                if (video != "terminal") {
                    messages.append(reinterpret_cast<const char*>(buffer.data()),
                                    static_cast<std::size_t>(got));
                    for (std::size_t line = messages.find('\n'); line != std::string::npos;
                         line = messages.find('\n')) {
                        unsigned drawn_refresh = 0;
                        double drawn_at = 0.0;
                        if (std::sscanf(messages.c_str(), "draw %u %lf", &drawn_refresh,
                                        &drawn_at) == 2) {
                            page_draws.emplace_back(drawn_refresh, drawn_at - system_at_start);
                        } else if (messages.compare(0, 4, "done") == 0) {
                            page_done = true;
                        } else if (page) {
                            std::fwrite(messages.data(), 1, line + 1, stdout);
                        }
                        if (const std::size_t at = messages.find(said); at < line) {
                            said_starts.emplace_back(
                                now, std::atof(messages.c_str() + at + said.size()) -
                                         std::chrono::duration<double>(start.time_since_epoch())
                                             .count());
                        }
                        messages.erase(0, line + 1);
                    }
                }
                if (std::getenv("HEARD_SYNC_SHOW") != nullptr) {
                    fwrite(buffer.data(), 1, static_cast<std::size_t>(got), stderr);
                }
            }
        }
    }
    stop_draining(demo, pty);
    const double window_polls_per_second = window_watch_polls_per_second();
    const std::size_t window_pages = window_watch_changed_pages();
    window_watch_stop();
    stop(x_server);
    stop(recorder);
    stop(server);

    // The clicks: the first loud sample after a quiet stretch.
    std::vector<double> clicks;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        if (std::abs(samples[index]) > 4000) {
            const double recorded = static_cast<double>(index) / rate_hz;
            clicks.push_back(recorded + lag_at(second_lags, recorded + lag_at(second_lags, 0.0)));
            index += rate_hz / 4;
        }
    }
    // The first refresh that shows each order.
    std::map<std::uint32_t, std::uint32_t> first_refresh;
    if (std::FILE* trace = std::fopen(trace_file.c_str(), "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, trace) != nullptr) {
            unsigned refresh = 0, order = 0, row = 0;
            if (line[0] != '#' && std::sscanf(line, "%u %u %u", &refresh, &order, &row) == 3) {
                first_refresh.emplace(order, refresh);
            }
        }
        std::fclose(trace);
    }
    std::vector<double> retrace_offsets;
    std::vector<double> pty_offsets;
    std::vector<double> window_offsets;
    std::vector<double> window_after_retrace; // the window's own delay, from the retrace
    std::vector<double> page_offsets;
    for (const auto& [order, refresh] : first_refresh) {
        // The first picture on the canvas of that refresh or a later one (the page draws at the
        // browser's animation frames, which may pass over a refresh).
        const std::uint32_t first = refresh;
        const auto drawn = std::find_if(page_draws.begin(), page_draws.end(),
                                        [first](const auto& draw) { return draw.first >= first; });
        if (order == 0 || drawn == page_draws.end()) {
            continue;
        }
        const double best = from_nearest_click(clicks, drawn->second);
        if (std::abs(best) <= 0.6) {
            page_offsets.push_back(best);
            if (std::getenv("HEARD_SYNC_EACH") != nullptr) {
                std::printf("order %2u refresh %5u page %+7.1f ms\n", order, refresh,
                            best * 1000.0);
            }
        }
    }
    for (const auto& [order, refresh] : first_refresh) {
        const auto retrace = retrace_seconds.find(refresh);
        if (order == 0 || retrace == retrace_seconds.end()) {
            continue;
        }
        // The click nearest the picture, within half an order.
        const double best = from_nearest_click(clicks, retrace->second);
        if (std::abs(best) > 0.6) {
            continue;
        }
        retrace_offsets.push_back(best);
        if (std::getenv("HEARD_SYNC_EACH") != nullptr) {
            std::printf("order %2u refresh %5u retrace %+7.1f ms\n", order, refresh, best * 1000.0);
        }
        const auto shown =
            std::lower_bound(pty_seconds.begin(), pty_seconds.end(), retrace->second);
        if (video == "terminal" && shown != pty_seconds.end()) {
            pty_offsets.push_back(*shown - (retrace->second - best));
        }
        const auto& window_shown = window_watch_shown();
        if (const auto seen = window_shown.find(refresh); seen != window_shown.end()) {
            window_offsets.push_back(seen->second - (retrace->second - best));
            window_after_retrace.push_back(seen->second - retrace->second);
        }
    }
    // Without a terminal frontend the program says where its clock puts the music's start: each
    // click against what it said last before it, without the refreshes' steps.
    std::vector<double> clock_offsets;
    for (const double click : clicks) {
        const auto after =
            std::lower_bound(said_starts.begin(), said_starts.end(), std::pair{click, 0.0});
        if (after == said_starts.begin()) {
            continue;
        }
        const double start_s = std::prev(after)->second;
        const double order = std::round((click - start_s) / 1.28);
        clock_offsets.push_back(start_s + order * 1.28 - click);
    }
    if (second_lags.size() >= 2) {
        const auto& [first_at, first_lag] = second_lags.begin()->second;
        const auto& [last_at, last_lag] = second_lags.rbegin()->second;
        std::printf("latency %-7s the monitor's lag %.1f ms at first, %.1f ms at last (the sink "
                    "%+.0f ppm against the steady clock)\n",
                    latency.c_str(), first_lag * 1000.0, last_lag * 1000.0,
                    (first_lag - last_lag) / (last_at - first_at) * 1.0e6);
    }
    std::printf("latency %-7s %zu samples, %zu pty reads\n", latency.c_str(), samples.size(),
                pty_seconds.size());
    std::printf("latency %-7s %zu clicks heard, %zu retraces, %zu orders seen\n", latency.c_str(),
                clicks.size(), retrace_seconds.size(), first_refresh.size());
    print("retrace", latency, figures_of(retrace_offsets));
    if (video == "terminal") {
        print("pty", latency, figures_of(pty_offsets));
    }
    if (page) {
        std::printf("latency %-7s %zu pictures put on the canvas\n", latency.c_str(),
                    page_draws.size());
        print("page", latency, figures_of(page_offsets));
    }
    if (watch_window) {
        print("window", latency, figures_of(window_offsets));
        const Figures delay = figures_of(window_after_retrace);
        std::printf("latency %-7s window read %.0f times a second, showed %zu of %zu changed "
                    "pages; at the order starts after their retrace: min %+.1f ms, median %+.1f "
                    "ms, max %+.1f ms\n",
                    latency.c_str(), window_polls_per_second, window_watch_shown().size(),
                    window_pages, delay.min * 1000.0, delay.median * 1000.0, delay.max * 1000.0);
    }
    if (!clock_offsets.empty()) {
        print("clock", latency, figures_of(clock_offsets));
    }
    if (std::getenv("HEARD_SYNC_KEEP") != nullptr) {
        std::printf("kept %s\n", folder.c_str());
        return 0;
    }
    const std::string remove = "rm -rf " + folder;
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
