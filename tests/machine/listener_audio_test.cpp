// tests/machine/listener_audio_test.cpp: the listener's keys step the separation within 0 to 200
// per cent and the interpolation round its choices, and say so; no other key is theirs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "machine/listener_audio.h"

// Each step starts from what the one before it left, so the table's order matters: the separation
// goes 25, 0, stays at 0, then 25, and the interpolation key goes round from 4 to end on 1.
TEST(ListenerAudio, TheFunctionKeysStepTheSettingsAndSaySo)
{
    struct Step {
        std::uint8_t code;
        const char* note;
    };
    listener_audio_reset(50, 4);
    const std::vector<Step> steps = {
        {0x3F, "stereo separation 25 %"},
        {0x3F, "stereo separation 0 %"},
        {0x3F, "stereo separation 0 %"},
        {0x40, "stereo separation 25 %"},
        {0x41, "interpolation: windowed sinc, 8 taps"},
        {0x41, "interpolation: the player's default"},
        {0x41, "interpolation: none"},
    };
    for (const auto& step : steps) {
        std::string note;
        EXPECT_TRUE(listener_key(step.code, false, true, note));
        EXPECT_EQ(note, step.note);
    }
    EXPECT_EQ(listener_stereo_separation(), 25);
    EXPECT_EQ(listener_interpolation(), 1);

    // A step of 25 from 190 would give 215, so this start shows the upper limit cutting a step
    // short.
    listener_audio_reset(190, 0);
    std::string note;
    EXPECT_TRUE(listener_key(0x40, false, true, note));
    EXPECT_EQ(note, "stereo separation 200 %") << "clamped at the top";
    // Emptied so that the check below sees only what the release itself writes.
    note.clear();
    EXPECT_TRUE(listener_key(0x40, false, false, note)) << "the release is the listener's too";
    EXPECT_EQ(note, "");
    EXPECT_EQ(listener_stereo_separation(), 200);
    // 0x3E and 0x42 lie on either side of the three codes in use, and 0x40 is refused once it
    // comes as an extended key.
    for (const auto& [code, extended] :
         {std::pair<std::uint8_t, bool>{0x3E, false}, {0x42, false}, {0x40, true}, {0x01, false}}) {
        EXPECT_FALSE(listener_key(code, extended, true, note)) << int{code};
    }
    EXPECT_EQ(listener_stereo_separation(), 200);
}
