// tests/parts/intro_test.cpp: tests of parts/intro.cpp: the mix colours, the nearest-cell matching
// and its tie rule, and the pages on their rows, in-process and through the headless machine.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "content/pcx_writer.h"
#include "content/s3m_writer.h"
#include "display/text_screen.h"
#include "machine/audio_output.h"
#include "machine/machine_control.h"
#include "machine/vga.h"
#include "main/frame_clock.h"
#include "main/machine_services.h"
#include "parts/intro.h"
#include "parts/parts.h"
#include "sound/sound.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

struct MatchCase {
    PaletteEntry colour;
    int entry; // 64 x background + 4 x foreground + level, as the design gives it
    TextCell cell;
    const char* note;
};
constexpr MatchCase match_cases[] = {
    {{0, 0, 0}, 0, {32, 0x00}, "black is entry 0"},
    {{63, 63, 63}, 960, {32, 0xF0}, "white is a bright background"},
    {{42, 42, 42}, 448, {32, 0x70}, "light grey background"},
    {{21, 21, 21}, 30, {177, 0x07}, "half light grey on black wins the tie with dark grey (512)"},
    {{10, 10, 10}, 29, {176, 0x07}, "a quarter of light grey"},
    {{31, 31, 31}, 31, {178, 0x07}, "three quarters of light grey"},
    {{32, 32, 32}, 449, {176, 0x70}, "a quarter of black on light grey"},
    {{42, 21, 0}, 282, {177, 0x46}, "the default brown is half colour 6 on red"},
    {{42, 42, 0}, 384, {32, 0x60}, "colour 6 is assumed to be (42, 42, 0)"},
    {{63, 0, 0}, 787, {178, 0xC4}, "pure red: distance 297 to (48, 6, 6)"},
    {{0, 0, 63}, 583, {178, 0x91}, "pure blue: distance 297"},
};

// The palette's scaling truncates byte x 63 / 255, so the smallest byte that reaches a 6-bit value.
std::uint8_t file_byte(std::uint8_t six_bit)
{
    return static_cast<std::uint8_t>((six_bit * 255 + 62) / 63);
}

TEST(IntroMatching, GivesTheDesignsCellsAndTheLowestEntryOnATie)
{
    // The eleven colours at spread-out indices, every other entry a distinct colour of its own.
    Palette palette{};
    for (std::size_t index = 0; index < palette.size(); ++index) {
        palette[index] = {static_cast<std::uint8_t>(index % 64),
                          static_cast<std::uint8_t>((index * 7) % 64),
                          static_cast<std::uint8_t>((index * 13) % 64)};
    }
    for (std::size_t n = 0; n < std::size(match_cases); ++n) {
        palette[200 - 17 * n] = match_cases[n].colour;
    }
    std::array<PaletteEntry, 1024> mix_colours{};
    std::array<TextCell, 256> palette_cells{};
    build_mix_colours(mix_colours);
    match_palette(palette, mix_colours, palette_cells);
    constexpr std::array<std::uint8_t, 4> characters{32, 176, 177, 178};
    for (std::size_t n = 0; n < std::size(match_cases); ++n) {
        const MatchCase& c = match_cases[n];
        SCOPED_TRACE(c.note);
        const TextCell cell = palette_cells[200 - 17 * n];
        EXPECT_EQ(cell.character, c.cell.character);
        EXPECT_EQ(cell.attribute, c.cell.attribute);
        // The cell is the entry's: level in the character, background and foreground in the colour.
        EXPECT_EQ(cell.character, characters[static_cast<std::size_t>(c.entry % 4)]);
        EXPECT_EQ(cell.attribute, c.entry / 4);
    }
}

