// tests/parts/tunnel_test.cpp: tests of parts/tunnel.cpp: which table positions each variant
// samples, the time's wrap, and the texture's top four bits as the grey level.

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/pcx_writer.h"
#include "machine/vga.h"
#include "main/frame_clock.h"
#include "parts/parts.h"
#include "parts/tunnel.h"
#include "tests/test_support.h"

namespace {

struct Tables {
    TunnelTexture texture{};
    TunnelTable columns{};
    TunnelTable rows{};
    TextScreen screen{};
};

struct SampleCase {
    int variant;
    int cell_row, cell_column;
    int table_x, table_y;
    const char* note;
};

constexpr SampleCase sample_cases[] = {
    {0, 0, 0, 120, 75, "variant 0, top left"},
    {0, 49, 79, 199, 124, "variant 0, bottom right"},
    {1, 0, 0, 80, 50, "variant 1, top left"},
    {1, 49, 79, 238, 148, "variant 1, bottom right, every second position"},
    {2, 0, 0, 1, 0, "variant 2, top left"},
    {2, 49, 79, 317, 196, "variant 2, bottom right, every fourth position"},
    {2, 10, 20, 81, 40, "variant 2, inside"},
};

// Marks one table position bright and everything else dark, so the one bright cell shows which
// cell sampled it.
TEST(TunnelFrame, EachVariantSamplesItsPartOfTheTables)
{
    auto t = std::make_unique<Tables>();
    for (std::size_t n = 0; n < t->texture.size(); ++n) {
        t->texture[n] = static_cast<std::uint8_t>(n >> 8); // brightness = texture row
    }
    for (const auto& c : sample_cases) {
        SCOPED_TRACE(c.note);
        t->rows.fill(0);
        t->rows[static_cast<std::size_t>(c.table_y * 320 + c.table_x)] = 0xF0;
        draw_tunnel_frame(t->screen, t->texture, t->columns, t->rows, 0,
                          tunnel_variants[static_cast<std::size_t>(c.variant)]);
        for (int i = 0; i < 50; ++i) {
            for (int j = 0; j < 80; ++j) {
                const TextCell cell = t->screen[static_cast<std::size_t>(i * 80 + j)];
                const bool marked = i == c.cell_row && j == c.cell_column;
                ASSERT_EQ(cell.character, 219);
                ASSERT_EQ(cell.attribute, marked ? 15 : 0) << i << ", " << j;
            }
        }
    }
}

struct TimeCase {
    std::uint8_t column_entry, row_entry;
    std::uint16_t time;
    std::uint8_t texture_column, texture_row;
    const char* note;
};

constexpr TimeCase time_cases[] = {
    {0x37, 0x10, 0, 0x37, 0x10, "time 0"},
    {0x37, 0xF0, 0x20, 0x37, 0x10, "row plus time wraps at 256"},
    {0xC2, 0x00, 0x1234, 0xC2, 0x34, "only the time's low 8 bits count"},
    {0x05, 0x80, 0xFF80, 0x05, 0x00, "a time near the top of 16 bits"},
    {0xFF, 0x01, 101, 0xFF, 0x66, "the first frame's time"},
};

TEST(TunnelFrame, TimeStreamsTheTextureRowsAndOnlyItsLowBitsCount)
{
    auto t = std::make_unique<Tables>();
    for (const auto& c : time_cases) {
        SCOPED_TRACE(c.note);
        t->columns.fill(c.column_entry);
        t->rows.fill(c.row_entry);
        t->texture.fill(0);
        t->texture[static_cast<std::size_t>(c.texture_row * 256 + c.texture_column)] = 0xA0;
        draw_tunnel_frame(t->screen, t->texture, t->columns, t->rows, c.time, tunnel_variants[0]);
        EXPECT_EQ(t->screen[0].attribute, 10);
        EXPECT_EQ(t->screen[3999].attribute, 10);
    }
}

TEST(TunnelFrame, TheTexturesTopFourBitsAreTheGreyLevel)
{
    auto t = std::make_unique<Tables>();
    constexpr std::uint8_t texture_values[] = {0, 15, 16, 127, 239, 240, 255};
    constexpr std::uint8_t colours[] = {0, 0, 1, 7, 14, 15, 15};
    for (std::size_t n = 0; n < std::size(texture_values); ++n) {
        SCOPED_TRACE(int{texture_values[n]});
        t->texture.fill(texture_values[n]);
        draw_tunnel_frame(t->screen, t->texture, t->columns, t->rows, 0, tunnel_variants[2]);
        EXPECT_EQ(t->screen[1234].character, 219);
        EXPECT_EQ(t->screen[1234].attribute, colours[n]) << "foreground only, background black";
    }
}

} // namespace

// ---- the part as a whole ----

