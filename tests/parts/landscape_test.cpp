// tests/parts/landscape_test.cpp: the landscape flight: reading the path, the flight step (terrain
// following, speed keys, segments, the path's end), the conversion of camera values, and whole runs
// of the program on the virtual clock compared frame by frame with the flight computed here. The
// spline is landscape_geometry_test.cpp's.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parts/landscape.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Two ways of checking the flight share the same globals: `height_field`, the path records and
// their position, `flight_speed` and `camera`. The unit tests set them through `Flight`, call
// `fly_step` and read the results back. The run tests start the whole program and read the pages
// it dumped, while `expected_flight` replays the flight in this process with the same functions
// and data files. `match_flight` then lines the two up, starting from the page that shows frame 0.
// Because the globals are shared, they must be set before each flight, and the table pointers
// cleared before their owner goes.
constexpr std::int32_t unit = 65536;

// Shifting the low byte out first fixes the byte order whatever the host's is: 0x00010002 becomes
// 02 00 01 00.
void put_word(std::vector<std::uint8_t>& bytes, std::uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

// The count is written as given and never checked against `records`, so a test can build a file
// whose header disagrees with its content; -7 goes out as the word 0xFFFFFFF9. Each record takes
// 16 bytes after the 4 of the count.
std::vector<std::uint8_t> path_file(std::int32_t count, const std::vector<PathRecord>& records)
{
    std::vector<std::uint8_t> bytes;
    put_word(bytes, static_cast<std::uint32_t>(count));
    for (const PathRecord& record : records) {
        for (const float value : {record.x, record.y, record.height, record.angle}) {
            put_word(bytes, std::bit_cast<std::uint32_t>(value));
        }
    }
    return bytes;
}

// Compares the floats exactly: a record read from a file must come back bit for bit, with no
// tolerance for rounding.
bool same_record(const PathRecord& a, const PathRecord& b)
{
    return a.x == b.x && a.y == b.y && a.height == b.height && a.angle == b.angle;
}

// Flight state as run_landscape sets it up, over a height field that rises by 2 units per column
// and 3 per row (away from the wrap), so the ground under a point follows by hand.
struct Flight {
    // Owned here, while the renderer and the flight reach it through the raw global
    // `height_field`.
    std::unique_ptr<HeightField> heights = std::make_unique<HeightField>();

    // Heights grow more negative upward, so the cell at column 10, row 20 holds -(20 + 60) units,
    // which is 80 units up. `records` may be below the four that a spline segment takes.
    explicit Flight(std::int32_t records)
    {
        for (int row = 0; row < 256; ++row) {
            for (int column = 0; column < 256; ++column) {
                (*heights)[static_cast<std::size_t>(row * 256 + column)] =
                    -(2 * column + 3 * row) * unit;
            }
        }
        height_field = heights.get();
        // Clears what an earlier test left, so a path of fewer than four records flies over zero
        // records and not over old ones.
        path_records.fill({});
        for (std::int32_t k = 0; k < records; ++k) {
            // Record k lies at column 10 + k, row 20 + 2k, 100 units up: evenly spaced on a
            // straight line and far from the wrap at 256.
            const auto f = static_cast<float>(k);
            path_records[static_cast<std::size_t>(k)] = {(10 + f) * unit, (20 + 2 * f) * unit,
                                                         -100.0f * unit, 0.1f * f};
        }
        path_count = records;
        path_segment = 0;
        path_t = 0.0f;
        path_active = 1;
        // At 0.04 a step, t covers a segment from 0 to 1 in 25 steps.
        flight_speed = 0.04f;
        camera = {};
    }
    // Runs before `heights` is freed, so the global never points at a dead field.
    ~Flight() { height_field = nullptr; }
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;
};

TEST(LandscapeFlight, CameraValuesTruncateTowardZero)
{
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    struct Case {
        double value;
        std::int32_t expected;
    };
    // The limits apply to the truncated value: 2147483647.9 still fits as 2147483647, while
    // 2147483648.0 does not and gives the lowest integer, as infinities and NaN do.
    const Case cases[] = {
        {1.9, 1},
        {-1.9, -1},
        {2147483520.0, 2147483520}, // the largest float below 2^31
        {2147483647.9, 2147483647},
        {-2147483648.0, lowest},
        {-2147483648.9, lowest},
        {2147483648.0, lowest}, // out of range, as the PC's processor gave
        {-3.0e9, lowest},
        {std::numeric_limits<double>::infinity(), lowest},
        {-std::numeric_limits<double>::infinity(), lowest},
        {std::numeric_limits<double>::quiet_NaN(), lowest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(truncate_to_int32(c.value), c.expected);
    }
}

TEST(LandscapeFlight, SegmentsTake25StepsAndThePathEndsAfterTheLast)
{
    // Segment s runs over records s to s + 3, so six records give segments 0, 1 and 2.
    Flight flight(6); // three segments
    for (int step = 1; step <= 75; ++step) {
        SCOPED_TRACE(step);
        const bool goes_on = fly_step(false, false);
        // False comes back just once, from the step that ends the path; the steps after it return
        // true again, as the loop further down checks.
        EXPECT_EQ(goes_on, step != 75);
        // Steps 25 and 50 move on to segments 1 and 2. At step 75 the quotient is 3, but the index
        // stays on the last segment, hence the minimum.
        EXPECT_EQ(path_segment, std::min(step / 25, 2));
        EXPECT_EQ(path_active, step == 75 ? 0 : 1);
    }
    // The last step flew the last segment at t = 0.96, then the path ended there.
    const CameraPose last =
        evaluate_spline(std::span<const PathRecord, 4>(&path_records[2], 4), 24 * 0.04f + 1e-7f);
    // Camera values are in 1/65536 of a unit, so a tolerance of 2 covers the rounding of the
    // summed t and nothing visible.
    EXPECT_NEAR(camera.x, last.x, 2.0);
    EXPECT_NEAR(camera.y, last.y, 2.0);
    const CameraPose at_end = camera;

    // From now on only the height moves: 50 units above the ground under the camera.
    for (int step = 0; step < 3; ++step) {
        // The speed keys are pressed on two of these steps to show that they no longer move the
        // camera once the path has ended.
        EXPECT_TRUE(fly_step(step == 1, step == 2));
        EXPECT_EQ(camera.x, at_end.x);
        EXPECT_EQ(camera.y, at_end.y);
        EXPECT_EQ(camera.angle, at_end.angle);
        EXPECT_EQ(path_segment, 2);
    }
    // The position is truncated to whole 1/65536ths first, as a camera value is when converted to
    // an integer.
    const double column = std::trunc(double{at_end.x}) / unit;
    const double row = std::trunc(double{at_end.y}) / unit;
    // The field is a plane here, so interpolating inside a cell gives exactly 2 x column + 3 x
    // row, fractions included.
    EXPECT_NEAR(camera.height, -(2 * column + 3 * row + 50) * unit, 2.0);
}

TEST(LandscapeFlight, ShortPathsFlyOneSegment)
{
    // Up to four records there is a single segment, number 0, and it is flown in full even when
    // some or all of its records are zero.
    for (const std::int32_t records : {0, 1, 3, 4}) {
        SCOPED_TRACE(records);
        Flight flight(records);
        // Starts at 1 because the call that returns false, and so skips the loop body, is a step
        // too.
        int steps = 1;
        while (fly_step(false, false)) {
            ++steps;
            // Stops the test if the path never ends.
            ASSERT_LT(steps, 100);
        }
        EXPECT_EQ(steps, 25);
        EXPECT_EQ(path_segment, 0);
    }
}

TEST(LandscapeFlight, TerrainFollowingKeepsFiftyUnitsAboveTheGround)
{
    struct Case {
        float x, y;
        double expected_height;
        const char* note;
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Worked for the first case: 2 x 10.5 + 3 x 20.25 = 81.75 units of ground, plus 50, gives
    // -131.75 units. NaN and 4.0e9 convert to -2^31, which is -32768 units or -128 map periods,
    // and so land on column or row 0.
    const Case cases[] = {
        {10.5f * unit, 20.25f * unit, -(21 + 60.75 + 50) * unit, "bilinear within a cell"},
        {(256 + 10.5f) * unit, (20.25f - 256) * unit, -(21 + 60.75 + 50) * unit, "the torus"},
        {nan, 3.0f * unit, -(9 + 50) * unit, "not a number: column 0"},
        {4.0e9f, nan, -50.0 * unit, "out of range and not a number: cell (0, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        Flight flight(8);
        // With the path off, `fly_step` leaves x, y and the angle alone and sets the height only.
        path_active = 0;
        // The starting height is arbitrary: one step must replace it completely, not approach the
        // target gradually.
        camera = {c.x, c.y, 12345.0f, 0.5f};
        EXPECT_TRUE(fly_step(false, false));
        // Exact comparison works because 131.75 x 65536 and the other expected values fit a float
        // without rounding.
        EXPECT_EQ(camera.height, static_cast<float>(c.expected_height));
        EXPECT_EQ(camera.angle, 0.5f);
    }
}

TEST(LandscapeFlight, SpeedKeys)
{
    struct Case {
        bool minus, plus;
        float expected;
    };
    // Each key changes the speed by 0.01 per step, and both together cancel out.
    const Case cases[] = {
        {true, false, 0.03f},
        {false, true, 0.05f},
        {true, true, 0.04f},
        {false, false, 0.04f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // A fresh flight for each case, since the speed is a global that would carry over.
        Flight flight(8);
        fly_step(c.minus, c.plus);
        EXPECT_FLOAT_EQ(flight_speed, c.expected);
        EXPECT_FLOAT_EQ(path_t, c.expected) << "the new speed already moves this step";
    }

    // Below 0 the camera backs along the segment's extension; segments never go back.
    Flight flight(8);
    // The speed goes 0.03, 0.02, 0.01, 0, -0.01, which leaves t near 0.05.
    for (int step = 0; step < 5; ++step) {
        fly_step(true, false);
    }
    EXPECT_NEAR(flight_speed, -0.01f, 1e-6);
    const float t_before = path_t;
    for (int step = 0; step < 200; ++step) {
        ASSERT_TRUE(fly_step(false, false));
    }
    // 200 steps of -0.01 take t back by 2.0; the margin of 0.1 absorbs the rounding of the
    // repeated sums.
    EXPECT_LT(path_t, t_before - 1.9f);
    EXPECT_EQ(path_segment, 0);
}

struct PathFileCase {
    // Written to the file's header, independent of how many records follow.
    std::int32_t count;
    std::size_t records_in_file;
    std::size_t trailing_bytes; // of one more record
    // The header's count limited to 0..8192, not the number of records actually found in the file.
    std::int32_t expected_count;
    const char* note;
};

TEST(LandscapeFlight, ReadPath)
{
    const PathFileCase cases[] = {
        {5, 5, 0, 5, "count and records"},
        {9000, 9000, 0, 8192, "a count above the table reads the table's worth"},
        {-7, 3, 0, 0, "a negative count reads none"},
        {4, 2, 6, 4, "a short file: the rest keeps its content"},
    };
    // A marker no test record equals, since their x is never negative; a table entry that still
    // holds it was not written by `read_path`.
    const PathRecord previous{-1.0f, -2.0f, -3.0f, -4.0f};
    for (const PathFileCase& c : cases) {
        SCOPED_TRACE(c.note);
        TempDir folder;
        std::vector<PathRecord> records;
        // With trailing bytes, one more full record is made, so the partly read one has something
        // to be compared with.
        for (std::size_t k = 0; k < c.records_in_file + (c.trailing_bytes > 0 ? 1 : 0); ++k) {
            const auto f = static_cast<float>(k);
            records.push_back({f * 65536.0f, f + 0.3f, -f, f * 0.01f});
        }
        auto bytes = path_file(c.count, records);
        // Cuts the extra record down to its trailing bytes. For the last case that is 4 + 32 + 6 =
        // 42 bytes: two records, then x and half of y.
        bytes.resize(4 + 16 * c.records_in_file + c.trailing_bytes);
        write_bytes(folder.path / "path.vxl", bytes);

        path_records.fill(previous);
        path_count = 0;
        read_path((folder.path / "path.vxl").c_str());
        EXPECT_EQ(path_count, c.expected_count);
        // Both limits matter: 9000 records stop at 8192 by the count, and a count of 4 stops at
        // the 2 records present.
        const std::size_t read =
            std::min<std::size_t>(c.records_in_file, static_cast<std::size_t>(c.expected_count));
        for (std::size_t k = 0; k < read; ++k) {
            ASSERT_TRUE(same_record(path_records[k], records[k])) << k;
        }
        if (c.trailing_bytes == 6) {
            const PathRecord& partial = path_records[read];
            EXPECT_EQ(partial.x, records[read].x);
            // The file holds the low byte first, so the two bytes of y that were read are the low
            // half of its bits, and the high half is still the marker's.
            const std::uint32_t low_half = std::bit_cast<std::uint32_t>(records[read].y) & 0xFFFF;
            const std::uint32_t high_half = std::bit_cast<std::uint32_t>(previous.y) & 0xFFFF0000;
            EXPECT_EQ(partial.y, std::bit_cast<float>(high_half | low_half))
                << "its first two bytes came from the file";
            EXPECT_EQ(partial.height, previous.height);
            EXPECT_EQ(partial.angle, previous.angle);
        } else if (read < path_records.size()) {
            // The first entry after those read must be untouched. The check is skipped when the
            // whole table was filled, as there is no next entry.
            EXPECT_TRUE(same_record(path_records[read], previous));
        }
    }

    TempDir folder;
    path_count = 0;
    path_records.fill(previous);
    read_path((folder.path / "path.vxl").c_str());
    EXPECT_EQ(path_count, 0) << "a missing file reads nothing";
    EXPECT_TRUE(same_record(path_records[0], previous));
}

// ---- whole runs on the virtual clock ----

using Page = std::array<std::uint8_t, 8000>;

// A key held from the refresh that raises frame_ticks to `down` until the one that raises it to
// `up`.
struct KeyHold {
    const char* key;
    // Half-open: down at 110 and up at 130 holds the key for ticks 110 to 129.
    std::int32_t down, up;
};

// The pages the flight should show, frame by frame, computed here from the data files: frame 0
// before any step, frame j after j steps (one tick per frame on the virtual clock). Step j runs
// with frame_ticks at first_record + j - 1, where first_record is the refresh whose page shows
// frame 0.
std::vector<Page> expected_flight(const fs::path& data, int frames, std::int32_t first_record,
                                  const std::vector<KeyHold>& holds)
{
    auto heights = std::make_unique<HeightField>();
    auto shades = std::make_unique<ShadeMap>();
    auto fades = std::make_unique<FadeTable>();
    // Starts as zeros, so a map file shorter than 65536 bytes leaves the rest of the map at 0.
    auto raw = std::make_unique<std::array<std::uint8_t, 65536>>();
    const std::string map = read_text(data / "mappi.raw");
    std::copy_n(map.begin(), std::min(map.size(), raw->size()), raw->begin());
    prepare_terrain_tables(*raw, *heights, *shades);
    height_field = heights.get();
    shade_map = shades.get();
    fade_table = fades.get();
    // Takes no argument, so `fade_table` has to point at the table before this call.
    build_fade_table();

    // Must come before `read_path`, which leaves the entries that the file doesn't cover as they
    // were.
    path_records.fill({});
    path_count = 0;
    flight_speed = 0.04f;
    camera = {};
    read_path((data / "path.vxl").c_str());
    path_t = 0.0f;
    path_segment = 0;
    path_active = 1;
    // Cleared once, not per frame: a cell below the sky that the ground doesn't paint keeps its
    // value from the frame before, so frames have to be computed in order.
    landscape_view.fill(0);

    const auto held = [&holds, first_record](const char* key, int step) {
        // With `first_record` 100 and a hold from 110 to 130, step 11 sees tick 110 and step 30
        // sees 129, so 20 steps have the key down.
        const std::int32_t ticks = first_record + step - 1;
        return std::any_of(holds.begin(), holds.end(), [&](const KeyHold& hold) {
            return std::string(hold.key) == key && hold.down <= ticks && ticks < hold.up;
        });
    };
    std::vector<Page> pages;
    for (int frame = 0; frame < frames; ++frame) {
        if (frame > 0) {
            fly_step(held("kp_minus", frame), held("kp_plus", frame));
        }
        // The sky goes first, because the ground is painted over it.
        fill_sky();
        render_landscape(truncate_to_int32(camera.x), truncate_to_int32(camera.y),
                         truncate_to_int32(camera.height), camera.angle);
        Page page{};
        for (std::size_t cell = 0; cell < screen_cells; ++cell) {
            // Intensities 0..255 shifted by 3 give ramp entries 0..31.
            const TextCell shown = landscape_ramp[landscape_view[cell] >> 3];
            page[2 * cell] = shown.character;
            page[2 * cell + 1] = shown.attribute;
        }
        pages.push_back(page);
    }
    // The tables are freed on return, so the globals must let go of them first.
    height_field = nullptr;
    shade_map = nullptr;
    fade_table = nullptr;
    return pages;
}

struct FlightRun {
    int status = -1;
    std::vector<PageRecord> records;
    std::vector<TraceLine> trace;
};

// Turns each hold into two lines of a key script, such as "110 down kp_plus" and "130 up kp_plus",
// and collects the dumped pages and the trace. The status is returned unchecked, so callers have
// to test it.
FlightRun run_flight(const fs::path& data, const std::vector<KeyHold>& holds)
{
    std::string keys;
    for (const KeyHold& hold : holds) {
        keys += std::to_string(hold.down) + " down " + hold.key + "\n";
        keys += std::to_string(hold.up) + " up " + hold.key + "\n";
    }
    write_text(data / "keys.txt", keys);
    auto arguments = headless_arguments(data);
    arguments.insert(arguments.end(), {"--keys", (data / "keys.txt").string(), "--dump-pages",
                                       (data / "dump.bin").string(), "--trace",
                                       (data / "trace.txt").string(), "--max-ticks", "5000"});
    const RunResult result = run_textdemo(arguments);
    EXPECT_EQ(result.err, "");
    return {result.status, read_dump(data / "dump.bin"), read_trace(data / "trace.txt")};
}

// Where frame 0 shows, and how many frames from there on follow the expected flight.
struct Match {
    // Empty if no dumped page equals frame 0; callers check it before using the index.
    std::optional<std::size_t> first;
    int frames = 0;
};
// Needs at least one expected page. After the first page equal to frame 0, each dumped record must
// equal the next expected page; the count ends at the first difference or when either list runs
// out.
Match match_flight(const std::vector<PageRecord>& records, const std::vector<Page>& pages)
{
    Match match;
    for (std::size_t index = 0; index < records.size(); ++index) {
        if (records[index].page == pages[0]) {
            match.first = index;
            break;
        }
    }
    if (match.first) {
        while (*match.first + static_cast<std::size_t>(match.frames) < records.size() &&
               match.frames < static_cast<int>(pages.size()) &&
               records[*match.first + static_cast<std::size_t>(match.frames)].page ==
                   pages[static_cast<std::size_t>(match.frames)]) {
            ++match.frames;
        }
    }
    return match;
}

// Frame 0 and 149 steps, enough at the normal speed to pass through several segments.
constexpr int compared_frames = 150;

TEST(LandscapeFlightRun, FramesFollowTheFlight)
{
    ASSERT_TRUE(data_set_available()) << "the generated data set is missing";
    TempDir data;
    make_quick_data_set(data.path);

    const FlightRun plain = run_flight(data.path, {});
    ASSERT_EQ(plain.status, 0);
    // Frame 0 is the set-up's pose (0, 0, 0, 0); its refresh is found from the picture itself.
    const Match found = match_flight(plain.records, expected_flight(data.path, 1, 0, {}));
    ASSERT_TRUE(found.first) << "no page shows the first landscape frame";
    const PageRecord& first = plain.records[*found.first];
    EXPECT_EQ(first.rows, 50);
    EXPECT_EQ(first.font_block, 1);
    // The base for all key times below: a hold that starts at r0 + 10 first acts on step 11.
    const auto r0 = static_cast<std::int32_t>(first.refresh);

    // Step j polls the music as it stands after refresh r0 + j - 1; the first step that finds
    // order 17 still draws its frame, which the next part's mode set hides.
    const auto order_17 = std::find_if(plain.trace.begin(), plain.trace.end(),
                                       [](const TraceLine& line) { return line.order >= 17; });
    ASSERT_NE(order_17, plain.trace.end());
    // If r0 is 100 and order 17 stands after refresh 400, step 301 finds it. Its frame is hidden,
    // so frames 0 to 300 are shown, which makes 301.
    const int shown_frames = static_cast<int>(order_17->refresh) - r0 + 1;
    // Otherwise the runs with keys could reach the end of the part before 150 frames were
    // compared.
    ASSERT_GT(shown_frames, compared_frames);
    // Three pages more than should be shown, so a program that runs on too long gives a higher
    // count and fails.
    auto plain_pages = expected_flight(data.path, shown_frames + 3, r0, {});
    EXPECT_EQ(match_flight(plain.records, plain_pages).frames, shown_frames);
    // Brought to the length of the keyed flights, so that the inequality check below compares the
    // pictures and not just the lengths.
    plain_pages.resize(compared_frames);

    struct Case {
        std::vector<KeyHold> holds;
        int expected_frames;
        const char* note;
    };
    const Case cases[] = {
        {{{"kp_plus", r0 + 10, r0 + 30}, {"kp_minus", r0 + 40, r0 + 47}},
         compared_frames,
         "keypad plus for 20 steps, then minus for 7"},
        {{{"kp_minus", r0 + 5, r0 + 12}},
         compared_frames,
         "minus past a standstill: the camera backs up"},
        // Step 21 sees Esc: its frame is still drawn, then the part ends, and the next part sets
        // its text mode before another refresh can show that frame.
        {{{"esc", r0 + 20, r0 + 60}}, 21, "Esc in mid-flight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const FlightRun run = run_flight(data.path, c.holds);
        EXPECT_EQ(run.status, 0);
        // Esc is passed along as well but has no effect here, since the replay asks only for the
        // two keypad keys; the expected pages simply run on past the end of the part.
        const auto pages = expected_flight(data.path, compared_frames, r0, c.holds);
        const Match match = match_flight(run.records, pages);
        ASSERT_TRUE(match.first);
        // The keys act only after frame 0, so it must appear at the same refresh as in the run
        // without keys.
        EXPECT_EQ(run.records[*match.first].refresh, first.refresh);
        EXPECT_EQ(match.frames, c.expected_frames);
        // The Esc case is left out because its expected pages are the same as the plain ones.
        if (c.expected_frames == compared_frames) {
            EXPECT_NE(pages, plain_pages) << "the keys must change the flight";
        }
    }
}

// Files that change the flight: a short path that ends early (the camera then settles 50 units
// above the ground), and missing files, which leave a level map and a path of zero records.
TEST(LandscapeFlightRun, ShortPathAndMissingFiles)
{
    ASSERT_TRUE(data_set_available()) << "the generated data set is missing";
    struct Case {
        // Edits a fresh copy of the data set, so no case sees another's changes.
        std::function<void(const fs::path&)> change;
        const char* note;
    };
    const Case cases[] = {
        {[](const fs::path& folder) {
             std::vector<PathRecord> records;
             for (int k = 0; k < 5; ++k) {
                 const auto f = static_cast<float>(k);
                 records.push_back(
                     {(40 + 3 * f) * unit, (70 + 2 * f) * unit, -(400 + 10 * f) * unit, 0.2f * f});
             }
             write_bytes(folder / "path.vxl", path_file(5, records));
         },
         "five records: two segments of 25 steps, then terrain following"},
        {[](const fs::path& folder) { fs::remove(folder / "path.vxl"); }, "no path.vxl"},
        {[](const fs::path& folder) {
             std::string map = read_text(folder / "mappi.raw");
             // 30000 bytes fill rows 0 to 116 and the first 48 cells of row 117.
             map.resize(30000);
             write_text(folder / "mappi.raw", map);
         },
         "a short mappi.raw: the rest of the map is 0"},
        {[](const fs::path& folder) { fs::remove(folder / "mappi.raw"); }, "no mappi.raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        TempDir data;
        make_quick_data_set(data.path);
        c.change(data.path);
        const FlightRun run = run_flight(data.path, {});
        EXPECT_EQ(run.status, 0);
        // The replay reads the same edited folder, so it follows the change too. A first record of
        // 0 will do, as no keys are held.
        const Match found = match_flight(run.records, expected_flight(data.path, 1, 0, {}));
        ASSERT_TRUE(found.first);
        const auto pages =
            expected_flight(data.path, compared_frames,
                            static_cast<std::int32_t>(run.records[*found.first].refresh), {});
        // 150 frames go well past the 50 steps of the five-record path and the 25 of the empty
        // one, so the terrain following afterwards is compared as well.
        EXPECT_EQ(match_flight(run.records, pages).frames, compared_frames);
    }
}

} // namespace
