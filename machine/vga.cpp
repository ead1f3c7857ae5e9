// machine/vga.cpp: the virtual text adapter behind main/machine.h's video services, colour ports
// and page memory. The main flow writes (and the keyboard thread, on the forced exit); the refresh
// reads. Nothing here blocks.

#include "machine/vga.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "machine/font.h"
#include "main/machine.h"

namespace {

std::array<std::atomic<std::uint8_t>, page_size_bytes> page{};
std::array<std::atomic<std::uint8_t>, 768> registers{};
std::atomic<std::uint8_t> rows{25};
std::atomic<std::uint8_t> font_block{0};
std::atomic<std::uint8_t> blink{1};
std::atomic<std::uint8_t> dac_write_index{0};
std::atomic<std::uint8_t> dac_component{0};
std::atomic<std::uint8_t> keyboard_latch{0};
std::atomic<std::uint32_t> interrupts_acknowledged{0};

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

std::array<std::uint32_t, 256> register_colours_argb(const VgaSnapshot& snapshot)
{
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        const auto* rgb = &snapshot.registers[3 * index];
        colours[index] = 0xFF000000u | std::uint32_t{register_component_8bit(rgb[0])} << 16 |
                         std::uint32_t{register_component_8bit(rgb[1])} << 8 |
                         register_component_8bit(rgb[2]);
    }
    return colours;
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

void vga_set_keyboard_latch(std::uint8_t byte)
{
    keyboard_latch.store(byte);
}

// ---- main/machine.h ----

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

void port_write(std::uint16_t port, std::uint8_t value)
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
    } else if (port == interrupt_controller_port && value == end_of_interrupt) {
        interrupts_acknowledged.fetch_add(1);
    }
}

std::uint8_t port_read(std::uint16_t port)
{
    return port == keyboard_data_port ? keyboard_latch.load() : 0xFF;
}

std::span<std::atomic<std::uint8_t>, page_size_bytes> page_memory()
{
    return page;
}

// ---- scan-out ----

int pixel_character_quarters(std::uint8_t character)
{
    switch (character) {
    case 0:
    case 32:
        return 0;
    case 176:
        return 1;
    case 177:
        return 2;
    case 178:
        return 3;
    case 219:
        return 4;
    default:
        return -1;
    }
}

CellColours cell_colours(std::uint8_t attribute, bool bright_backgrounds, bool blink_visible)
{
    const std::uint8_t foreground = attribute & 0x0F;
    const std::uint8_t background =
        bright_backgrounds ? static_cast<std::uint8_t>(attribute >> 4) : (attribute >> 4) & 0x07;
    const bool hidden = !bright_backgrounds && (attribute & 0x80) && !blink_visible;
    return {text_colour_registers[hidden ? background : foreground],
            text_colour_registers[background]};
}

namespace {

// For each glyph byte, its 8 dots as 8 bytes of 0xFF (lit) or 0 in screen order, so a scan line of
// a cell is one masked 64-bit blend of its two colours.
constexpr std::array<std::uint64_t, 256> dot_masks = [] {
    std::array<std::uint64_t, 256> masks{};
    for (std::size_t bits = 0; bits < 256; ++bits) {
        for (std::size_t dot = 0; dot < 8; ++dot) {
            if (bits & (0x80u >> dot)) {
                masks[bits] |= std::uint64_t{0xFF} << (8 * dot); // memory order, little-endian
            }
        }
    }
    return masks;
}();

static_assert(std::endian::native == std::endian::little, "dot_masks is laid out little-endian");

} // namespace

void scan_out(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
              std::span<std::uint8_t, scanout_max_width * scanout_height> pixels)
{
    const bool nine_dots = cell_dots == 9;
    const int width = scanout_width(nine_dots ? 9 : 8);
    const bool fifty_rows = snapshot.rows == 50;
    const int cell_height = fifty_rows ? 8 : 16;
    const int row_count = fifty_rows ? 50 : 25;
    // Block 1 leaves the 8x8 font where it is not shown: the cells show the 16-line font's top half.
    const bool small_font = fifty_rows && snapshot.font_block == 0;
    for (int row = 0; row < row_count; ++row) {
        for (int column = 0; column < 80; ++column) {
            const std::size_t cell = static_cast<std::size_t>(row * 80 + column);
            const std::uint8_t character = snapshot.page[2 * cell];
            const auto colours = cell_colours(snapshot.page[2 * cell + 1], snapshot.blink == 0,
                                              blink_visible);
            const std::uint64_t foreground = 0x0101010101010101u * colours.foreground;
            const std::uint64_t background = 0x0101010101010101u * colours.background;
            const bool line_graphics = character >= 0xC0 && character <= 0xDF;
            for (int line = 0; line < cell_height; ++line) {
                const std::uint8_t bits =
                    small_font ? font_8x8[static_cast<std::size_t>(character * 8 + line)]
                               : font_8x16[static_cast<std::size_t>(character * 16 + line)];
                const std::uint64_t dots =
                    background ^ ((foreground ^ background) & dot_masks[bits]);
                const std::size_t start = static_cast<std::size_t>(
                    (row * cell_height + line) * width + column * (nine_dots ? 9 : 8));
                std::memcpy(&pixels[start], &dots, sizeof dots);
                if (nine_dots) {
                    pixels[start + 8] = line_graphics && (bits & 1) ? colours.foreground
                                                                    : colours.background;
                }
            }
        }
    }
}

void scan_out_rgba(const VgaSnapshot& snapshot, bool blink_visible, int cell_dots,
                   std::span<std::uint8_t, scanout_max_width * scanout_height * 4> pixels)
{
    static std::array<std::uint8_t, scanout_max_width * scanout_height> dots{};
    scan_out(snapshot, blink_visible, cell_dots, dots);
    std::array<std::array<std::uint8_t, 4>, 256> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        const auto* rgb = &snapshot.registers[3 * index];
        colours[index] = {register_component_8bit(rgb[0]), register_component_8bit(rgb[1]),
                          register_component_8bit(rgb[2]), 0xFF};
    }
    const auto shown_dots = static_cast<std::size_t>(scanout_width(cell_dots) * scanout_height);
    for (std::size_t dot = 0; dot < shown_dots; ++dot) {
        std::memcpy(&pixels[dot * 4], colours[dots[dot]].data(), 4);
    }
}
