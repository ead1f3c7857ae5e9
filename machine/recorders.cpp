// machine/recorders.cpp: the page dump and the trace. The dump is written by whoever shows the
// refresh (the refresh thread or the main flow's wait, never both at once: machine.cpp's hand-over),
// the trace by whoever runs the sound timer.

#include "machine/recorders.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine/machine.h"
#include "machine/vga.h"

namespace {

std::FILE* dump_file = nullptr;
std::FILE* trace_file = nullptr;
constexpr std::size_t record_size = 8776;

std::FILE* create(const std::string& name, std::string& error)
{
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + name + ": " + std::strerror(errno);
    }
    return file;
}

} // namespace

bool recorders_open(const std::string& dump_pages_file, const std::string& trace_name,
                   std::string& error)
{
    if (!dump_pages_file.empty() && (dump_file = create(dump_pages_file, error)) == nullptr) {
        return false;
    }
    if (!trace_name.empty()) {
        if ((trace_file = create(trace_name, error)) == nullptr) {
            return false;
        }
        std::fputs("# refresh order row\n", trace_file);
    }
    return true;
}

void recorders_close()
{
    for (auto* file : {&dump_file, &trace_file}) {
        if (*file != nullptr) {
            std::fclose(*file);
            *file = nullptr;
        }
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
    std::array<std::uint8_t, record_size> record{};
    for (int byte = 0; byte < 4; ++byte) {
        record[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(refresh >> (8 * byte));
    }
    record[4] = snapshot.rows;
    record[5] = snapshot.font_block;
    record[6] = snapshot.blink;
    std::memcpy(record.data() + 8, snapshot.registers.data(), snapshot.registers.size());
    std::memcpy(record.data() + 8 + 768, snapshot.page.data(), snapshot.page.size());
    std::fwrite(record.data(), 1, record.size(), dump_file);
    // On the real clock a tool reading through a pipe gets each record whole at its refresh.
    if (!machine_virtual_clock()) {
        std::fflush(dump_file);
    }
}

void recorders_trace(std::uint32_t refresh, std::uint32_t order, std::uint32_t row)
{
    if (trace_file != nullptr) {
        std::fprintf(trace_file, "%u %u %u\n", refresh, order, row);
    }
}
