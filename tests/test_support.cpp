// tests/test_support.cpp: tests/test_support.cpp

#include "tests/test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/picture.h"
#include "machine/vga.h"

namespace fs = std::filesystem;

// Runs the textdemo program in child processes and turns what it leaves behind into values that
// tests can compare. run_textdemo forks, hands the arguments to exec_textdemo and gathers both
// output streams until they close; read_dump and read_trace decode the files a run recorded. Other
// helpers prepare the ground: a folder removed with its object, a copied data set, a small made-up
// song and a virtual display. This function never returns: it becomes the program or ends the
// process.
void exec_textdemo(const std::vector<std::string>& arguments)
{
    std::vector<std::string> all{TEXTDEMO_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so they are taken only after its last insert.
    // execv needs the closing null.
    for (auto& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit keeps a forked copy from flushing the parent's buffers
    // or running its exit handlers.
    _exit(127);
}

// Runs the check in a forked child, so what it does to process-wide state ends there. A failed
// fork, a failed wait and death by a signal all give -1; otherwise the low 8 bits of the check's
// result come back, so 256 would read as 0.
int status_in_child(const std::function<int()>& check, const fs::path& errors)
{
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        std::freopen(errors.c_str(), "w", stderr);
        const int status = check();
        std::fflush(stderr);
        _exit(status);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

RunResult run_textdemo(const std::vector<std::string>& arguments, const fs::path& working_dir)
{
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = fork();
    if (child == 0) {
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) {
            _exit(127);
        }
        const int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        exec_textdemo(arguments);
    }
    // The parent's write ends must go, or the reads below never meet end of file and the loop
    // never ends.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other once that is full.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int index = 0; index < 2; ++index) {
            // At the end of a stream poll may report POLLHUP alone; the read then gives 0 and the
            // pipe is closed. poll skips an entry whose fd is -1.
            if (fds[index].fd >= 0 && (fds[index].revents & (POLLIN | POLLHUP))) {
                char buffer[4096];
                const ssize_t got = read(fds[index].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    close(fds[index].fd);
                    fds[index].fd = -1;
                    --open_count;
                } else {
                    sinks[index]->append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal is given as a shell gives it: signal 6 becomes 134.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> headless_arguments(const fs::path& data_dir)
{
    return {"--clock", "virtual",    "--video", "none",           "--audio",
            "none",    "--no-setup", "--data",  data_dir.string()};
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "textdemo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // With an error_code, remove_all reports a failed removal instead of throwing out of the
    // destructor.
    fs::remove_all(path, ignored);
}

VgaSnapshot snapshot_of_record(const PageRecord& record)
{
    VgaSnapshot snapshot;
    snapshot.rows = record.rows;
    snapshot.font_block = record.font_block;
    snapshot.blink = record.blink;
    snapshot.registers = record.registers;
    snapshot.page = record.page;
    return snapshot;
}

std::vector<std::uint8_t> scan_out_record(const PageRecord& record, int cell_dots)
{
    const VgaSnapshot snapshot = snapshot_of_record(record);
    std::vector<std::uint8_t> dots(scanout_max_width * scanout_height);
    scan_out(snapshot, (record.refresh / 16) % 2 == 0, cell_dots,
             std::span<std::uint8_t, scanout_max_width * scanout_height>(dots));
    return dots;
}

std::vector<PageRecord> read_dump(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<PageRecord> records;
    // 8 bytes of header, 768 of registers and 8000 of page make 8776. A shorter piece at the end
    // fails the read and is dropped; a file that cannot be opened gives no records.
    std::array<std::uint8_t, 8776> bytes{};
    while (in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        PageRecord record;
        // Lowest byte first: 44, 1, 0, 0 is 44 + 256 = 300. The top byte is widened before its
        // shift because 128 or more moved up 24 bits does not fit an int.
        record.refresh = static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
                         (std::uint32_t{bytes[3]} << 24);
        record.rows = bytes[4];
        record.font_block = bytes[5];
        record.blink = bytes[6];
        std::memcpy(record.registers.data(), bytes.data() + 8, 768);
        std::memcpy(record.page.data(), bytes.data() + 8 + 768, 8000);
        records.push_back(record);
    }
    return records;
}

std::vector<TraceLine> read_trace(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<TraceLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        TraceLine entry{};
        words >> entry.refresh >> entry.order >> entry.row;
        lines.push_back(entry);
    }
    return lines;
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

S3mModule fixture_module(int orders, int speed, int tempo, int rows)
{
    S3mModule module;
    module.title = "fixture";
    module.initial_speed = static_cast<std::uint8_t>(speed);
    module.initial_tempo = static_cast<std::uint8_t>(tempo);
    module.channel_count = 1;
    S3mSample sample;
    sample.name = "square";
    sample.file_name = "square.raw";
    for (int index = 0; index < 64; ++index) {
        sample.data.push_back(index % 16 < 8 ? 112 : 144);
    }
    sample.looped = true;
    sample.loop_begin = 0;
    sample.loop_end = 64;
    sample.volume = 20;
    module.samples.push_back(sample);
    S3mPattern pattern;
    pattern.rows[0].push_back({0, 0x40, 1, 32, 0, 0}); // C-4
    // With rows = 16 the break goes into row 15, so 16 rows play before the next order. rows must
    // be at least 1, since rows - 1 is the index.
    if (rows < 64) {
        pattern.rows[static_cast<std::size_t>(rows - 1)].push_back(
            {0, s3m_no_note, 0, s3m_no_volume, 3, 0}); // break to the next order
    }
    module.patterns.push_back(pattern);
    module.orders.assign(static_cast<std::size_t>(orders), 0);
    return module;
}

bool data_set_available()
{
    return fs::exists(fs::path(TEXTDEMO_DATA_DIR) / "path.vxl");
}

// The folder must exist already, and the data set must be flat: copy_file throws on a subfolder.
void copy_data_set(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(TEXTDEMO_DATA_DIR)) {
        fs::copy_file(entry.path(), folder / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
}

void make_quick_data_set(const fs::path& folder)
{
    copy_data_set(folder);
    // Written after the copy, which overwrites files of the same name. At speed 1 an order lasts
    // 64 / 102 = 0.63 s.
    write_bytes(folder / "ppp.s3m", write_s3m(fixture_module(24, 1, 255)));
}

VirtualDisplay::VirtualDisplay()
{
    std::array<int, 2> ready{};
    if (pipe(ready.data()) != 0) {
        return;
    }
    pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Closed in the parent so that a server that fails to start shows as end of file at once, not
    // as a timeout.
    close(ready[1]);
    std::string number;
    pollfd watched{ready[0], POLLIN, 0};
    // Waits up to 10 seconds for each byte of the number that -displayfd makes the server write.
    // The bytes 9, 9 and a newline give the name :99; with no digits the name is left alone.
    while (pid > 0 && poll(&watched, 1, 10000) > 0) {
        char character = 0;
        if (read(ready[0], &character, 1) != 1 || character == '\n') {
            break;
        }
        number += character;
    }
    close(ready[0]);
    if (!number.empty()) {
        name = ":" + number;
    }
}

VirtualDisplay::~VirtualDisplay()
{
    // kill with 0 or -1 would signal the whole process group or every process within reach, so a
    // display that never started is left out.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
