// tests/machine/viewer_test.cpp: the viewer's controls: seeks that land on the uninterrupted run's
// pages, the chapters, --start-at and --stop-at in the capture, --loop, and the pause and the step
// on the real clock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/chapters.h"
#include "machine/audio_output.h"
#include "machine/machine_control.h"
#include "machine/viewer.h"
#include "main/machine_services.h"
#include "parts/part_sequence.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

#define REQUIRE_DATA_SET()                                                                         \
    if (!data_set_available()) {                                                                   \
        GTEST_SKIP() << "the generated data set is not built";                                     \
    }

// A headless virtual run with `keys` as its script, to `stop_at`; its page dump.
std::vector<PageRecord> dumped_run(const TempDir& temp, const std::string& tag,
                                   const std::string& keys, const std::string& stop_at)
{
    const fs::path script = temp.path / (tag + ".keys");
    const fs::path dump = temp.path / (tag + ".pages");
    write_text(script, keys);
    std::vector<std::string> arguments = headless_arguments(TEXTDEMO_DATA_DIR);
    arguments.insert(arguments.end(), {"--keys", script.string(), "--dump-pages", dump.string(),
                                       "--stop-at", stop_at});
    const RunResult run = run_textdemo(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return read_dump(dump);
}

bool same_record(const PageRecord& left, const PageRecord& right)
{
    return left.refresh == right.refresh && left.rows == right.rows &&
           left.font_block == right.font_block && left.blink == right.blink &&
           left.registers == right.registers && left.page == right.page;
}

// The refreshes a dump goes on from where its numbers do not follow the one before.
std::vector<std::uint32_t> landings(const std::vector<PageRecord>& records)
{
    std::vector<std::uint32_t> found;
    for (std::size_t index = 1; index < records.size(); ++index) {
        if (records[index].refresh != records[index - 1].refresh + 1) {
            found.push_back(records[index].refresh);
        }
    }
    return found;
}

struct SeekCase {
    const char* note;
    const char* keys;    // the demo's keys, the same in both runs
    const char* actions; // the viewer's, in the seeking run only
    std::vector<std::uint32_t> expected_landings;
    const char* stop_at;
};

} // namespace

// Every refresh shown after (and before) each seek is the uninterrupted run's with the same keys:
// a seek back restarts the demo and replays the keys logged before its target, a seek forward
// runs on; the keys after the target come again from the script.
TEST(Viewer, SeeksLandOnThePagesOfTheUninterruptedRun)
{
    REQUIRE_DATA_SET();
    // Chapters of a run no key cuts short: water 2404, tunnel-2 3605, tunnel-0 4205,
    // landscape 6007. An Esc in the intro moves every part after it earlier.
    const std::vector<SeekCase> cases = {
        {"back inside a part, an Esc before the target",
         "100 down esc\n101 up esc\n",
         "3000 view seek 2000\n",
         {2000},
         "4000"},
        {"forward across parts, then back to the beginning",
         "",
         "500 view seek 3000\n"
         "3100 view beginning\n",
         {3000, 1},
         "3300"},
        {"space held across the target, keypad keys after it",
         "2600 down space\n2630 up space\n6300 down kp_plus\n6400 up kp_plus\n"
         "6410 down kp_minus\n6420 up kp_minus\n",
         "6500 view seek 2610\n",
         {2610},
         "6600"},
        // Within a second of a part's start, "previous" goes to the part before it.
        {"the parts as chapters, and 5 seconds back",
         "",
         "3000 view next\n3650 view previous\n3700 view back\n",
         {3605, 2404, 3700 - 352},
         "3800"},
    };
    for (const SeekCase& test : cases) {
        SCOPED_TRACE(test.note);
        const TempDir temp;
        const std::string keys = test.keys;
        const std::vector<PageRecord> whole = dumped_run(temp, "whole", keys, test.stop_at);
        const std::vector<PageRecord> seeking =
            dumped_run(temp, "seeking", keys + test.actions, test.stop_at);
        ASSERT_FALSE(whole.empty());
        std::map<std::uint32_t, const PageRecord*> by_refresh;
        for (const PageRecord& record : whole) {
            by_refresh[record.refresh] = &record;
        }
        std::size_t different = 0;
        for (const PageRecord& record : seeking) {
            const auto found = by_refresh.find(record.refresh);
            ASSERT_NE(found, by_refresh.end()) << "refresh " << record.refresh;
            different += same_record(*found->second, record) ? 0 : 1;
        }
        EXPECT_EQ(different, 0u);
        EXPECT_EQ(landings(seeking), test.expected_landings);
        EXPECT_EQ(seeking.back().refresh, whole.back().refresh);
    }
}

