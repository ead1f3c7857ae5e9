// parts/intro.cpp: the tall intro picture as three screens of one cell per pixel, switched on rows
// of the first pattern. A cell cannot show any colour, so each palette colour is matched once to
// the nearest mix of a background, a foreground and a shade; the colour registers are never
// written.

#include "parts/intro.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "display/data_files.h"
#include "display/text_screen.h"
#include "main/buffers.h"
#include "main/frame_clock.h"
#include "main/machine_services.h"
#include "parts/part_sequence.h"
#include "parts/parts.h"

namespace {

constexpr std::int32_t picture_width = 80;
constexpr std::int32_t picture_height = 150;
constexpr std::size_t picture_size_bytes = 12000;
constexpr std::size_t mix_count = 1024;

// The colours the matching assumes for text colours 0..15: 42 for each set colour bit, plus 21 when
// the intensity bit is set. So colour 6 is (42, 42, 0), not the brown the default registers show.
constexpr std::array<PaletteEntry, 16> text_colours{{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 42, 0},
    {42, 42, 42},
    {21, 21, 21},
    {21, 21, 63},
    {21, 63, 21},
    {21, 63, 63},
    {63, 21, 21},
    {63, 21, 63},
    {63, 63, 21},
    {63, 63, 63},
}};

// Shade level 0..3: none, a quarter, a half or three quarters of the cell in the foreground.
constexpr std::array<std::uint8_t, 4> shade_characters{blank_character, light_shade, medium_shade,
                                                       dark_shade};

// Larger than any distance between two 6-bit colours (3 x 63^2 = 11907), so entry 0 is always
// taken.
constexpr int no_distance_yet = 555555;

// The rows of the first pattern that bring pages 1 and 2, and the end of the part. The intro
// watches only the row, so its end has to lie in order 0.
constexpr std::uint32_t page_1_row = 21;
constexpr std::uint32_t page_2_row = 42;
constexpr std::uint32_t end_row = part_named("intro").end.row;
static_assert(part_named("intro").end.position == 0 && end_row > page_2_row);

struct IntroBuffers {
    std::array<std::uint8_t, picture_size_bytes> picture; // 80 x 150 palette indices
    Palette picture_palette;                              // serves only the matching
    std::array<PaletteEntry, mix_count> mix_colours;
    std::array<TextCell, 256> palette_cells;
};

// Truncating division toward zero, so a negative difference rounds toward the background:
// 63 + (21 - 63) * 1 / 4 is 53, not 52.
std::uint8_t mix_component(std::uint8_t background, std::uint8_t foreground, int level)
{
    const int difference = int{foreground} - int{background};
    return static_cast<std::uint8_t>(int{background} + difference * level / 4);
}

int square(int value)
{
    return value * value;
}

// The test comes before the poll, so a row reached at an earlier poll brings the next page at once.
// Each failed test lets the machine run on (one refresh on the virtual clock) before the next poll.
void wait_for_row(std::uint32_t row)
{
    if (song_row < row) {
        machine_wait_until(WaitReason::music, [row] {
            poll_play_status();
            return song_row >= row;
        });
    }
}

} // namespace

// Entry 64 x background + 4 x foreground + level: the colour a cell shows on average.
void build_mix_colours(std::span<PaletteEntry, 1024> mix_colours)
{
    std::size_t entry = 0;
    for (const PaletteEntry& background : text_colours) {
        for (const PaletteEntry& foreground : text_colours) {
            for (int level = 0; level < 4; ++level) {
                mix_colours[entry++] = {mix_component(background.red, foreground.red, level),
                                        mix_component(background.green, foreground.green, level),
                                        mix_component(background.blue, foreground.blue, level)};
            }
        }
    }
}

// Nearest mix by squared distance; among equally near mixes the lowest entry wins, so a colour that
// is also an earlier mix (21, 21, 21 is half light grey on black) does not get its plain cell.
TextCell nearest_cell(PaletteEntry colour, std::span<const PaletteEntry, 1024> mix_colours)
{
    int best_distance = no_distance_yet;
    std::size_t best_entry = 0;
    for (std::size_t entry = 0; entry < mix_count; ++entry) {
        const PaletteEntry& mix = mix_colours[entry];
        const int distance = square(int{colour.red} - int{mix.red}) +
                             square(int{colour.green} - int{mix.green}) +
                             square(int{colour.blue} - int{mix.blue});
        if (distance < best_distance) {
            best_distance = distance;
            best_entry = entry;
        }
    }
    return {shade_characters[best_entry % 4], static_cast<std::uint8_t>(best_entry / 4)};
}

// Every entry is matched, whether a pixel uses it or not.
void match_palette(const Palette& palette, std::span<const PaletteEntry, 1024> mix_colours,
                   std::span<TextCell, 256> palette_cells)
{
    for (std::size_t index = 0; index < palette.size(); ++index) {
        palette_cells[index] = nearest_cell(palette[index], mix_colours);
    }
}

// Page 0, 1 or 2: picture rows 0..49, 50..99 or 100..149, stored in full into the visible page.
void show_intro_page(std::span<const std::uint8_t, 12000> picture,
                     std::span<const TextCell, 256> palette_cells, int page)
{
    const auto first_pixel = static_cast<std::size_t>(page) * screen_cells;
    for (std::size_t index = 0; index < screen_cells; ++index) {
        store_cell(index, palette_cells[picture[first_pixel + index]]);
    }
}

void run_intro()
{
    auto buffers = allocate_buffer<IntroBuffers>("the intro picture");
    load_pcx_pixels("pitka.pcx", buffers->picture, picture_width, picture_height);
    load_pcx_palette("pitka.pcx", buffers->picture_palette);
    set_text_mode(3);
    load_8x8_font(0);
    set_bright_backgrounds();

    build_mix_colours(buffers->mix_colours);
    match_palette(buffers->picture_palette, buffers->mix_colours, buffers->palette_cells);

    // No frame clock: the part only polls the music between pages, and ignores the keyboard.
    show_intro_page(buffers->picture, buffers->palette_cells, 0);
    wait_for_row(page_1_row);
    show_intro_page(buffers->picture, buffers->palette_cells, 1);
    wait_for_row(page_2_row);
    show_intro_page(buffers->picture, buffers->palette_cells, 2);
    wait_for_row(end_row);
    set_text_mode(3);
}
