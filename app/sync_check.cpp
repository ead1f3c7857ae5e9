// app/sync_check.cpp: --sync-check: once a second a click in the sound and a white flash on the
// picture, both at the start of an order of a module made here, so whoever watches and listens
// can tell whether the picture comes early or late and set --av-offset. It runs on the machine and
// the sound system as the demo does, so the flash follows the heard clock exactly as a part would.

#include "app/sync_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "content/s3m_writer.h"
#include "display/text_screen.h"
#include "main/frame_clock.h"
#include "main/keyboard.h"
#include "main/machine_services.h"
#include "main/sound_failure.h"
#include "sound/sound.h"

namespace {

constexpr int rows_per_order = 50;      // 20 ms a row at speed 1, tempo 125: an order a second
constexpr std::uint32_t flash_rows = 4; // 80 ms of white from the click on
constexpr std::int32_t run_refreshes = 30 * 70086 / 1000;
constexpr int screen_columns = 80;
constexpr int screen_rows = 50;

std::vector<std::uint8_t> click_module()
{
    S3mModule module;
    module.title = "textdemo sync check";
    module.initial_speed = 1;
    module.initial_tempo = 125;
    module.channel_count = 1;
    S3mSample click;
    click.name = "click";
    click.file_name = "click.raw";
    click.data.assign(64, 128);
    for (std::size_t index = 0; index < 16; ++index) {
        click.data[index] = index % 2 == 0 ? 255 : 0; // a millisecond's buzz, sharp at its start
    }
    module.samples.push_back(click);
    S3mPattern pattern;
    pattern.rows[0].push_back({0, 0x50, 1, 64, 0, 0}); // C-5
    pattern.rows[rows_per_order - 1].push_back({0, s3m_no_note, 0, s3m_no_volume, 3, 0});
    module.patterns.push_back(pattern);
    module.orders.assign(8, 0);
    return write_s3m(module);
}

// The module goes through the sound system's own loading, so it is written to a file first.
std::string write_click_module()
{
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                       "/textdemo-sync-XXXXXX";
    const int file = mkstemp(name.data());
    if (file < 0) {
        std::fprintf(stderr, "textdemo: cannot write the sync check's module: %s\n",
                     std::strerror(errno));
        std::exit(1);
    }
    const std::vector<std::uint8_t> bytes = click_module();
    const bool written =
        write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(file);
    if (!written) {
        unlink(name.c_str());
        std::fprintf(stderr, "textdemo: cannot write the sync check's module\n");
        std::exit(1);
    }
    return name;
}

void put_text(int row, std::string_view text, std::uint8_t attribute)
{
    const auto page = page_memory();
    const int column = (screen_columns - static_cast<int>(text.size())) / 2;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto at = static_cast<std::size_t>(row * screen_columns + column) + index;
        page[2 * at].store(static_cast<std::uint8_t>(text[index]));
        page[2 * at + 1].store(attribute);
    }
}

void draw(bool flash)
{
    const auto page = page_memory();
    for (std::size_t cell = 0; cell < screen_columns * screen_rows; ++cell) {
        page[2 * cell].store(flash ? 219 : 32);
        page[2 * cell + 1].store(0x0F);
    }
    if (!flash) {
        put_text(22, "textdemo sync check: a flash with every click", 0x0F);
        put_text(25, "picture late: --av-offset below 0; early: above 0", 0x07);
        put_text(27, "Esc ends it", 0x07);
    }
}

void keyboard_remove_at_exit()
{
    keyboard_remove();
}

} // namespace

int run_sync_check()
{
    const std::string module_file = write_click_module();
    SoundModule* module = nullptr;
    if (sound_startup() == 0 || sound_init() == 0 ||
        (module = sound_load_module(module_file.c_str())) == nullptr) {
        unlink(module_file.c_str());
        fatal_sound_error();
    }
    unlink(module_file.c_str());
    if (sound_set_timer_callbacks(sound_refresh_rate() != 0 ? sound_refresh_rate() : 70000, 1,
                                  on_refresh_tick, nullptr, nullptr) == 0) {
        fatal_sound_error();
    }
    set_text_mode(3);
    draw(false);
    music_playback = sound_play_module(module, 1);
    if (music_playback == 0) {
        fatal_sound_error();
    }
    sound_set_amplification(800);
    keyboard_install();
    enable_forced_exit();
    std::atexit(keyboard_remove_at_exit);
    const std::int32_t start = frame_ticks.load();
    bool flashing = false;
    while (!key_held(key_esc) && frame_ticks.load() - start < run_refreshes) {
        poll_play_status();
        const bool flash = song_row < flash_rows;
        if (flash != flashing) {
            draw(flash);
            flashing = flash;
        }
        wait_next_tick();
    }
    keyboard_remove();
    sound_stop_module(music_playback);
    sound_free_module(module);
    sound_remove_timer_callbacks();
    sound_close();
    return 0;
}