// On the real clock a seek back holds the refresh thread and the output, restarts the demo and
// replays it on the virtual clock: the refresh it lands on is the virtual run's, page for page,
// with its own number, and the run goes on from there to --stop-at.
TEST(Viewer, ASeekOnTheRealClockLandsOnTheVirtualRunsPage)
{
    REQUIRE_DATA_SET();
    const TempDir temp;
    const std::vector<PageRecord> whole = dumped_run(temp, "whole", "", "120");
    const fs::path script = temp.path / "real.keys";
    const fs::path dump = temp.path / "real.pages";
    write_text(script, "100 view seek 50\n");
    const RunResult run = run_textdemo({"--data", TEXTDEMO_DATA_DIR, "--video", "none", "--audio",
                                        "none", "--no-setup", "--keys", script.string(),
                                        "--dump-pages", dump.string(), "--stop-at", "120"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<PageRecord> real = read_dump(dump);
    ASSERT_EQ(landings(real), std::vector<std::uint32_t>{50});
    std::size_t landing = 1;
    while (real[landing].refresh == real[landing - 1].refresh + 1) {
        ++landing;
    }
    EXPECT_TRUE(same_record(real[landing], whole[49]));
    EXPECT_EQ(real.back().refresh, 119u);
}

namespace {

// A headless run on the real clock to `stop_at`, with the extra options; its dump and trace.
struct RealRun {
    std::vector<PageRecord> pages;
    std::vector<TraceLine> lines;
};
RealRun real_clock_run(const TempDir& temp, std::vector<std::string> extra, const char* stop_at)
{
    const fs::path dump = temp.path / "real.pages";
    const fs::path trace = temp.path / "real.trace";
    std::vector<std::string> arguments = {"--data", TEXTDEMO_DATA_DIR, "--video", "none", "--audio",
                                          "none",   "--no-setup"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"--dump-pages", dump.string(), "--trace", trace.string(),
                                       "--stop-at", stop_at});
    const RunResult run = run_textdemo(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return {read_dump(dump), read_trace(trace)};
}

std::vector<std::uint32_t> numbers_of(const std::vector<PageRecord>& pages)
{
    std::vector<std::uint32_t> numbers;
    for (const PageRecord& record : pages) {
        numbers.push_back(record.refresh);
    }
    return numbers;
}

std::vector<std::uint32_t> numbers_of(const std::vector<TraceLine>& lines)
{
    std::vector<std::uint32_t> numbers;
    for (const TraceLine& line : lines) {
        numbers.push_back(line.refresh);
    }
    return numbers;
}

std::vector<std::uint32_t> count_from(std::uint32_t first, std::uint32_t last)
{
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t number = first; number <= last; ++number) {
        numbers.push_back(number);
    }
    return numbers;
}

} // namespace

// The real clock numbers its refreshes as the demo's frame clock counts them, as the virtual
// clock does, from the first: the loading's refreshes before the demo's first tick are none of
// the dump's, and line n of the trace is the demo's tick n.
TEST(Viewer, TheRealClockNumbersTheRefreshesAsTheVirtualClock)
{
    REQUIRE_DATA_SET();
    const TempDir temp;
    const std::vector<PageRecord> whole = dumped_run(temp, "whole", "", "120");
    const RealRun real = real_clock_run(temp, {}, "120");
    EXPECT_EQ(numbers_of(whole), count_from(1, 119));
    EXPECT_EQ(numbers_of(real.pages), numbers_of(whole));
    EXPECT_EQ(numbers_of(real.lines), numbers_of(whole));
}

// A live --start-at shows nothing before its landing (neither the loading nor the demo's first
// frames): its first picture, record and trace line are the target's, the virtual run's page.
TEST(Viewer, ALiveStartShowsNothingBeforeItLands)
{
    REQUIRE_DATA_SET();
    const TempDir temp;
    const std::vector<PageRecord> whole = dumped_run(temp, "whole", "", "80");
    const RealRun real = real_clock_run(temp, {"--start-at", "50"}, "80");
    EXPECT_EQ(numbers_of(real.pages), count_from(50, 79));
    EXPECT_EQ(numbers_of(real.lines), count_from(50, 79));
    ASSERT_FALSE(real.pages.empty());
    EXPECT_TRUE(same_record(real.pages.front(), whole[49]));
}

// After a seek back on the real clock the music plays on from the landing, as the output renders
// it in real time: each position the trace shows after the landing is one the virtual run shows
// within half a second of that refresh. (A player rendered ahead during the replay would be
// seconds further on.)
TEST(Viewer, AfterASeekOnTheRealClockTheMusicPlaysOnFromTheLanding)
{
    REQUIRE_DATA_SET();
    const TempDir temp;
    const auto traced_run = [&](std::vector<std::string> arguments, const std::string& tag) {
        const fs::path trace = temp.path / (tag + ".trace");
        arguments.insert(arguments.end(), {"--trace", trace.string(), "--stop-at", "400"});
        const RunResult run = run_textdemo(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return read_trace(trace);
    };
    const fs::path script = temp.path / "real.keys";
    write_text(script, "100 view seek 50\n");
    const std::vector<TraceLine> virtual_lines =
        traced_run(headless_arguments(TEXTDEMO_DATA_DIR), "virtual");
    const std::vector<TraceLine> real_lines =
        traced_run({"--data", TEXTDEMO_DATA_DIR, "--video", "none", "--audio", "none", "--no-setup",
                    "--keys", script.string()},
                   "real");
    std::size_t landing = 1;
    while (landing < real_lines.size() &&
           real_lines[landing].refresh > real_lines[landing - 1].refresh) {
        ++landing;
    }
    ASSERT_LT(landing + 100, real_lines.size()) << "the trace goes on after the seek";
    constexpr std::uint32_t reach = 35; // refreshes either way
    for (std::size_t index = landing; index < real_lines.size(); ++index) {
        const TraceLine& line = real_lines[index];
        SCOPED_TRACE(line.refresh);
        const bool found =
            std::any_of(virtual_lines.begin(), virtual_lines.end(), [&](const TraceLine& other) {
                return other.refresh + reach >= line.refresh &&
                       other.refresh <= line.refresh + reach && other.order == line.order &&
                       other.row == line.row;
            });
        ASSERT_TRUE(found) << "order " << line.order << " row " << line.row;
    }
}

// Each chapter starts at the refresh after the music reaches its part's start (the part before it
// ends there), the picture changes at it, tunnel-1 (which draws nothing in such a run) is no
// chapter, and the whole run is as long as a virtual run to its final key wait.
TEST(Viewer, ChaptersStartWhereTheVirtualRunEntersEachPart)
{
    REQUIRE_DATA_SET();
    hand_chapters_to_viewer();
    const TempDir temp;
    const fs::path dump = temp.path / "run.pages";
    const fs::path trace = temp.path / "run.trace";
    std::vector<std::string> arguments = headless_arguments(TEXTDEMO_DATA_DIR);
    arguments.insert(arguments.end(), {"--dump-pages", dump.string(), "--trace", trace.string()});
    ASSERT_EQ(run_textdemo(arguments).status, 0);
    const std::vector<PageRecord> pages = read_dump(dump);
    const std::vector<TraceLine> lines = read_trace(trace);
    ASSERT_GT(pages.size(), 10000u);

    const auto chapters = viewer_chapters();
    std::vector<std::string> names;
    for (const ViewerChapter& chapter : chapters) {
        names.push_back(chapter.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"intro", "wobble", "water", "tunnel-2", "tunnel-0",
                                               "landscape", "fire"}));
    EXPECT_EQ(viewer_status().total, pages.back().refresh);
    for (const ViewerChapter& chapter : chapters) {
        SCOPED_TRACE(chapter.name);
        std::size_t index = 0;
        while (part_sequence[index].name != chapter.name) {
            ++index;
        }
        if (index == 0) {
            EXPECT_EQ(chapter.first_refresh, 1u);
            continue;
        }
        const SongPoint start = part_start(index);
        std::uint32_t reached = 0;
        for (const TraceLine& line : lines) {
            if (song_reached(start, line.order, line.row)) {
                reached = line.refresh;
                break;
            }
        }
        EXPECT_GE(chapter.first_refresh, reached);
        EXPECT_LE(chapter.first_refresh, reached + 1);
        const PageRecord& first = pages[chapter.first_refresh - 1];
        const PageRecord& before = pages[chapter.first_refresh - 2];
        EXPECT_TRUE(first.page != before.page || first.registers != before.registers);
    }
}

// --start-at landscape --stop-at fire in small: the capture holds exactly the refreshes from the
// start to the one before the stop, each picture the file of the same refresh of a whole run, and
// the sound the whole run's from the start's first frame on.
TEST(Viewer, ACaptureFromStartToStopHoldsTheWholeRunsRefreshes)
{
    REQUIRE_DATA_SET();
    const TempDir temp;
    const auto capture = [&](const std::string& file, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--data",   TEXTDEMO_DATA_DIR,
                                              "--record", (temp.path / file).string(),
                                              "--size",   "40x25"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const RunResult run = run_textdemo(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
    };
    capture("whole/", {"--stop-at", "620"});
    capture("part/", {"--start-at", "wobble", "--stop-at", "620"});
    capture("whole.wav", {"--stop-at", "620"});
    capture("part.wav", {"--start-at", "wobble", "--stop-at", "620"});
    hand_chapters_to_viewer();
    const std::uint32_t start = viewer_chapters()[1].first_refresh;
    ASSERT_EQ(start, 563u);
    const auto picture = [&](const char* folder, std::uint32_t number) {
        char name[16];
        std::snprintf(name, sizeof name, "%06u.png", number);
        return temp.path / folder / name;
    };
    for (std::uint32_t frame = 1; frame <= 620 - start; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(fs::exists(picture("part", frame)));
        EXPECT_EQ(read_text(picture("part", frame)),
                  read_text(picture("whole", start - 1 + frame)));
    }
    EXPECT_FALSE(fs::exists(picture("part", 620 - start + 1)));
    EXPECT_FALSE(fs::exists(picture("whole", 620)));
    // Headers of the same format; the part's samples (16-bit stereo) are the whole's tail.
    const std::string whole = read_text(temp.path / "whole.wav");
    const std::string part = read_text(temp.path / "part.wav");
    const std::size_t whole_data = whole.find("data") + 8;
    const std::size_t part_data = part.find("data") + 8;
    ASSERT_EQ(whole_data, part_data);
    const std::uint64_t skipped = std::uint64_t{start - 1} * 44100 * 1000 / 70086 * 4;
    ASSERT_GT(whole.size(), whole_data + skipped);
    EXPECT_EQ(part.size() - part_data, whole.size() - whole_data - skipped);
    EXPECT_TRUE(part.compare(part_data, std::string::npos, whole, whole_data + skipped) == 0);
}

// Three loops on the virtual clock: each plays as the first, page for page, and gives back every
// descriptor it took. (Under the sanitizers' build the run's end also checks for leaks.)
TEST(Viewer, EachLoopPlaysAsTheFirstAndGivesBackWhatItTook)
{
    REQUIRE_DATA_SET();
    const TempDir temp;
    const fs::path dump = temp.path / "loops.pages";
    const fs::path errors = temp.path / "errors.txt";
    std::vector<std::string> arguments = headless_arguments(TEXTDEMO_DATA_DIR);
    arguments.insert(arguments.end(), {"--loop", "--dump-pages", dump.string()});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TEXTDEMO_RESTART_LOG", "1", 1);
        std::freopen(errors.c_str(), "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        exec_textdemo(arguments);
    }
    // Three whole loops are in the dump once the fourth has started: then the run is ended.
    const auto count_restarts = [&] {
        const std::string text = read_text(errors);
        std::size_t count = 0;
        for (std::size_t at = text.find("restarted"); at != std::string::npos;
             at = text.find("restarted", at + 1)) {
            ++count;
        }
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (count_restarts() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // The exit handlers run, then the signal ends the process as it would have.
    ASSERT_TRUE(WIFSIGNALED(status)) << read_text(errors);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    ASSERT_GE(count_restarts(), 4u); // so the third loop is whole

    const std::string log = read_text(errors);
    std::vector<std::string> descriptor_lines;
    for (std::size_t at = log.find("restarted"); at != std::string::npos;
         at = log.find("restarted", at + 1)) {
        descriptor_lines.push_back(log.substr(at, log.find('\n', at) - at));
    }
    for (const std::string& line : descriptor_lines) {
        EXPECT_EQ(line, descriptor_lines.front());
    }
    const std::vector<PageRecord> pages = read_dump(dump);
    std::vector<std::size_t> starts{0};
    for (std::size_t index = 1; index < pages.size(); ++index) {
        if (pages[index].refresh < pages[index - 1].refresh) {
            starts.push_back(index);
        }
    }
    ASSERT_GE(starts.size(), 3u);
    starts.push_back(pages.size()); // the end of the last loop the dump holds
    const std::size_t length = starts[1];
    for (std::size_t loop = 1; loop < 3; ++loop) {
        SCOPED_TRACE(loop);
        ASSERT_EQ(starts[loop + 1] - starts[loop], length);
        for (std::size_t index = 0; index < length; ++index) {
            ASSERT_TRUE(same_record(pages[starts[loop] + index], pages[index]))
                << "refresh " << pages[index].refresh;
        }
    }
}

namespace {

std::atomic<std::uint64_t> frames_pulled{0};
std::atomic<std::uint32_t> ticks_taken{0};

void count_frames(float* samples, std::size_t frames)
{
    std::memset(samples, 0, frames * 2 * sizeof(float));
    frames_pulled.fetch_add(frames);
}

void count_tick(std::uint32_t)
{
    ticks_taken.fetch_add(1);
}

void take_no_keys() {}

// In a child of its own (the machine's threads and exit handlers are the process's): the real
// clock with the silent output; a failure is a line on standard error and status 1.
int check_pause_and_step()
{
    const auto fail = [](const char* what, std::uint64_t value) {
        std::fprintf(stderr, "%s (%llu)\n", what, static_cast<unsigned long long>(value));
        return 1;
    };
    constexpr std::uint64_t frames_per_second = 44100;
    audio_settings().output = AudioOutput::none;
    machine_start({ClockMode::real, -1, false});
    std::uint32_t latency_frames = 0;
    audio_start(count_frames, latency_frames);
    clock_set_timer(count_tick, 70086, true);
    set_keyboard_vector(take_no_keys); // the viewer takes requests once the demo has the keyboard
    if (!wait_for([] { return ticks_taken.load() >= 10; })) {
        return fail("the refresh clock does not run", ticks_taken.load());
    }

    viewer_request(ViewerAction::toggle_pause);
    const std::uint32_t paused_ticks = ticks_taken.load();
    const std::uint64_t paused_frames = frames_pulled.load();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the pause itself
    const std::uint32_t held_ticks = ticks_taken.load();
    if (held_ticks != paused_ticks) {
        return fail("ticks went on while paused", held_ticks - paused_ticks);
    }
    if (frames_pulled.load() != paused_frames) {
        return fail("the music went on while paused", frames_pulled.load() - paused_frames);
    }
    if (!viewer_status().paused) {
        return fail("the status does not say paused", 0);
    }

    // Resumed, the music goes on from where it stopped, and the refreshes with it: not the two
    // seconds' worth of either that the pause held back.
    viewer_request(ViewerAction::toggle_pause);
    if (!wait_for([&] { return frames_pulled.load() >= paused_frames + frames_per_second / 4; })) {
        return fail("the music does not go on", frames_pulled.load() - paused_frames);
    }
    const std::uint32_t resumed_ticks = ticks_taken.load();
    if (resumed_ticks > held_ticks + 70) {
        return fail("the refreshes caught up the pause", resumed_ticks - held_ticks);
    }
    if (frames_pulled.load() > paused_frames + frames_per_second) {
        return fail("the music caught up the pause", frames_pulled.load() - paused_frames);
    }

    // Paused again, each step is one refresh.
    viewer_request(ViewerAction::toggle_pause); // returns once the clock has stopped
    const std::uint32_t before_steps = ticks_taken.load();
    for (std::uint32_t step = 1; step <= 3; ++step) {
        viewer_request(ViewerAction::step);
        if (!wait_for([&] { return ticks_taken.load() >= before_steps + step; })) {
            return fail("a step takes no refresh", step);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // and no refresh follows
    if (ticks_taken.load() != before_steps + 3) {
        return fail("three steps took another count", ticks_taken.load() - before_steps);
    }
    return 0;
}

} // namespace

TEST(Viewer, APauseHoldsTheRefreshesAndTheMusicAndAStepTakesOneRefresh)
{
    const TempDir temp;
    const fs::path errors = temp.path / "errors.txt";
    EXPECT_EQ(status_in_child([&] { return check_pause_and_step(); }, errors), 0)
        << read_text(errors);
}
