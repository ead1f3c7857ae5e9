#pragma once
// tests/test_support.h: what the tests share: running the textdemo binary, temporary folders, page
// dumps and fixtures.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "content/s3m_writer.h"
#include "machine/vga.h"

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs build/textdemo with `arguments` in `working_dir` (empty: the current folder), standard
// input from /dev/null, and collects its output.
// In a forked child: becomes build/textdemo with `arguments`; never returns (exit 127 when the
// binary cannot be started).
[[noreturn]] void exec_textdemo(const std::vector<std::string>& arguments);
RunResult run_textdemo(const std::vector<std::string>& arguments,
                       const std::filesystem::path& working_dir = {});

// Runs `check` in a forked child, its standard error into `errors`, for a check that starts the
// machine's threads or ends the process; the child's exit status, -1 if it did not exit.
int status_in_child(const std::function<int()>& check, const std::filesystem::path& errors);

// Waits (up to `limit`) until `done` holds; false if it never did.
template <typename Done>
bool wait_for(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The virtual-clock options every end-to-end run starts from.
std::vector<std::string> headless_arguments(const std::filesystem::path& data_dir);

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

struct PageRecord {
    std::uint32_t refresh = 0;
    std::uint8_t rows = 0;
    std::uint8_t font_block = 0;
    std::uint8_t blink = 0;
    std::array<std::uint8_t, 768> registers{};
    std::array<std::uint8_t, 8000> page{};
};
std::vector<PageRecord> read_dump(const std::filesystem::path& file);
// The scan-out of a dumped refresh, blinking foregrounds shown or hidden as at that refresh (they
// toggle every 16): one colour register a dot, 80 x `cell_dots` dots a line.
std::vector<std::uint8_t> scan_out_record(const PageRecord& record, int cell_dots);
// The adapter's state a dumped refresh holds.
VgaSnapshot snapshot_of_record(const PageRecord& record);

struct TraceLine {
    std::uint32_t refresh, order, row;
};
std::vector<TraceLine> read_trace(const std::filesystem::path& file);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);
void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// A module of `orders` orders that all play one pattern, a quiet note at its start, at `speed` and
// `tempo`; with `rows` below 64 the pattern breaks to the next order after that many rows.
S3mModule fixture_module(int orders, int speed, int tempo, int rows = 64);

// Copies the generated data set into `folder` (so a test can replace one file).
void copy_data_set(const std::filesystem::path& folder);
// The generated data set with a quick module: 24 orders of 64 rows at speed 1, tempo 255 (about
// 10 ms a row), so the whole sequence runs in about 1100 refreshes.
void make_quick_data_set(const std::filesystem::path& folder);
bool data_set_available();

// A virtual X server on a display number of its own choosing; killed at the end, which also ends
// a textdemo still connected to it.
struct VirtualDisplay {
    pid_t pid = -1;
    std::string name; // ":N", empty when it did not start

    VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();
};
