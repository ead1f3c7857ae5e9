// tests/content/music_test.cpp: checks the composed ppp.s3m through two independent readers,
// libopenmpt and the xmp player: the order list and timing the demo's parts wait on, the cue rows,
// the turns at each part's end (from the part sequence), the level at the demo's gain, and what a
// listener hears: the lead's vibrato and steadiness, the hats' top end, the sections' shape.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>
#include <unistd.h>

#include "content/music.h"
#include "parts/part_sequence.h"
#include "tests/content/music_measures.h"

namespace {

constexpr int outro_order = 21;
constexpr int rate_hz = 44100;

const std::vector<std::uint8_t>& music()
{
    static const std::vector<std::uint8_t> bytes = compose_music();
    return bytes;
}

int pattern_of(const openmpt::module& module, int order)
{
    return module.get_order_pattern(order);
}

bool row_has_note(const openmpt::module& module, int order, int row)
{
    for (int channel = 0; channel < module.get_num_channels(); ++channel) {
        const int note = module.get_pattern_row_channel_command(
            pattern_of(module, order), row, channel, openmpt::module::command_note);
        if (note >= 1 && note <= 120) {
            return true;
        }
    }
    return false;
}

std::string effect_letter(const openmpt::module& module, int order, int row, int channel)
{
    return module.format_pattern_row_channel_command(pattern_of(module, order), row, channel,
                                                     openmpt::module::command_effect);
}

// One pass through the whole song at the demo's settings (gain 0 mB, default stereo separation and
// interpolation), shared by every test that listens to the mix.
const music_measures::Render& song()
{
    static const music_measures::Render result = music_measures::render(music());
    return result;
}

// The peak, when order 21 begins, and the quietest half second before it.
struct Rendering {
    float peak = 0.0f;
    double outro_start_s = -1.0;
    double quietest_db = 0.0;
    double length_s = 0.0;
};

const Rendering& rendering()
{
    static const Rendering result = [] {
        Rendering r;
        const music_measures::Render& mix = song();
        const long outro_frame = mix.order_start_frames[outro_order];
        r.outro_start_s = outro_frame < 0 ? -1.0 : double(outro_frame) / rate_hz;
        r.length_s = double(mix.frames()) / rate_hz;
        for (const float x : mix.stereo) {
            r.peak = std::max(r.peak, std::fabs(x));
        }
        constexpr long window_frames = rate_hz / 2;
        double quietest = 1e9;
        for (long start = 0; start + window_frames <= mix.frames(); start += window_frames) {
            double energy = 0.0;
            for (long i = 2 * start; i < 2 * (start + window_frames); ++i) {
                const double x = mix.stereo[std::size_t(i)];
                energy += x * x;
            }
            if (outro_frame < 0 || start + window_frames <= outro_frame) {
                quietest = std::min(quietest, energy / (2.0 * window_frames));
            }
        }
        r.quietest_db = 10.0 * std::log10(quietest + 1e-30);
        return r;
    }();
    return result;
}

TEST(Music, LoadsInLibopenmptWithTheDemosOrders)
{
    const openmpt::module module(music());
    EXPECT_EQ(module.get_metadata("type"), "s3m");
    EXPECT_GE(module.get_num_orders(), 24);
    EXPECT_LE(module.get_num_channels(), 16);
    EXPECT_EQ(module.get_current_speed(), 6);
    EXPECT_EQ(module.get_current_tempo(), 112);
    // The instruments the music is made of, at least.
    EXPECT_GE(module.get_num_samples(), 7);
}

TEST(Music, SameBytesEveryTime)
{
    EXPECT_EQ(compose_music(), music());
}

TEST(Music, OrdersBeforeTheOutroAreFullPatternsWithoutJumps)
{
    const openmpt::module module(music());
    for (int order = 0; order < outro_order; ++order) {
        SCOPED_TRACE(order);
        EXPECT_EQ(module.get_pattern_num_rows(pattern_of(module, order)), 64);
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < module.get_num_channels(); ++channel) {
                const std::string letter = effect_letter(module, order, row, channel);
                EXPECT_NE(letter, "B") << "row " << row << " channel " << channel;
                EXPECT_NE(letter, "C") << "row " << row << " channel " << channel;
                EXPECT_NE(letter, "A") << "row " << row << " channel " << channel;
                EXPECT_NE(letter, "T") << "row " << row << " channel " << channel;
            }
        }
    }
}

