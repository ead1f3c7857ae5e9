// machine/vga.cpp: the virtual text adapter behind main/machine_services.h's video services, colour
// ports (through machine/io_ports.cpp) and page memory. The main flow writes (and the keyboard
// thread, on the forced exit); the refresh reads. Nothing here blocks.

#include "machine/vga.h"

#include <atomic>

#include "main/machine_services.h"

namespace {

std::array<std::atomic<std::uint8_t>, page_size_bytes> page{};
std::array<std::atomic<std::uint8_t>, 768> registers{};
std::atomic<std::uint8_t> rows{25};
std::atomic<std::uint8_t> font_block{0};
std::atomic<std::uint8_t> blink{1};
std::atomic<std::uint8_t> dac_write_index{0};
std::atomic<std::uint8_t> dac_component{0};

void set_mode_3()
{
    for (std::size_t index = 0; index < 256; ++index) {
        const auto rgb = default_colour_register(index);
        for (std::size_t component = 0; component < 3; ++component) {
            registers[3 * index + component].store(rgb[component], std::memory_order_relaxed);
        }
    }
    for (std::size_t cell = 0; cell < page_size_bytes / 2; ++cell) {
        page[2 * cell].store(32, std::memory_order_relaxed);
        page[2 * cell + 1].store(7, std::memory_order_relaxed);
    }
    font_block.store(0);
    blink.store(1);
    rows.store(25);
}

} // namespace

std::array<std::uint8_t, 3> default_colour_register(std::size_t index)
{
    // The 64 colours of the text palette: bits 2, 1, 0 add two thirds of red, green, blue; bits 5,
    // 4, 3 one third. Registers above 63 are not reached by text attributes and start black.
    if (index >= 64) {
        return {0, 0, 0};
    }
    const auto component = [index](unsigned strong_bit, unsigned weak_bit) {
        return static_cast<std::uint8_t>(((index >> strong_bit) & 1) * 42 +
                                         ((index >> weak_bit) & 1) * 21);
    };
    return {component(2, 5), component(1, 4), component(0, 3)};
}

void vga_reset()
{
    set_mode_3();
}

void vga_snapshot(VgaSnapshot& snapshot)
{
    snapshot.rows = rows.load();
    snapshot.font_block = font_block.load();
    snapshot.blink = blink.load();
    for (std::size_t index = 0; index < registers.size(); ++index) {
        snapshot.registers[index] = registers[index].load(std::memory_order_relaxed);
    }
    for (std::size_t index = 0; index < page.size(); ++index) {
        snapshot.page[index] = page[index].load(std::memory_order_relaxed);
    }
}

void vga_port_write(std::uint16_t port, std::uint8_t value)
{
    if (port == dac_write_index_port) {
        dac_write_index.store(value);
        dac_component.store(0);
    } else if (port == dac_data_port) {
        const std::uint8_t index = dac_write_index.load();
        const std::uint8_t component = dac_component.load();
        registers[3u * index + component].store(value & 0x3F, std::memory_order_relaxed);
        if (component == 2) {
            dac_component.store(0);
            dac_write_index.store(static_cast<std::uint8_t>(index + 1));
        } else {
            dac_component.store(static_cast<std::uint8_t>(component + 1));
        }
    }
}

// ---- main/machine_services.h ----

void video_bios(std::uint16_t ax, std::uint8_t bl)
{
    if (ax == 0x0003) {
        set_mode_3();
    } else if (ax == 0x1112 && bl <= 1) {
        font_block.store(bl);
        rows.store(50);
    } else if (ax == 0x1003 && bl == 0) {
        blink.store(0);
    }
}

std::span<std::atomic<std::uint8_t>, page_size_bytes> page_memory()
{
    return page;
}
