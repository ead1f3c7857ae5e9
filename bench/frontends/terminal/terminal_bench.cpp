// bench/frontends/terminal/terminal_bench.cpp: the terminal frontend's bandwidth over the whole
// demo. Every refresh's page of a virtual-clock run goes through the frontend's encoder; the
// bytes per picture are set against a naive full repaint of every cell with its colours, and a
// model of a slow reader draining a 64 KiB buffer at 1 MB/s (the writer filling it as it frees)
// shows the share of pictures dropped. BM_TerminalPty* plays the run at the real refresh rate
// through the frontend's writer thread into a pty read at full speed (3 minutes each). The pages
// come from TEXTDEMO_PAGES (a --dump-pages file) or from running the textdemo beside this binary.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "frontends/terminal/terminal_output.h"
#include "frontends/terminal/terminal_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t record_size = 8776;
constexpr double refresh_rate_hz = 70.086;
constexpr double link_bytes_per_second = 1e6;
constexpr std::size_t link_buffer_bytes = 64 * 1024;

struct Record {
    std::uint32_t refresh;
    VgaSnapshot snapshot;
};

std::string dump_pages()
{
    if (const char* given = std::getenv("TEXTDEMO_PAGES")) {
        return given;
    }
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    const fs::path file =
        fs::temp_directory_path() / ("textdemo-bench-pages-" + std::to_string(getpid()));
    const std::string command = (build / "textdemo").string() +
                                " --clock virtual --video none --audio none --no-setup --data " +
                                (build / "data").string() + " --dump-pages " + file.string() +
                                " >/dev/null 2>&1 </dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "terminal_bench: cannot run %s\n", command.c_str());
    }
    return file.string();
}

const std::vector<Record>& records()
{
    static const std::vector<Record> loaded = [] {
        std::vector<Record> all;
        const std::string file = dump_pages();
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes(record_size);
        while (in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            Record record{};
            std::memcpy(&record.refresh, bytes.data(), 4);
            record.snapshot.rows = static_cast<std::uint8_t>(bytes[4]);
            record.snapshot.font_block = static_cast<std::uint8_t>(bytes[5]);
            record.snapshot.blink = static_cast<std::uint8_t>(bytes[6]);
            std::memcpy(record.snapshot.registers.data(), bytes.data() + 8, 768);
            std::memcpy(record.snapshot.page.data(), bytes.data() + 8 + 768, 8000);
            all.push_back(record);
        }
        if (std::getenv("TEXTDEMO_PAGES") == nullptr) {
            std::remove(file.c_str());
        }
        return all;
    }();
    return loaded;
}

// Every cell with both its colours, a cursor position at the start of every line.
std::size_t naive_repaint_bytes(const TerminalPicture& picture)
{
    std::size_t bytes = 0;
    for (int line = 0; line < picture.lines; ++line) {
        bytes += 4 + std::to_string(line + 1).size(); // ESC [ line ; 1 H
        for (int column = 0; column < picture.columns; ++column) {
            const TerminalCell& cell =
                picture.cells[static_cast<std::size_t>(line * picture.columns + column)];
            const auto colour_bytes = [](std::uint32_t code) {
                code = code == any_colour ? 0 : code;
                if (code < 16) {
                    return std::size_t{code < 8 ? 3u : 4u};
                }
                if (code < 256) {
                    return 5 + std::to_string(code).size();
                }
                const std::uint32_t rgb = code & 0xFFFFFF;
                return 7 + std::to_string(rgb >> 16).size() +
                       std::to_string((rgb >> 8) & 0xFF).size() + std::to_string(rgb & 0xFF).size();
            };
            bytes += 3 + colour_bytes(cell.foreground) + colour_bytes(cell.background);
            const auto code = static_cast<std::uint32_t>(cell.character);
            bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
        }
    }
    return bytes;
}

double percentile(std::vector<std::size_t> values, double share)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return static_cast<double>(values[at]);
}

