// tests/parts/wobble_test.cpp: tests of parts/wobble.cpp: the displacement tables, the wrapped
// picture index and the overlay.

#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "content/pcx_writer.h"
#include "parts/wobble.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// Checks the wobble effect at two levels: its drawing functions alone, then the part in a whole
// headless run. shift_x, shift_y and source_index state the displacement rule a second time, and
// the picture tests compare drawn cells with the bytes that rule names, after building the tables.
// The run test writes its own pictures and music into a temporary folder, starts the program,
// finds the wobble's records in the page dump and compares each with expected_page for its step
// count.
int shift_x(int k)
{
    // 0.0078125 is 1/128, so 256 steps of k make one full turn. The cast drops the fraction toward
    // zero: k = 1 gives 0.785 and so 0.
    return static_cast<int>(std::sin(k * 3.141592654 * 0.0078125) * 32.0);
}

// The same turn with half the height, a quarter ahead. k = 1 gives 15.995, which truncates to 15.
int shift_y(int k)
{
    return static_cast<int>(std::cos(k * 3.141592654 * 0.0078125) * 16.0);
}

// Cell (i, j) of the wobbled picture at `phase`, by the displacement rule: the index is taken
// modulo 65536, as a 16-bit register would.
std::size_t source_index(int phase, int i, int j)
{
    const int x = j + shift_x((i + phase) % 256);
    const int y = i + shift_y((j + phase) % 256);
    // In C++ % keeps the sign of its left side, so 65536 is added before the second %. Row 0,
    // column 0 at phase 67 has x = 31 and y = -1: -320 + 31 = -289, which becomes 65247.
    return static_cast<std::size_t>(((y * 320 + x) % 65536 + 65536) % 65536);
}

struct TableCase {
    std::size_t k;
    int x;
    int y;
    const char* note;
};

constexpr TableCase table_cases[] = {
    {0, 0, 16, "cosine at its top"},
    {1, 0, 15, "the cosine truncates below 16 at once"},
    {64, 32, 0, "sine at its top"},
    {128, 0, -16, "pi written a little long: sine just below 0 truncates to 0"},
    {192, -32, 0, "sine at its bottom"},
};

// The arrays are read directly, so the tables must be built first. The listed entries pin phase,
// sign and rounding; the loop then bounds all 256.
TEST(WobbleTables, HoldTheirKnownValuesAndStayInRange)
{
    build_wobble_tables();
    for (const auto& c : table_cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(wobble_x[c.k], c.x);
        EXPECT_EQ(wobble_y[c.k], c.y);
    }
    for (std::size_t k = 0; k < 256; ++k) {
        EXPECT_LE(std::abs(wobble_x[k]), 32) << k;
        EXPECT_LE(std::abs(wobble_y[k]), 16) << k;
    }
}

// Every byte distinct from its neighbours, and the bytes past the picture marked, so a read from
// the wrong place shows.
std::unique_ptr<WobblePicture> make_picture()
{
    auto picture = std::make_unique<WobblePicture>();
    // Indexes from 64000 up are reached only when a negative sum wraps round. One step right
    // changes a picture byte by 131 and one row down by 3, both modulo 251, so a read that is off
    // by one either way gives another value.
    for (std::size_t n = 0; n < picture->size(); ++n) {
        (*picture)[n] = static_cast<std::uint8_t>(n < 64000 ? (n * 131 + 7) % 251 : 0xF0 + n % 7);
    }
    return picture;
}

struct IndexCase {
    int phase, row, column;
    std::uint16_t index;
    const char* note;
};

// Each index can be worked by hand. In the last case phase 182 and row 10 add up to 192, so x =
// -32; wobble_y[182] is -3, so the row is 7, and 7 * 320 - 32 = 2208.
constexpr IndexCase index_cases[] = {
    {0, 0, 0, 5120, "phase 0: column 0 lowered by wobble_y[0] = 16 rows"},
    {128, 0, 0, 60416, "y = -16 wraps to the end of the 65536-byte buffer"},
    {67, 0, 0, 65247, "y = -1, x = 31: -289 lands past the picture"},
    {182, 10, 0, 2208, "x = -32 reaches into the end of the row above"},
};

TEST(WobblePicture, ReadsThroughTheWrappedSixteenBitIndex)
{
    build_wobble_tables();
    const auto picture = make_picture();
    auto screen = std::make_unique<TextScreen>();
    for (const auto& c : index_cases) {
        SCOPED_TRACE(c.note);
        draw_wobble_picture(*picture, *screen, c.phase);
        const TextCell cell = (*screen)[static_cast<std::size_t>(c.row * 80 + c.column)];
        EXPECT_EQ(cell.character, 219);
        EXPECT_EQ(cell.attribute, (*picture)[c.index]);
    }
}