TEST(Music, OrdersBeforeTheOutroLastThreeMinutesByTheirRows)
{
    const openmpt::module module(music());
    // A row lasts `speed` ticks of 2.5 / tempo seconds.
    const double row_s = module.get_current_speed() * 2.5 / module.get_current_tempo();
    const double seconds = outro_order * 64 * row_s;
    EXPECT_GE(seconds, 150.0);
    EXPECT_LE(seconds, 210.0);
    EXPECT_NEAR(seconds, 180.0, 0.01);
}

TEST(Music, OutroBeginsAfterThreeMinutesWhenPlayed)
{
    // libopenmpt's ticks are whole frames: floor(44100 x 2.5 / 112) = 984, so 21 x 64 x 6 ticks.
    const double expected_s = outro_order * 64 * 6 * 984.0 / rate_hz;
    EXPECT_NEAR(rendering().outro_start_s, expected_s, 0.02);
    EXPECT_GT(rendering().length_s, expected_s); // the outro plays before the loop is detected
}

TEST(Music, OutroLoopsWithAPositionJumpIntoItself)
{
    const openmpt::module module(music());
    const int last = module.get_num_orders() - 1;
    int jumps = 0;
    for (int row = 0; row < module.get_pattern_num_rows(pattern_of(module, last)); ++row) {
        for (int channel = 0; channel < module.get_num_channels(); ++channel) {
            if (effect_letter(module, last, row, channel) == "B") {
                const int target = module.get_pattern_row_channel_command(
                    pattern_of(module, last), row, channel, openmpt::module::command_parameter);
                EXPECT_GE(target, outro_order);
                EXPECT_LT(target, module.get_num_orders());
                ++jumps;
            }
        }
    }
    EXPECT_EQ(jumps, 1);
}

TEST(Music, PeakStaysBelowClippingAtTheDemosGain)
{
    EXPECT_LT(rendering().peak, 0.95f);
    EXPECT_GT(rendering().peak, 0.3f); // and it is not near silent either
}

TEST(Music, NoSilentStretchBeforeTheOutro)
{
    EXPECT_GT(rendering().quietest_db, -40.0); // every half second has something playing
}

// The lead alone (every other channel muted) through the landscape and the credits, where it
// holds its long notes.
constexpr int lead_channel = 5;
constexpr int lead_first_order = 10;
constexpr int lead_last_order = 20;

TEST(Music, SoundsAsAListenerExpects)
{
    using namespace music_measures;
    const Render lead = render(music(), lead_channel, lead_first_order, lead_last_order);
    const std::vector<HeldNote> notes =
        held_notes(music(), lead_channel, lead_first_order, lead_last_order, 6);
    ASSERT_GE(notes.size(), 10u);
    double widest_cents = 0.0, narrowest_cents = 1e9, level_swing = 0.0;
    for (const HeldNote& note : notes) {
        // The vibrato sets in on a held note's fourth row; the level is steady from its third.
        const double cents = pitch_swing_cents(lead, note, 3, note.rows);
        widest_cents = std::max(widest_cents, cents);
        narrowest_cents = std::min(narrowest_cents, cents);
        level_swing = std::max(level_swing,
                               level_swing_db(note_frames(lead, note, 2, note.rows), rate_hz / 50));
    }
    const std::vector<double> powers = step_powers(song());
    auto section_lufs = [&](int first_order, int end_order) {
        const auto step = [&](int order) {
            const std::vector<long>& starts = song().order_start_frames;
            const long frame =
                order < int(starts.size()) ? starts[std::size_t(order)] : song().frames();
            return std::size_t(frame / (rate_hz / 10));
        };
        return integrated_lufs(powers, step(first_order), step(end_order));
    };
    const double water = section_lufs(4, 6);
    const double tunnel = section_lufs(6, 10);
    const double landscape = section_lufs(10, 17);
    const double loudest_elsewhere =
        std::max({section_lufs(0, 4), water, tunnel, section_lufs(17, 21), section_lufs(21, 24)});

    struct Case {
        const char* measure;
        double value, lowest, highest;
    };
    const Case cases[] = {
        // About 20 cents either way; a tick-stepped swing of two semitones was a siren.
        {"widest lead vibrato, cents peak to peak", widest_cents, 0.0, 60.0},
        {"narrowest lead vibrato, cents peak to peak", narrowest_cents, 10.0, 60.0},
        // Detuned voices beating in step made every held note pulse by 9 dB.
        {"level swing of a held lead note, dB", level_swing, 0.0, 3.0},
        // White noise in the hats put 0.4 per cent of the energy up there.
        {"energy above 16 kHz, dB of the whole", energy_above_db(power_spectrum(song()), 16000.0),
         -200.0, -40.0},
        {"tunnel louder than the water, LU", tunnel - water, 1.0, 20.0},
        {"landscape louder than any other section, LU", landscape - loudest_elsewhere, 0.5, 20.0},
        {"loudness range, LU", loudness_range_lu(powers), 5.0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measure);
        EXPECT_GE(c.value, c.lowest);
        EXPECT_LE(c.value, c.highest);
    }
}

