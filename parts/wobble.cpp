// parts/wobble.cpp: the picture wobble. Picture bytes are used as attributes straight away, so the
// picture's palette is never read; the source index wraps at 16 bits, so a raised column reads the
// end of the buffer.

#include "parts/wobble.h"

#include <algorithm>
#include <cmath>

#include "display/data_files.h"
#include "main/buffers.h"
#include "main/frame_clock.h"
#include "main/keyboard.h"
#include "parts/part_sequence.h"
#include "parts/parts.h"

WobbleTable wobble_x{};
WobbleTable wobble_y{};

namespace {

constexpr SongPoint wobble_end = part_named("wobble").end;
constexpr std::uint16_t text_scroll_limit = 319; // a quarter of it is the overlay's width, 79

std::uint16_t wobble_phase = 0; // 0..255
std::uint16_t text_scroll = 0;

} // namespace

void reset_wobble()
{
    wobble_x = {};
    wobble_y = {};
    wobble_phase = 0;
    text_scroll = 0;
}

void build_wobble_tables()
{
    for (std::size_t k = 0; k < wobble_x.size(); ++k) {
        const double angle = static_cast<double>(k) * 3.141592654 * 0.0078125;
        // |sin| and |cos| are at most 1, so both products fit an int16_t before truncation.
        wobble_x[k] = static_cast<std::int16_t>(std::sin(angle) * 32.0);
        wobble_y[k] = static_cast<std::int16_t>(std::cos(angle) * 16.0);
    }
}

void draw_wobble_picture(const WobblePicture& picture, TextScreen& screen, int phase)
{
    for (int row = 0; row < screen_rows; ++row) {
        const int shift_x = wobble_x[static_cast<std::size_t>((row + phase) & 0xFF)];
        for (int column = 0; column < screen_columns; ++column) {
            const int source_x = column + shift_x;
            const int source_y = row + wobble_y[static_cast<std::size_t>((column + phase) & 0xFF)];
            // A negative offset wraps into the row above or past the end of the picture.
            const auto index =
                static_cast<std::uint16_t>(source_y * wobble_picture_width + source_x);
            screen[static_cast<std::size_t>(row * screen_columns + column)] = {full_block,
                                                                               picture[index]};
        }
    }
}

void draw_text_overlay(const WobbleTextPicture& text_picture, TextScreen& screen, int width)
{
    const int offset = screen_columns - width;
    for (int row = 0; row < screen_rows; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::uint8_t value = text_picture[static_cast<std::size_t>(
                row * wobble_picture_width + column + offset)];
            if (value != 0) {
                screen[static_cast<std::size_t>(row * screen_columns + column)] = {full_block,
                                                                                   value};
            }
        }
    }
}

void run_wobble()
{
    // Zeroed, so the 1536 bytes past the picture that a raised column can reach read as black.
    auto screen = allocate_buffer<TextScreen>("the wobble screen");
    auto picture = allocate_buffer<WobblePicture>("the wobble picture");
    auto text_picture = allocate_buffer<WobbleTextPicture>("the wobble text");

    set_text_mode(3);
    load_8x8_font(0);
    load_pcx_pixels("kuva.pcx", std::span(*picture).first(64000), wobble_picture_width,
                    wobble_picture_height);
    load_pcx_pixels("text.pcx", *text_picture, wobble_picture_width, wobble_picture_height);
    build_wobble_tables();
    text_scroll = 0;
    wobble_phase = 0;

    // Esc first, so an Esc that ended the previous part is not counted as catch-up time.
    wait_while_esc_held();
    last_ticks = frame_ticks.load();

    while (!key_held(key_esc) && !song_reached(wobble_end, song_position, song_row)) {
        take_frame_ticks();
        while (pending_ticks >= 0) {
            poll_play_status();
            text_scroll = std::min<std::uint16_t>(static_cast<std::uint16_t>(text_scroll + 1),
                                                  text_scroll_limit);
            wobble_phase = static_cast<std::uint16_t>((wobble_phase + 1) & 0xFF);
            draw_wobble_picture(*picture, *screen, wobble_phase);
            draw_text_overlay(*text_picture, *screen, text_scroll / 4);
            --pending_ticks;
        }
        wait_next_tick();
        show_screen(*screen);
    }
}
