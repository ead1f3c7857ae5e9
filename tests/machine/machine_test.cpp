// tests/machine/machine_test.cpp: the headless machine's contract: refresh n has rendered
// floor(n x 44100 x 1000 / 70086) frames, the trace shows the position after them, the dump holds
// one record per refresh, and two runs with the same inputs give the same bytes.

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include "content/s3m_writer.h"
#include "tests/test_support.h"

namespace {

std::vector<std::uint8_t> quick_module()
{
    return write_s3m(fixture_module(24, 1, 255));
}

} // namespace

TEST(VirtualClock, TraceFollowsTheFramesRenderedByEachRefresh)
{
    TempDir data;
    make_quick_data_set(data.path);
    const auto module_bytes = quick_module();
    auto arguments = headless_arguments(data.path);
    arguments.insert(arguments.end(), {"--trace", (data.path / "trace").string()});
    const auto result = run_textdemo(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto trace = read_trace(data.path / "trace");
    ASSERT_GE(trace.size(), 300u);

    // An independent player, rendering the same number of frames by refresh n.
    openmpt::module player(module_bytes);
    player.set_repeat_count(-1);
    std::vector<float> scratch(2 * 4096);
    std::uint64_t rendered = 0;
    for (const auto& line : trace) {
        const std::uint64_t target = std::uint64_t{line.refresh} * 44100 * 1000 / 70086;
        while (rendered < target) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(target - rendered, 256));
            rendered += player.read_interleaved_stereo(44100, count, scratch.data());
        }
        SCOPED_TRACE(line.refresh);
        ASSERT_EQ(line.order, static_cast<std::uint32_t>(player.get_current_order()));
        ASSERT_EQ(line.row, static_cast<std::uint32_t>(player.get_current_row()));
    }
    for (std::size_t index = 0; index < trace.size(); ++index) {
        ASSERT_EQ(trace[index].refresh, index + 1);
    }
}

TEST(VirtualClock, DumpHasOneRecordPerRefreshAndRunsRepeatExactly)
{
    TempDir data;
    make_quick_data_set(data.path);
    const auto run = [&](const std::string& name) {
        auto arguments = headless_arguments(data.path);
        arguments.insert(arguments.end(),
                         {"--dump-pages",
                          (data.path / (name + ".dump")).string(), "--trace",
                          (data.path / (name + ".trace")).string()});
        return run_textdemo(arguments);
    };
    ASSERT_EQ(run("first").status, 0);
    ASSERT_EQ(run("second").status, 0);
    EXPECT_EQ(read_text(data.path / "first.dump"), read_text(data.path / "second.dump"));
    EXPECT_EQ(read_text(data.path / "first.trace"), read_text(data.path / "second.trace"));

    const auto records = read_dump(data.path / "first.dump");
    ASSERT_GE(records.size(), 300u);
    for (std::size_t index = 0; index < records.size(); ++index) {
        EXPECT_EQ(records[index].refresh, index + 1);
    }
    if (!records.empty()) {
        // The fire leaves the last picture in 50 rows with the default colour registers.
        const auto& last = records.back();
        EXPECT_EQ(last.rows, 50);
        EXPECT_EQ(last.registers[3 * 20], 42);
        EXPECT_EQ(last.registers[3 * 20 + 1], 21);
        EXPECT_EQ(last.registers[3 * 57 + 2], 63);
    }
}