// Every picture of the run, sent to a terminal of `columns` x `lines`.
void run_pictures(benchmark::State& state, int columns, int lines, ColourDepth depth,
                  TerminalFeatures features = {})
{
    const auto& all = records();
    if (all.empty()) {
        state.SkipWithError("no pages");
        return;
    }
    std::vector<std::size_t> sent;
    std::vector<std::size_t> naive;
    double dropped_share = 0;
    for (auto _ : state) {
        sent.clear();
        naive.clear();
        TerminalScreen screen;
        TerminalPicture picture;
        std::string out;
        for (const auto& record : all) {
            compose_picture(record.snapshot, blink_visible_at(record.refresh), columns, lines,
                            depth, picture);
            out.clear();
            encode_picture(picture, screen, out, features);
            sent.push_back(out.size());
            naive.push_back(naive_repaint_bytes(picture));
        }
        benchmark::DoNotOptimize(out.data());

        // The same pictures through a slow reader: a buffer drained at 1 MB/s, which the writer
        // fills as it frees; a picture offered before the previous one is all in it is dropped.
        // Only the sent pictures are encoded, against what the terminal has.
        double buffered = 0;
        double busy_until = 0;
        double last = 0;
        std::size_t dropped = 0;
        TerminalScreen link_screen;
        for (std::size_t index = 0; index < all.size(); ++index) {
            const double now = static_cast<double>(index) / refresh_rate_hz;
            if (now > last) {
                buffered = std::max(0.0, buffered - (now - last) * link_bytes_per_second);
                last = now;
            }
            if (now < busy_until) {
                ++dropped;
                continue;
            }
            compose_picture(all[index].snapshot, blink_visible_at(all[index].refresh), columns,
                            lines, depth, picture);
            out.clear();
            encode_picture(picture, link_screen, out, features);
            const double total = buffered + static_cast<double>(out.size());
            const auto capacity = static_cast<double>(link_buffer_bytes);
            busy_until = now + std::max(0.0, total - capacity) / link_bytes_per_second;
            buffered = std::min(total, capacity);
            if (busy_until > now) {
                // Full until then; the clock of the buffer moves to the picture's end.
                last = busy_until;
            }
        }
        dropped_share = static_cast<double>(dropped) / static_cast<double>(all.size());
    }
    const double median = percentile(sent, 0.5);
    const double naive_median = percentile(naive, 0.5);
    state.counters["pictures"] = static_cast<double>(sent.size());
    state.counters["median_bytes"] = median;
    state.counters["p95_bytes"] = percentile(sent, 0.95);
    state.counters["naive_median_bytes"] = naive_median;
    state.counters["naive_p95_bytes"] = percentile(naive, 0.95);
    state.counters["median_vs_naive"] = naive_median > 0 ? median / naive_median : 0;
    state.counters["dropped_at_1MBps"] = dropped_share;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}

