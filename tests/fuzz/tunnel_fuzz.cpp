// tests/fuzz/tunnel_fuzz.cpp: tunnel02.raw through the table reader and a frame of every variant.
// The tables hold exactly the file's bytes (the column table first, then the row table, the rest
// 0), and every cell drawn is a full block in one of the 16 greys.

#include <algorithm>
#include <memory>

#include "parts/tunnel.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A texture that differs everywhere, so a wrong table read shows in the picture too.
const TunnelTexture& fuzz_texture()
{
    static const auto texture = [] {
        auto made = std::make_unique<TunnelTexture>();
        for (std::size_t index = 0; index < made->size(); ++index) {
            (*made)[index] = static_cast<std::uint8_t>(index * 2654435761u >> 24);
        }
        return made;
    }();
    return *texture;
}

bool table_holds(const TunnelTable& table, std::span<const std::uint8_t> file, std::size_t from)
{
    for (std::size_t index = 0; index < table.size(); ++index) {
        const std::size_t at = from + index;
        const bool in_file = index < tunnel_table_block_bytes && at < file.size();
        if (table[index] != (in_file ? file[at] : 0)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    fuzz_write_file(fuzz_folder() / "tunnel02.raw", file);
    auto column_table = std::make_unique<TunnelTable>();
    auto row_table = std::make_unique<TunnelTable>();
    {
        const InFuzzFolder inside;
        read_tunnel_tables(*column_table, *row_table);
    }
    fuzz_expect(table_holds(*column_table, file, 0), "the column table is the file's first block");
    fuzz_expect(table_holds(*row_table, file, tunnel_table_block_bytes),
                "the row table is the file's second block");

    auto screen = std::make_unique<TextScreen>();
    for (const auto& variant : tunnel_variants) {
        for (const std::uint16_t time :
             {std::uint16_t{0}, std::uint16_t{77}, std::uint16_t{65535}}) {
            draw_tunnel_frame(*screen, fuzz_texture(), *column_table, *row_table, time, variant);
            fuzz_expect(std::all_of(screen->begin(), screen->end(),
                                    [](const TextCell& cell) {
                                        return cell.character == full_block && cell.attribute < 16;
                                    }),
                        "every cell is a grey full block");
        }
    }
    return 0;
}