TEST(IntroMixColours, HoldFiveHundredNinetyEightColoursRoundedTowardTheBackground)
{
    std::array<PaletteEntry, 1024> mix_colours{};
    build_mix_colours(mix_colours);
    std::set<std::tuple<int, int, int>> distinct;
    for (const PaletteEntry& mix : mix_colours) {
        distinct.insert({mix.red, mix.green, mix.blue});
    }
    EXPECT_EQ(distinct.size(), 598u);

    struct MixCase {
        int entry;
        PaletteEntry mix;
        const char* note;
    };
    constexpr MixCase mix_cases[] = {
        {64 * 15 + 4 * 8 + 1, {53, 53, 53}, "63 + (21 - 63) / 4 truncates toward zero: 53"},
        {64 * 9 + 4 * 3 + 0, {21, 21, 63}, "level 0 is the background whatever the foreground"},
        {64 * 0 + 4 * 15 + 2, {31, 31, 31}, "half white on black"},
        {64 * 4 + 4 * 2 + 3, {11, 31, 0}, "three quarters of green on red: 42 - 31, 0 + 31"},
    };
    for (const MixCase& c : mix_cases) {
        SCOPED_TRACE(c.note);
        const PaletteEntry& mix = mix_colours[static_cast<std::size_t>(c.entry)];
        EXPECT_EQ(mix.red, c.mix.red);
        EXPECT_EQ(mix.green, c.mix.green);
        EXPECT_EQ(mix.blue, c.mix.blue);
    }
}

// ---- fixtures for the running part ----

// 80 x 150 pixels: pixel (x, y) is design colour (x + 3y) mod 11, at palette index 20 + 7 x colour,
// so each of the three pages has its own pattern.
std::size_t design_colour(std::size_t x, std::size_t y)
{
    return (x + 3 * y) % std::size(match_cases);
}

std::vector<std::uint8_t> intro_picture()
{
    std::vector<std::uint8_t> pixels(80 * 150);
    for (std::size_t y = 0; y < 150; ++y) {
        for (std::size_t x = 0; x < 80; ++x) {
            pixels[y * 80 + x] = static_cast<std::uint8_t>(20 + 7 * design_colour(x, y));
        }
    }
    std::array<std::uint8_t, 768> palette{};
    for (std::size_t index = 0; index < 256; ++index) {
        palette[3 * index] = static_cast<std::uint8_t>(255 - index);
        palette[3 * index + 1] = static_cast<std::uint8_t>(index * 3);
        palette[3 * index + 2] = static_cast<std::uint8_t>(index ^ 0x5A);
    }
    for (std::size_t n = 0; n < std::size(match_cases); ++n) {
        const std::size_t index = 20 + 7 * n;
        palette[3 * index] = file_byte(match_cases[n].colour.red);
        palette[3 * index + 1] = file_byte(match_cases[n].colour.green);
        palette[3 * index + 2] = file_byte(match_cases[n].colour.blue);
    }
    return write_pcx(80, 150, pixels, palette);
}

// Cells of page 0, 1 or 2 that differ from the picture's rows 50 x page .. 50 x page + 49.
int page_mismatches(const std::array<std::uint8_t, 8000>& page_bytes, std::size_t page)
{
    int mismatches = 0;
    for (std::size_t row = 0; row < 50; ++row) {
        for (std::size_t x = 0; x < 80; ++x) {
            const TextCell expected = match_cases[design_colour(x, 50 * page + row)].cell;
            const std::size_t cell = row * 80 + x;
            mismatches += page_bytes[2 * cell] != expected.character ||
                          page_bytes[2 * cell + 1] != expected.attribute;
        }
    }
    return mismatches;
}

// Text colours 0..15 show these registers; the part must leave them at their defaults.
constexpr std::array<std::size_t, 16> text_registers{0,  1,  2,  3,  4,  5,  20, 7,
                                                     56, 57, 58, 59, 60, 61, 62, 63};
