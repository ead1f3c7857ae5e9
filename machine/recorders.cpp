// machine/recorders.cpp: the page dump and the trace. The dump is written by whoever shows the
// refresh (the refresh thread or the main flow's wait, never both at once: machine.cpp's
// hand-over), the trace by whoever runs the sound timer. A write that fails (a full disk) ends the
// run with status 1 at once: a recording with holes is no record.

#include "machine/recorders.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "machine/console.h"
#include "machine/escaped_text.h"
#include "machine/machine_control.h"
#include "machine/vga.h"
#include "main/machine_services.h"

namespace {

std::FILE* dump_file = nullptr;
std::FILE* trace_file = nullptr;
std::string dump_name;
std::string trace_name;
SongPosition last_position; // by whoever runs the refresh

std::FILE* create(const std::string& name, std::string& error)
{
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + escaped_text(name) + ": " + std::strerror(errno);
    }
    return file;
}

void print_failure(const std::string& name, int failure)
{
    console_message("textdemo: cannot write %s: %s\n", escaped_text(name).c_str(),
                    std::strerror(failure));
}

// Whoever runs the refresh, after a write: on the main flow the run ends here; on the refresh
// thread the main flow is asked to end and the thread unwinds (machine_exit does both).
void check_written(std::FILE*& file, const std::string& name, bool written)
{
    if (!written) {
        print_failure(name, errno);
        std::fclose(file);
        file = nullptr; // so the exit path does not report it again
        machine_exit(1);
    }
}

} // namespace

bool recorders_open(const std::string& dump_pages_file, const std::string& trace_file_name,
                    std::string& error)
{
    dump_name = dump_pages_file;
    trace_name = trace_file_name;
    if (!dump_pages_file.empty() && (dump_file = create(dump_pages_file, error)) == nullptr) {
        return false;
    }
    if (!trace_file_name.empty()) {
        if ((trace_file = create(trace_file_name, error)) == nullptr) {
            return false;
        }
        check_written(trace_file, trace_name, std::fputs("# refresh order row\n", trace_file) >= 0);
    }
    return true;
}

// The last exit handler: what stdio still held goes out here, so a full disk shows at the close.
// Inside the exit path a failure cannot call exit again; nothing else is left to run, so it ends
// the process with status 1 itself.
void recorders_close()
{
    bool failed = false;
    for (auto [file, name] :
         {std::pair{&dump_file, &dump_name}, std::pair{&trace_file, &trace_name}}) {
        if (*file == nullptr) {
            continue;
        }
        const bool flushed = std::fflush(*file) == 0;
        const int failure = errno;
        const bool closed = std::fclose(*file) == 0;
        if (!flushed || !closed) {
            print_failure(*name, flushed ? errno : failure);
            failed = true;
        }
        *file = nullptr;
    }
    if (failed) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

bool recorders_dumping_pages()
{
    return dump_file != nullptr;
}

void recorders_dump_page(std::uint32_t refresh)
{
    if (dump_file == nullptr) {
        return;
    }
    static VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    std::array<std::uint8_t, page_record_size> record{};
    page_record(refresh, snapshot, record);
    check_written(dump_file, dump_name,
                  std::fwrite(record.data(), 1, record.size(), dump_file) == record.size());
    // On the real clock a tool reading through a pipe gets each record whole at its refresh.
    if (dump_file != nullptr && !machine_virtual_clock()) {
        check_written(dump_file, dump_name, std::fflush(dump_file) == 0);
    }
}

void page_record(std::uint32_t refresh, const VgaSnapshot& snapshot,
                 std::span<std::uint8_t, page_record_size> record)
{
    for (int byte = 0; byte < 4; ++byte) {
        record[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(refresh >> (8 * byte));
    }
    record[4] = snapshot.rows;
    record[5] = snapshot.font_block;
    record[6] = snapshot.blink;
    record[7] = 0;
    std::memcpy(record.data() + 8, snapshot.registers.data(), snapshot.registers.size());
    std::memcpy(record.data() + 8 + 768, snapshot.page.data(), snapshot.page.size());
}

void recorders_trace(std::uint32_t refresh, std::uint32_t order, std::uint32_t row)
{
    last_position = {order, row};
    if (trace_file != nullptr && !machine_refresh_hidden()) {
        check_written(trace_file, trace_name,
                      std::fprintf(trace_file, "%u %u %u\n", refresh, order, row) >= 0);
    }
}

SongPosition recorders_song_position()
{
    return last_position;
}