TEST(WobblePicture, EveryCellFollowsTheDisplacementFormula)
{
    build_wobble_tables();
    const auto picture = make_picture();
    auto screen = std::make_unique<TextScreen>();
    for (const int phase : {0, 1, 67, 200, 255}) {
        SCOPED_TRACE(phase);
        // Cleared each round, so a cell that the draw misses cannot pass with what the last phase
        // left there: its character is 0, not 219.
        screen->fill({0, 0});
        draw_wobble_picture(*picture, *screen, phase);
        int mismatches = 0;
        for (int i = 0; i < 50; ++i) {
            for (int j = 0; j < 80; ++j) {
                const TextCell cell = (*screen)[static_cast<std::size_t>(i * 80 + j)];
                mismatches += cell.character != 219 ||
                              cell.attribute != (*picture)[source_index(phase, i, j)];
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Text pixels: 0 (transparent) on every third, distinct attributes elsewhere; column 0 and
// everything outside the top-left 80x50 set, though none of it may ever show.
std::unique_ptr<WobbleTextPicture> make_text_picture()
{
    auto text = std::make_unique<WobbleTextPicture>();
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Shown values run from 1 to 200 and the filler is 0xEE, 238, so a read from outside
            // the shown area never equals a right one.
            const bool shown_area = y < 50 && x > 0 && x < 80;
            const int value =
                shown_area ? ((y * 80 + x) % 3 == 0 ? 0 : (y * 80 + x) % 200 + 1) : 0xEE;
            (*text)[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(value);
        }
    }
    return text;
}

TEST(WobbleOverlay, SlidesInFromTheLeftAndKeepsTransparentPixels)
{
    const auto text = make_text_picture();
    // Character 7 tells an untouched cell from a drawn one even where a text pixel equals the
    // attribute 0x5A.
    constexpr TextCell background{7, 0x5A};
    for (const int width : {0, 1, 4, 40, 79}) {
        SCOPED_TRACE(width);
        auto screen = std::make_unique<TextScreen>();
        screen->fill(background);
        draw_text_overlay(*text, *screen, width);
        int mismatches = 0;
        for (int r = 0; r < 50; ++r) {
            for (int n = 0; n < 80; ++n) {
                TextCell expected = background;
                // The overlay shows the last `width` of 80 text columns: at width 4, cells 0 to 3
                // read columns 76 to 79. Width 79 starts at column 1, which is why column 0 never
                // shows.
                if (n < width) {
                    const std::uint8_t v =
                        (*text)[static_cast<std::size_t>(r * 320 + n + 80 - width)];
                    if (v != 0) {
                        expected = {219, v};
                    }
                }
                const TextCell cell = (*screen)[static_cast<std::size_t>(r * 80 + n)];
                mismatches +=
                    cell.character != expected.character || cell.attribute != expected.attribute;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // Row 2 works for this check because its pixel in column 79 is not transparent: (2 * 80 +
        // 79) % 200 + 1 = 40.
        if (width > 0) {
            // The text picture's right end enters first and stays at the overlay's right edge.
            EXPECT_EQ((*screen)[static_cast<std::size_t>(160 + width - 1)].attribute,
                      (*text)[640 + 79]);
        }
    }
}

} // namespace

// ---- the part through the headless machine ----

namespace {

std::vector<std::uint8_t> picture_pixels()
{
    std::vector<std::uint8_t> pixels(64000);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            pixels[static_cast<std::size_t>(y * 320 + x)] =
                static_cast<std::uint8_t>((x * 7 + y * 11 + (x * y) % 5) & 0xFF);
        }
    }
    return pixels;
}

std::vector<std::uint8_t> text_pixels()
{
    std::vector<std::uint8_t> pixels(64000, 0x3C);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 80; ++x) {
            pixels[static_cast<std::size_t>(y * 320 + x)] =
                static_cast<std::uint8_t>((x + 2 * y) % 4 == 0 ? 0 : 0x80 + (x + y) % 100);
        }
    }
    return pixels;
}

// The page after `steps` simulation steps: the picture wobbled at the phase, the text picture's
// right end over the first min(steps, 319) / 4 columns. Past the picture the buffer holds 0.
std::array<std::uint8_t, 8000> expected_page(const std::vector<std::uint8_t>& picture,
                                             const std::vector<std::uint8_t>& text, int steps)
{
    const int phase = steps % 256;
    // Steps 0 to 3 show no overlay, and from step 316 on the width stays 79, so column 79 always
    // shows the picture.
    const int width = std::min(steps, 319) / 4;
    std::array<std::uint8_t, 8000> page{};
    for (int i = 0; i < 50; ++i) {
        for (int j = 0; j < 80; ++j) {
            const std::size_t index = source_index(phase, i, j);
            // The wrapped index can pass the 64000 pixels of the vector, so the bound is tested
            // before the read.
            std::uint8_t attribute = index < 64000 ? picture[index] : 0;
            if (j < width && text[static_cast<std::size_t>(i * 320 + j + 80 - width)] != 0) {
                attribute = text[static_cast<std::size_t>(i * 320 + j + 80 - width)];
            }
            page[static_cast<std::size_t>(2 * (i * 80 + j))] = 219;
            page[static_cast<std::size_t>(2 * (i * 80 + j) + 1)] = attribute;
        }
    }
    return page;
}

bool all_full_blocks(const PageRecord& record)
{
    for (std::size_t index = 0; index < record.page.size(); index += 2) {
        if (record.page[index] != 219) {
            return false;
        }
    }
    return true;
}

TEST(WobbleRun, RunsTwoStepsPerRefreshUntilTheFourthOrder)
{
    ASSERT_TRUE(data_set_available()) << "the generated data set is missing";
    const TempDir dir;
    copy_data_set(dir.path);
    const auto picture = picture_pixels();
    const auto text = text_pixels();
    std::array<std::uint8_t, 768> palette{};
    write_bytes(dir.path / "kuva.pcx", write_pcx(320, 200, picture, palette));
    write_bytes(dir.path / "text.pcx", write_pcx(320, 200, text, palette));
    // Orders of 64 rows at speed 2: 88 refreshes each, so the wobble has three orders' time.
    write_bytes(dir.path / "ppp.s3m", write_s3m(fixture_module(22, 2, 255)));
    auto arguments = headless_arguments(dir.path);
    arguments.insert(arguments.end(), {"--dump-pages", (dir.path / "pages").string(), "--trace",
                                       (dir.path / "trace").string(), "--max-ticks", "400"});
    const RunResult run = run_textdemo(arguments);
    ASSERT_EQ(run.status, 3) << run.err;

    const auto records = read_dump(dir.path / "pages");
    std::size_t first = 0;
    while (first < records.size() && !all_full_blocks(records[first])) {
        ++first;
    }
    ASSERT_LT(first, records.size()) << "no wobble frame was recorded";
    std::size_t frames = 0;
    int mismatched_frames = 0;
    for (std::size_t n = first;
         n < records.size() && records[n].font_block == 0 && all_full_blocks(records[n]);
         ++n, ++frames) {
        // Frame 1 runs one step, every later frame sees one tick and runs two.
        const int steps = 2 * static_cast<int>(frames) + 1;
        EXPECT_EQ(records[n].rows, 50);
        // The && raises the count for wrong frames alone. After three messages no more are added,
        // but the count goes on.
        if (records[n].page != expected_page(picture, text, steps) && mismatched_frames++ < 3) {
            ADD_FAILURE() << "frame " << frames + 1 << " is not the picture after " << steps
                          << " steps";
        }
    }
    EXPECT_EQ(mismatched_frames, 0);
    // Frame 159 is the first with the full width, at 317 steps, so more than 200 frames take in at
    // least 43 with the overlay at rest.
    EXPECT_GT(frames, 200u) << "the overlay is full after 316 steps and must stay so";

    // The wobble's last frame polled order 4 in the refresh before the next part's first record.
    const std::size_t next = first + frames;
    ASSERT_LT(next, records.size());
    EXPECT_EQ(records[next].font_block, 1) << "the water follows";
    const auto trace = read_trace(dir.path / "trace");
    // Gives -1 for a refresh that is not in the trace, which matches neither expected order.
    const auto order_during = [&](std::uint32_t refresh) {
        for (const auto& line : trace) {
            if (line.refresh == refresh) {
                return static_cast<int>(line.order);
            }
        }
        return -1;
    };
    // Together the two checks pin the change to one refresh: order 4 shows just before the next
    // record, and the refresh before that still has order 3.
    EXPECT_EQ(order_during(records[next].refresh - 1), 4);
    EXPECT_EQ(order_during(records[next].refresh - 2), 3);
}

} // namespace
