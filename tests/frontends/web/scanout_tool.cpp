// tests/frontends/web/scanout_tool.cpp: textdemo-scanout RECORD RGBA [DOTS]: one page-dump record
// through the machine's scan-out, as the RGBA dots a pixel frontend shows, cells DOTS (9, or 8)
// wide, blink phase by the record's refresh; the page's test compares the canvas with it.

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "machine/picture.h"
#include "machine/recorders.h"
#include "machine/vga.h"

int main(int argc, char** argv)
{
    const int cell_dots = argc == 4 && argv[3] == std::string_view("8") ? 8 : 9;
    if (argc < 3 || argc > 4) {
        std::fputs("usage: textdemo-scanout RECORD RGBA [DOTS]\n", stderr);
        return 2;
    }
    std::array<std::uint8_t, page_record_size> record{};
    std::FILE* input = std::fopen(argv[1], "rb");
    if (input == nullptr || std::fread(record.data(), 1, record.size(), input) != record.size()) {
        std::fprintf(stderr, "textdemo-scanout: cannot read a whole record from %s\n", argv[1]);
        return 1;
    }
    std::fclose(input);
    VgaSnapshot snapshot;
    const std::uint32_t refresh =
        static_cast<std::uint32_t>(record[0] | record[1] << 8 | record[2] << 16) |
        static_cast<std::uint32_t>(record[3]) << 24;
    snapshot.rows = record[4];
    snapshot.font_block = record[5];
    snapshot.blink = record[6];
    std::memcpy(snapshot.registers.data(), record.data() + 8, snapshot.registers.size());
    std::memcpy(snapshot.page.data(), record.data() + 8 + 768, snapshot.page.size());
    static std::array<std::uint8_t, scanout_max_width * scanout_height * 4> pixels{};
    scan_out_rgba(snapshot, (refresh / 16) % 2 == 0, cell_dots, pixels);
    const auto size = static_cast<std::size_t>(scanout_width(cell_dots) * scanout_height * 4);
    std::FILE* output = std::fopen(argv[2], "wb");
    if (output == nullptr || std::fwrite(pixels.data(), 1, size, output) != size ||
        std::fclose(output) != 0) {
        std::fprintf(stderr, "textdemo-scanout: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