TEST(Music, CueRowsCarryNotes)
{
    const openmpt::module module(music());
    struct Cue {
        int order, row;
        const char* note;
    };
    std::vector<Cue> cues{{0, 21, "intro page 2"}, {0, 42, "intro page 3"}, {0, 60, "intro end"}};
    for (int order = 4; order <= 5; ++order) {
        for (int row = 0; row < 64; row += 8) {
            cues.push_back({order, row, "water drop"});
        }
    }
    for (int order = 17; order <= 20; ++order) {
        for (int row = 0; row < 64; row += 16) {
            cues.push_back({order, row, "credit"});
        }
    }
    for (const Cue& cue : cues) {
        SCOPED_TRACE(std::string(cue.note) + " order " + std::to_string(cue.order) + " row " +
                     std::to_string(cue.row));
        EXPECT_TRUE(row_has_note(module, cue.order, cue.row));
    }
}

int sample_number(const openmpt::module& module, const std::string& name)
{
    const std::vector<std::string> names = module.get_sample_names();
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names[index] == name) {
            return static_cast<int>(index) + 1;
        }
    }
    return -1;
}

// Every part's end, as the part sequence gives it, is where the music turns: a reversed cymbal
// swells into it over 8 rows (as into the intro's first two page turns), except at tunnel-2's
// end, where the lead comes in with the riff of the near tunnel instead.
TEST(Music, TurnsWhereEachPartEnds)
{
    const openmpt::module module(music());
    const int reverse_cymbal = sample_number(module, "reverse cymbal");
    const int lead = sample_number(module, "lead");
    ASSERT_GT(reverse_cymbal, 0);
    ASSERT_GT(lead, 0);
    const auto song_row = [](std::uint32_t order, std::uint32_t row) {
        return static_cast<int>(order * 64 + row);
    };
    std::set<int> swell_ends; // song rows, order x 64 + row
    int first_lead_row = -1;
    for (int order = 0; order < module.get_num_orders(); ++order) {
        const int pattern = pattern_of(module, order);
        for (int row = 0; row < module.get_pattern_num_rows(pattern); ++row) {
            for (int channel = 0; channel < module.get_num_channels(); ++channel) {
                const int instrument = module.get_pattern_row_channel_command(
                    pattern, row, channel, openmpt::module::command_instrument);
                if (instrument == reverse_cymbal) {
                    swell_ends.insert(order * 64 + row + 8);
                }
                if (instrument == lead && first_lead_row < 0) {
                    first_lead_row = order * 64 + row;
                }
            }
        }
    }
    std::set<int> expected{21, 42}; // the intro's page turns before its end
    for (const PartRow& part : part_sequence) {
        if (std::string_view(part.name) != "tunnel-2") {
            expected.insert(song_row(part.end.position, part.end.row));
        }
    }
    EXPECT_EQ(swell_ends, expected);
    const SongPoint far_tunnel_end = part_named("tunnel-2").end;
    EXPECT_EQ(first_lead_row, song_row(far_tunnel_end.position, far_tunnel_end.row));
}

// xmp is a second, independent S3M reader; its summary names the order count as "Module length".
TEST(Music, LoadsInXmp)
{
    const char* xmp = "/usr/bin/xmp";
    if (!std::filesystem::exists(xmp)) {
        GTEST_SKIP() << "xmp is not installed";
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("textdemo-music-test-" + std::to_string(getpid()) + ".s3m");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(music().data()), std::streamsize(music().size()));
    }
    const std::string command = std::string(xmp) + " --load-only '" + path.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> line{};
        while (fgets(line.data(), int(line.size()), pipe) != nullptr) {
            output += line.data();
        }
        EXPECT_EQ(pclose(pipe), 0) << output;
    }
    std::filesystem::remove(path);
    const openmpt::module module(music());
    EXPECT_NE(output.find("Scream Tracker 3"), std::string::npos) << output;
    EXPECT_NE(
        output.find("Module length: " + std::to_string(module.get_num_orders()) + " patterns"),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("Patterns     : " + std::to_string(module.get_num_patterns())),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Samples      : " + std::to_string(module.get_num_samples())),
              std::string::npos)
        << output;
}

} // namespace
