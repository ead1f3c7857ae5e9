// tests/content/s3m_writer_test.cpp: reads modules written by write_s3m back through libopenmpt, an
// independent reader, field by field.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include "content/s3m_writer.h"

namespace {

// Two orders over two patterns, every field distinctive, so a swapped or misplaced field shows.
S3mModule two_order_module()
{
    S3mModule module;
    module.title = "fixture tune";
    module.initial_speed = 5;
    module.initial_tempo = 141;
    module.global_volume = 61;
    module.master_volume = 37;
    module.channel_count = 3;
    module.orders = {1, 0};

    S3mSample square;
    square.name = "square wave";
    square.file_name = "SQUARE.SMP";
    for (int i = 0; i < 300; ++i) {
        square.data.push_back(std::uint8_t((i / 10) % 2 == 0 ? 160 : 96));
    }
    square.looped = true;
    square.loop_begin = 100;
    square.loop_end = 300;
    square.volume = 50;
    S3mSample click;
    click.name = "click";
    click.file_name = "CLICK.SMP";
    click.data = {128, 250, 6, 128, 128, 128, 128};
    click.volume = 33;
    click.c2_speed = 16726;
    module.samples = {square, click};

    module.patterns.resize(2);
    // Pattern 0: C-4 (middle C) of sample 1 at volume 40, with A07 (speed 7), on channel 1 of
    // row 5.
    module.patterns[0].rows[5].push_back({1, 0x40, 1, 40, 1, 7});
    module.patterns[0].rows[63].push_back({2, s3m_note_cut, 0, s3m_no_volume, 0, 0});
    // Pattern 1: A#5 of sample 2 on channel 2 of row 17, with a volume slide D12.
    module.patterns[1].rows[17].push_back({2, 0x5A, 2, s3m_no_volume, 4, 0x12});
    module.patterns[1].rows[17].push_back({0, s3m_no_note, 0, 12, 0, 0});
    return module;
}

openmpt::module load(const std::vector<std::uint8_t>& bytes)
{
    return openmpt::module(bytes);
}

TEST(S3mWriter, OrdersSpeedAndTempoReadBack)
{
    const openmpt::module module = load(write_s3m(two_order_module()));
    EXPECT_EQ(module.get_metadata("type"), "s3m");
    EXPECT_EQ(module.get_metadata("title"), "fixture tune");
    ASSERT_EQ(module.get_num_orders(), 2);
    EXPECT_EQ(module.get_order_pattern(0), 1);
    EXPECT_EQ(module.get_order_pattern(1), 0);
    EXPECT_EQ(module.get_num_patterns(), 2);
    EXPECT_EQ(module.get_num_channels(), 3);
    EXPECT_EQ(module.get_current_speed(), 5);
    EXPECT_EQ(module.get_current_tempo(), 141);
}

TEST(S3mWriter, IdentifiedAsScreamTracker320WithSoundBlaster)
{
    const openmpt::module module = load(write_s3m(two_order_module()));
    EXPECT_EQ(module.get_metadata("tracker"), "Scream Tracker 3.20 (SB)");
}

TEST(S3mWriter, SamplesReadBackByCountAndName)
{
    const openmpt::module module = load(write_s3m(two_order_module()));
    ASSERT_EQ(module.get_num_samples(), 2);
    const std::vector<std::string> names = module.get_sample_names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "square wave");
    EXPECT_EQ(names[1], "click");
}

