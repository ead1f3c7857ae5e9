// display/text_screen.cpp: the text adapter as the parts call it, over the machine's video
// services, colour ports and page memory.

#include "display/text_screen.h"

#include "main/machine_services.h"

void set_text_mode(int mode)
{
    video_bios(static_cast<std::uint16_t>(mode & 0xFF), 0);
}

void load_8x8_font(int block)
{
    video_bios(0x1112, static_cast<std::uint8_t>(block));
}

void set_bright_backgrounds()
{
    video_bios(0x1003, 0);
}

void set_dac_entry(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    port_write(dac_write_index_port, index);
    port_write(dac_data_port, red);
    port_write(dac_data_port, green);
    port_write(dac_data_port, blue);
}

namespace {

// The page never moves: asked for once, not at every cell.
std::span<std::atomic<std::uint8_t>, page_size_bytes> page()
{
    static const auto memory = page_memory();
    return memory;
}

// The page is pixel data read by the scan-out; no other memory is ordered by it, so relaxed stores
// are enough (the real adapter shows a half-written page too; parts copy after the tick).
void store_cell_into(std::span<std::atomic<std::uint8_t>, page_size_bytes> memory,
                     std::size_t index, TextCell cell)
{
    memory[2 * index].store(cell.character, std::memory_order_relaxed);
    memory[2 * index + 1].store(cell.attribute, std::memory_order_relaxed);
}

} // namespace

void store_cell(std::size_t index, TextCell cell)
{
    store_cell_into(page(), index, cell);
}

TextCell visible_cell(std::size_t index)
{
    const auto memory = page();
    return {memory[2 * index].load(std::memory_order_relaxed),
            memory[2 * index + 1].load(std::memory_order_relaxed)};
}

void show_screen(const TextScreen& screen)
{
    const auto memory = page();
    for (std::size_t index = 0; index < screen_cells; ++index) {
        store_cell_into(memory, index, screen[index]);
    }
}

void clear_visible_page()
{
    for (auto& byte : page()) {
        byte.store(0, std::memory_order_relaxed);
    }
}