// Bandwidth figures, for the whole run (the time shown is not the point).
void BM_TerminalBytesFull80x50TrueColour(benchmark::State& state)
{
    run_pictures(state, 80, 50, ColourDepth::true_colour);
}
BENCHMARK(BM_TerminalBytesFull80x50TrueColour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TerminalBytesHalfBlock80x24TrueColour(benchmark::State& state)
{
    run_pictures(state, 80, 24, ColourDepth::true_colour);
}
BENCHMARK(BM_TerminalBytesHalfBlock80x24TrueColour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TerminalBytesFull80x50Palette256(benchmark::State& state)
{
    run_pictures(state, 80, 50, ColourDepth::palette_256);
}
BENCHMARK(BM_TerminalBytesFull80x50Palette256)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TerminalBytesFull80x50Palette16(benchmark::State& state)
{
    run_pictures(state, 80, 50, ColourDepth::palette_16);
}
BENCHMARK(BM_TerminalBytesFull80x50Palette16)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TerminalBytesHalfBlock80x24Palette16(benchmark::State& state)
{
    run_pictures(state, 80, 24, ColourDepth::palette_16);
}
BENCHMARK(BM_TerminalBytesHalfBlock80x24Palette16)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same where terminfo gives the terminal REP (rep), as it does for those that answer the
// palette query: runs of equal cells go out as one cell and a count.
void BM_TerminalBytesFull80x50Palette16Repeat(benchmark::State& state)
{
    run_pictures(state, 80, 50, ColourDepth::palette_16, {true});
}
BENCHMARK(BM_TerminalBytesFull80x50Palette16Repeat)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TerminalBytesHalfBlock80x24Palette16Repeat(benchmark::State& state)
{
    run_pictures(state, 80, 24, ColourDepth::palette_16, {true});
}
BENCHMARK(BM_TerminalBytesHalfBlock80x24Palette16Repeat)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_TerminalBytesFull80x50TrueColourRepeat(benchmark::State& state)
{
    run_pictures(state, 80, 50, ColourDepth::true_colour, {true});
}
BENCHMARK(BM_TerminalBytesFull80x50TrueColourRepeat)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole run at the real refresh rate through the writer thread into a pty that a thread of
// its own reads as fast as it can: the share of refreshes whose picture was dropped.
void pty_drops(benchmark::State& state, ColourDepth depth)
{
    const auto& all = records();
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (all.empty() || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        state.SkipWithError("no pages or no pty");
        return;
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            std::vector<char> buffer(1 << 16);
            while (!done.load()) {
                pollfd watched{master, POLLIN, 0};
                if (poll(&watched, 1, 100) > 0 && read(master, buffer.data(), buffer.size()) < 0) {
                    return;
                }
            }
        });
        TerminalScreen screen;
        TerminalPicture picture;
        PictureWriter writer;
        writer_start(writer, slave,
                     [&](const VgaSnapshot& snapshot, std::uint32_t refresh, std::string& out) {
                         compose_picture(snapshot, blink_visible_at(refresh), 80, 50, depth,
                                         picture);
                         encode_picture(picture, screen, out);
                     });
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t index = 0; index < all.size(); ++index) {
            std::this_thread::sleep_until(
                start +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(index) / refresh_rate_hz)));
            writer_offer(writer, all[index].refresh,
                         [&](VgaSnapshot& slot) { slot = all[index].snapshot; });
        }
        writer_stop(writer, 5000);
        done.store(true);
        reader.join();
        state.counters["pictures"] = static_cast<double>(all.size());
        state.counters["dropped_share"] =
            static_cast<double>(writer.pictures_dropped.load()) / static_cast<double>(all.size());
        state.counters["MB_sent"] = static_cast<double>(writer.bytes_sent.load()) / 1e6;
    }
    close(slave);
    close(master);
}

void BM_TerminalPtyDropsFull80x50Palette16(benchmark::State& state)
{
    pty_drops(state, ColourDepth::palette_16);
}
BENCHMARK(BM_TerminalPtyDropsFull80x50Palette16)->Unit(benchmark::kSecond)->Iterations(1);

void BM_TerminalPtyDropsFull80x50TrueColour(benchmark::State& state)
{
    pty_drops(state, ColourDepth::true_colour);
}
BENCHMARK(BM_TerminalPtyDropsFull80x50TrueColour)->Unit(benchmark::kSecond)->Iterations(1);

// What the refresh thread spends on one picture: compose and encode, the pages in run order.
void picture_cost(benchmark::State& state, int columns, int lines, ColourDepth depth)
{
    const auto& all = records();
    if (all.empty()) {
        state.SkipWithError("no pages");
        return;
    }
    TerminalScreen screen;
    TerminalPicture picture;
    std::string out;
    std::size_t next = 0;
    for (auto _ : state) {
        const Record& record = all[next];
        next = (next + 1) % all.size();
        compose_picture(record.snapshot, blink_visible_at(record.refresh), columns, lines, depth,
                        picture);
        out.clear();
        encode_picture(picture, screen, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TerminalPictureFull80x50TrueColour(benchmark::State& state)
{
    picture_cost(state, 80, 50, ColourDepth::true_colour);
}
BENCHMARK(BM_TerminalPictureFull80x50TrueColour)->Unit(benchmark::kMicrosecond);

void BM_TerminalPictureHalfBlock80x24Palette256(benchmark::State& state)
{
    picture_cost(state, 80, 24, ColourDepth::palette_256);
}
BENCHMARK(BM_TerminalPictureHalfBlock80x24Palette256)->Unit(benchmark::kMicrosecond);

} // namespace