constexpr std::array<PaletteEntry, 16> default_text_registers{{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 21, 0},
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

TEST(IntroEndToEnd, ShowsEachPageFromItsRowOnInBrightBackgrounds)
{
    if (!data_set_available()) {
        GTEST_SKIP() << "the generated data set is not built";
    }
    TempDir data;
    copy_data_set(data.path);
    write_bytes(data.path / "pitka.pcx", intro_picture());
    // One order that loops: the part after the intro never reaches its end, so --max-ticks stops
    // the run. Speed 2 at tempo 255 moves about 0.7 rows per refresh.
    write_bytes(data.path / "ppp.s3m", write_s3m(fixture_module(1, 2, 255)));
    TempDir out;
    auto arguments = headless_arguments(data.path);
    for (const char* extra :
         {"--dump-pages", "pages.bin", "--trace", "trace.txt", "--max-ticks", "130"}) {
        arguments.emplace_back(extra);
    }
    const RunResult run = run_textdemo(arguments, out.path);
    EXPECT_EQ(run.status, 3) << run.err;

    const auto records = read_dump(out.path / "pages.bin");
    const auto trace = read_trace(out.path / "trace.txt");
    ASSERT_GE(trace.size(), records.size());
    std::array<int, 3> records_per_page{};
    std::size_t intro_records = 0;
    for (const PageRecord& record : records) {
        const TraceLine& line = trace[record.refresh - 1];
        ASSERT_EQ(line.refresh, record.refresh);
        if (line.order != 0 || line.row >= 60) {
            break; // the intro has ended; the next part owns the screen
        }
        SCOPED_TRACE(testing::Message() << "refresh " << record.refresh << ", row " << line.row);
        ++intro_records;
        const std::size_t page = (line.row >= 21 ? 1 : 0) + (line.row >= 42 ? 1 : 0);
        ++records_per_page[page];
        EXPECT_EQ(page_mismatches(record.page, page), 0) << "page " << page;
        EXPECT_EQ(record.rows, 50);
        EXPECT_EQ(record.font_block, 0);
        EXPECT_EQ(record.blink, 0);
        for (std::size_t colour = 0; colour < 16; ++colour) {
            const std::size_t reg = text_registers[colour];
            EXPECT_EQ(record.registers[3 * reg], default_text_registers[colour].red) << reg;
            EXPECT_EQ(record.registers[3 * reg + 1], default_text_registers[colour].green) << reg;
            EXPECT_EQ(record.registers[3 * reg + 2], default_text_registers[colour].blue) << reg;
        }
    }
    // Row 60 came within the run, and every page stood for the ~30 refreshes its 21 rows last.
    ASSERT_LT(intro_records, records.size());
    for (const int count : records_per_page) {
        EXPECT_GE(count, 20);
    }
}

// In a child process, so the machine and the sound system started here die with it: the music is
// run on to row 60 before the part starts, while song_row still holds 0, as if the part had been
// slow to start. Its one poll finds row 60: all three pages go in at once and it ends without
// letting a refresh pass, in mode 3 with blinking on.
[[noreturn]] void run_intro_after_row_sixty(const fs::path& folder)
{
    fs::current_path(folder);
    machine_start({ClockMode::virtual_time, -1});
    audio_settings().output = AudioOutput::none;
    sound_startup();
    sound_init();
    SoundModule* module = sound_load_module("ppp.s3m");
    if (module == nullptr ||
        sound_set_timer_callbacks(vga_refresh_rate_mhz, 1, on_refresh_tick, nullptr, nullptr) ==
            0 ||
        (music_playback = sound_play_module(module, 1)) == 0) {
        std::fputs("the sound system did not start\n", stderr);
        std::exit(1);
    }
    machine_wait_until(WaitReason::music, [] {
        PlayStatus status{};
        return sound_play_status(music_playback, &status) != 0 && status.row >= 60;
    });
    song_row = 0;
    const std::int32_t ticks_before = frame_ticks.load();
    run_intro();
    VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    std::fprintf(stderr, "row %u, ticks passed %d, rows %u, blink %u\n", song_row,
                 frame_ticks.load() - ticks_before, snapshot.rows, snapshot.blink);
    std::exit(0);
}

TEST(IntroTiming, AFirstPollAtRowSixtyStoresAllPagesAndEndsAtOnce)
{
    TempDir data;
    write_bytes(data.path / "pitka.pcx", intro_picture());
    write_bytes(data.path / "ppp.s3m", write_s3m(fixture_module(1, 2, 255)));
    EXPECT_EXIT(run_intro_after_row_sixty(data.path), testing::ExitedWithCode(0),
                "row 6[0-3], ticks passed 0, rows 25, blink 1");
}

} // namespace