TEST(S3mWriter, PatternEventsReadBack)
{
    const openmpt::module module = load(write_s3m(two_order_module()));
    // libopenmpt numbers notes from C-0 = 1 and shows ST3's octave o as o + 1 (middle C is C-5).
    struct Cell {
        int pattern, row, channel;
        int command;
        int expected;
        const char* note;
    };
    constexpr Cell cells[] = {
        {0, 5, 1, openmpt::module::command_note, 12 * 5 + 0 + 1, "C-4 is 61"},
        {0, 5, 1, openmpt::module::command_instrument, 1, "sample 1"},
        {0, 5, 1, openmpt::module::command_volume, 40, "volume column 40"},
        {0, 5, 1, openmpt::module::command_parameter, 7, "A07 info"},
        {0, 5, 0, openmpt::module::command_note, 0, "other channel empty"},
        {0, 63, 2, openmpt::module::command_note, 254, "note cut"},
        {1, 17, 2, openmpt::module::command_note, 12 * 6 + 10 + 1, "A#5 is 83"},
        {1, 17, 2, openmpt::module::command_instrument, 2, "sample 2"},
        {1, 17, 2, openmpt::module::command_parameter, 0x12, "D12 info"},
        {1, 17, 0, openmpt::module::command_volume, 12, "volume only"},
        {1, 16, 2, openmpt::module::command_note, 0, "row before empty"},
    };
    for (const Cell& cell : cells) {
        SCOPED_TRACE(cell.note);
        EXPECT_EQ(module.get_pattern_row_channel_command(cell.pattern, cell.row, cell.channel,
                                                         cell.command),
                  cell.expected);
    }
    EXPECT_EQ(module.format_pattern_row_channel_command(0, 5, 1, openmpt::module::command_effect),
              "A");
    EXPECT_EQ(module.format_pattern_row_channel_command(1, 17, 2, openmpt::module::command_effect),
              "D");
}

TEST(S3mWriter, SpeedCommandTakesEffectWhenPlayed)
{
    openmpt::module module = load(write_s3m(two_order_module()));
    module.set_position_order_row(1, 6); // pattern 0, just after the A07 on row 5
    std::vector<float> buffer(2 * 64);
    module.read_interleaved_stereo(44100, 64, buffer.data());
    // Seeking replays the earlier rows' global commands, as libopenmpt does.
    EXPECT_EQ(module.get_current_speed(), 7);
}

TEST(S3mWriter, LayoutIsParagraphAligned)
{
    const std::vector<std::uint8_t> bytes = write_s3m(two_order_module());
    ASSERT_GE(bytes.size(), 0x60u);
    EXPECT_EQ(bytes.size() % 16, 0u);
    EXPECT_EQ(bytes[0x1D], 16);
    EXPECT_EQ(bytes[0x34], 16);  // ultra-click
    EXPECT_EQ(bytes[0x35], 252); // default pan: a pan table follows
    EXPECT_EQ(bytes[0x33], 0x80 | 37);
    EXPECT_EQ(bytes[0x40], 0);             // channel 0 left 1
    EXPECT_EQ(bytes[0x41], 8);             // channel 1 right 1
    EXPECT_EQ(bytes[0x42], 1);             // channel 2 left 2
    EXPECT_EQ(bytes[0x43], 255);           // unused
    const std::size_t paras_at = 0x60 + 2; // after the two orders
    for (std::size_t i = 0; i < 4; ++i) {  // two sample paras then two pattern paras
        const auto para = std::size_t(bytes[paras_at + 2 * i] | (bytes[paras_at + 2 * i + 1] << 8));
        SCOPED_TRACE(i);
        ASSERT_LT(para * 16 + 4, bytes.size());
        if (i < 2) {
            EXPECT_EQ(bytes[para * 16], 1); // PCM sample header
            EXPECT_EQ(std::string(bytes.begin() + long(para * 16 + 0x4C),
                                  bytes.begin() + long(para * 16 + 0x50)),
                      "SCRS");
        }
    }
}

TEST(S3mWriter, ModuleWithSampleDataCutShortStillLoads)
{
    std::vector<std::uint8_t> bytes = write_s3m(two_order_module());
    bytes.resize(bytes.size() - 16 - 200); // into the square wave's data, before its end
    const openmpt::module module = load(bytes);
    EXPECT_EQ(module.get_num_orders(), 2);
    EXPECT_EQ(module.get_num_samples(), 2);
}

TEST(S3mWriter, RejectsEventsOutsideTheChannels)
{
    S3mModule module = two_order_module();
    module.patterns[1].rows[3].push_back({3, 0x40, 1, s3m_no_volume, 0, 0});
    EXPECT_THROW(write_s3m(module), std::invalid_argument);
    module = two_order_module();
    module.channel_count = 17;
    EXPECT_THROW(write_s3m(module), std::invalid_argument);
}

} // namespace