namespace {

namespace fs = std::filesystem;

// Every view position maps to a texture column and row that differ along both axes, so a wrong
// scale, offset or time shows in many cells.
std::vector<std::uint8_t> table_file()
{
    std::vector<std::uint8_t> bytes(2 * 65535);
    for (std::size_t p = 0; p < 65535; ++p) {
        const std::size_t x = p % 320;
        const std::size_t y = p / 320;
        bytes[p] = static_cast<std::uint8_t>(x * 5 + y * 3);
        bytes[65535 + p] = static_cast<std::uint8_t>(x + y * 7);
    }
    return bytes;
}

std::vector<std::uint8_t> texture_pixels()
{
    std::vector<std::uint8_t> pixels(65536);
    for (std::size_t n = 0; n < pixels.size(); ++n) {
        pixels[n] = static_cast<std::uint8_t>((n % 256) * 3 + (n / 256) * 5);
    }
    return pixels;
}

void write_tunnel_files(const fs::path& folder)
{
    std::array<std::uint8_t, 768> palette{};
    write_bytes(folder / "varit1.pcx", write_pcx(256, 256, texture_pixels(), palette));
    write_bytes(folder / "tunnel02.raw", table_file());
}

// The tunnel's grey levels: registers 0-6, 7, 20, 56-62 set, 63 left at the mode's white.
void expect_grey_palette(const std::array<std::uint8_t, 768>& registers)
{
    const std::pair<int, int> greys[] = {{0, 0},   {1, 4},   {2, 8},   {3, 12},  {4, 16},  {5, 20},
                                         {6, 24},  {7, 32},  {20, 28}, {56, 36}, {57, 40}, {58, 44},
                                         {59, 48}, {60, 52}, {61, 56}, {62, 60}, {63, 63}};
    for (const auto& [index, grey] : greys) {
        for (int component = 0; component < 3; ++component) {
            EXPECT_EQ(registers[static_cast<std::size_t>(3 * index + component)], grey)
                << "register " << index;
        }
    }
}

TEST(TunnelPart, EnteredPastItsLimitDrawsNothingButSetsUpAndLeavesTheScreenCleared)
{
    const TempDir dir;
    write_tunnel_files(dir.path);
    const fs::path previous_folder = fs::current_path();
    fs::current_path(dir.path);
    for (std::size_t index = 0; index < 4000; ++index) {
        store_cell(index, {65, 0x1E});
    }
    // Variant 1 after variant 2 ran to its limit of 7: no frame, so no poll of the music either.
    song_position = 7;
    run_tunnel(1);
    song_position = 0;
    fs::current_path(previous_folder);

    VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    EXPECT_EQ(snapshot.rows, 50);
    EXPECT_EQ(snapshot.font_block, 0);
    expect_grey_palette(snapshot.registers);
    EXPECT_TRUE(std::all_of(snapshot.page.begin(), snapshot.page.end(), [](std::uint8_t byte) {
        return byte == 0;
    })) << "the clean-up clears the page to character 0, attribute 0";
}

struct ReferenceVariant {
    int step, column_offset, row_offset;
};
constexpr ReferenceVariant reference_variants[] = {{1, 120, 75}, {2, 80, 50}, {4, 1, 0}};

std::array<std::uint8_t, 8000> tunnel_page(int variant, int time)
{
    static const std::vector<std::uint8_t> tables = table_file();
    static const std::vector<std::uint8_t> texture = texture_pixels();
    const ReferenceVariant& v = reference_variants[variant];
    std::array<std::uint8_t, 8000> page{};
    for (int i = 0; i < 50; ++i) {
        for (int j = 0; j < 80; ++j) {
            const auto p = static_cast<std::size_t>((i * v.step + v.row_offset) * 320 + j * v.step +
                                                    v.column_offset);
            const int u = tables[p];
            const int row = (tables[65535 + p] + time) % 256;
            page[static_cast<std::size_t>(2 * (i * 80 + j))] = 219;
            page[static_cast<std::size_t>(2 * (i * 80 + j) + 1)] =
                static_cast<std::uint8_t>(texture[static_cast<std::size_t>(row * 256 + u)] >> 4);
        }
    }
    return page;
}

bool blank_after_mode_set(const PageRecord& record)
{
    for (std::size_t index = 0; index < 8000; index += 2) {
        if (record.page[index] != 32 || record.page[index + 1] != 7) {
            return false;
        }
    }
    return true;
}

// Reads the tunnel's records as runs, one per variant: the blank page of the mode set while the
// variant waits for its first tick (or for Esc to be released), then its frames at times 101, 103,
// ... (one tick per frame, plus the extra step), then, while Esc is held after its loop, its last
// frame again. Returns the variants in the order their frames appeared, and complains on stream
// about any record that fits none of this.
std::vector<int> tunnel_runs(const std::vector<PageRecord>& records, std::size_t first,
                             std::vector<int>& blanks_before, std::ostringstream& complaints)
{
    std::vector<int> variants;
    std::size_t n = first;
    while (n < records.size()) {
        int blanks = 0;
        while (n < records.size() && blank_after_mode_set(records[n])) {
            ++blanks;
            ++n;
        }
        if (n == records.size()) {
            break;
        }
        int variant = -1;
        for (int candidate = 0; candidate < 3; ++candidate) {
            if (records[n].page == tunnel_page(candidate, 101)) {
                variant = candidate;
            }
        }
        if (blanks == 0 || variant < 0) {
            complaints << "refresh " << records[n].refresh << " is no first tunnel frame\n";
            return variants;
        }
        variants.push_back(variant);
        blanks_before.push_back(blanks);
        int time = 101;
        bool esc_held_after_loop = false;
        expect_grey_palette(records[n].registers);
        for (++n; n < records.size(); ++n) {
            expect_grey_palette(records[n].registers);
            if (!esc_held_after_loop && records[n].page == tunnel_page(variant, time + 2)) {
                time += 2;
            } else if (records[n].page == tunnel_page(variant, time)) {
                esc_held_after_loop = true;
            } else {
                break;
            }
        }
    }
    return variants;
}

struct TunnelRun {
    RunResult result;
    std::vector<PageRecord> records;
    std::vector<TraceLine> trace;
};

TunnelRun run_to_the_tunnel(const std::string& keys, const char* max_ticks, bool with_tables)
{
    const TempDir dir;
    copy_data_set(dir.path);
    write_tunnel_files(dir.path);
    if (!with_tables) {
        fs::remove(dir.path / "tunnel02.raw");
    }
    // 64-row orders at speed 2, 88 refreshes each: order 6 plays from about refresh 530.
    write_bytes(dir.path / "ppp.s3m", write_s3m(fixture_module(22, 2, 255)));
    write_text(dir.path / "keys", keys);
    auto arguments = headless_arguments(dir.path);
    arguments.insert(arguments.end(), {"--dump-pages", (dir.path / "pages").string(), "--trace",
                                       (dir.path / "trace").string(), "--keys",
                                       (dir.path / "keys").string(), "--max-ticks", max_ticks});
    TunnelRun run;
    run.result = run_textdemo(arguments);
    run.records = read_dump(dir.path / "pages");
    run.trace = read_trace(dir.path / "trace");
    return run;
}

// The first record after the water's (font block 1).
std::size_t after_the_water(const std::vector<PageRecord>& records)
{
    std::size_t n = 0;
    while (n < records.size() && records[n].font_block != 1) {
        ++n;
    }
    while (n < records.size() && records[n].font_block == 1) {
        ++n;
    }
    return n;
}

TEST(TunnelRun, VariantOneIsSkippedWhenVariantTwoRanToItsLimit)
{
    ASSERT_TRUE(data_set_available()) << "the generated data set is missing";
    const TunnelRun run = run_to_the_tunnel("", "760", true);
    ASSERT_EQ(run.result.status, 3) << run.result.err;
    const std::size_t first = after_the_water(run.records);
    std::vector<int> blanks;
    std::ostringstream complaints;
    const std::vector<int> variants = tunnel_runs(run.records, first, blanks, complaints);
    EXPECT_EQ(complaints.str(), "");
    EXPECT_EQ(variants, (std::vector<int>{2, 0}));
}

TEST(TunnelRun, EscHeldAtEntryIsWaitedOutAndEscEndsOneVariant)
{
    ASSERT_TRUE(data_set_available()) << "the generated data set is missing";
    // Esc ends the water (order 4) and is still held when variant 2 starts; a second press ends
    // variant 2 while the music is still below order 6, so variant 1 runs until order 6.
    const TunnelRun run = run_to_the_tunnel("370 down esc\n390 up esc\n410 down esc\n"
                                            "415 up esc\n",
                                            "600", true);
    ASSERT_EQ(run.result.status, 3) << run.result.err;
    const std::size_t first = after_the_water(run.records);
    std::vector<int> blanks;
    std::ostringstream complaints;
    const std::vector<int> variants = tunnel_runs(run.records, first, blanks, complaints);
    EXPECT_EQ(complaints.str(), "");
    ASSERT_EQ(variants, (std::vector<int>{2, 1, 0}));
    // The first frame still shows time 101: the ticks spent waiting for the release never count.
    EXPECT_GE(blanks[0], 15) << "variant 2 waited for Esc to be released";
}

TEST(TunnelRun, MissingTableFileEndsTheProgramAsAFailure)
{
    ASSERT_TRUE(data_set_available()) << "the generated data set is missing";
    const TunnelRun run = run_to_the_tunnel("", "760", false);
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    const std::string message = "DATA FILE NOT FOUND!!!";
    ASSERT_GE(run.result.out.size(), message.size());
    EXPECT_EQ(run.result.out.substr(run.result.out.size() - message.size()), message)
        << "the message, with no line end after it, is the last output";
}

} // namespace
