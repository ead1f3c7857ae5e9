// tests/machine/key_script_test.cpp: the key script's lines to scan-code bytes, and its errors.

#include <gtest/gtest.h>

#include "machine/key_script.h"

namespace {

// Scripts are checked in two stages: parse_key_script turns text into ScriptedByte events or an
// error, and the key_script functions then hand loaded events out by tick. The parsing tests
// compare bytes, order and error prefixes. The last test plays one script through, where each
// result depends on the calls before it, since the position is kept between calls.
struct ScriptCase {
    const char* note;
    const char* line;
    std::vector<std::uint8_t> bytes;
};

// A release is the press code with 0x80 added, so space 0x39 gives 0xB9. A 0xE0 prefix is sent
// unchanged and the bit goes on the byte after it.
const ScriptCase script_cases[] = {
    {"Esc press", "0 down esc", {0x01}},
    {"space release", "3 up space", {0xB9}},
    {"keypad keys", "1 down kp_plus", {0x4E}},
    {"keypad Delete has no prefix", "1 down kp_delete", {0x53}},
    {"the editing block's Delete has the prefix", "1 down delete", {0xE0, 0x53}},
    {"right Ctrl release", "1 up rctrl", {0xE0, 0x9D}},
    {"right Alt", "1 down ralt", {0xE0, 0x38}},
    {"letters use their scan codes", "1 down q", {0x10}},
    {"a raw byte is sent as given, even as up", "1 up 0xE1", {0xE1}},
};

} // namespace

TEST(KeyScript, LinesBecomeScanCodes)
{
    for (const auto& script_case : script_cases) {
        SCOPED_TRACE(script_case.note);
        std::vector<ScriptedByte> bytes;
        std::string error;
        ASSERT_TRUE(parse_key_script(script_case.line, bytes, error)) << error;
        std::vector<std::uint8_t> codes;
        for (const auto& byte : bytes) {
            codes.push_back(byte.byte);
        }
        EXPECT_EQ(codes, script_case.bytes);
    }
}

TEST(KeyScript, CommentsBlankLinesAndFileOrder)
{
    std::vector<ScriptedByte> bytes;
    std::string error;
    ASSERT_TRUE(parse_key_script("# start\n\n  \n20 down a\r\n10 up a\n", bytes, error)) << error;
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(bytes[0].tick, 20);
    EXPECT_EQ(bytes[1].tick, 10) << "events keep file order";
    EXPECT_EQ(bytes[0].console_key, 'a');
    EXPECT_EQ(bytes[1].console_key, -1) << "a release types nothing";
}

TEST(KeyScript, BadLinesNameTheLine)
{
    const char* bad_lines[] = {"x down esc",     "-1 down esc",      "1 press esc",
                               "1 down",         "1 down esc extra", "1 down f13",
                               "1 down 0xZZ",    "1 view rewind",    "1 view seek",
                               "1 view seek -5", "1 view pause now"};
    // A valid line comes first, so the number in the error has to be counted. Searching with rfind
    // from position 0 matches only at the start of the message.
    for (const char* bad : bad_lines) {
        SCOPED_TRACE(bad);
        std::vector<ScriptedByte> bytes;
        std::string error;
        EXPECT_FALSE(parse_key_script(std::string("0 down esc\n") + bad + "\n", bytes, error));
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    }
}

// "view" lines are the viewer's controls, taken once each in file order whatever the seeks do to
// the ticks; a restart's rewind brings back only the keys after its target.
TEST(KeyScript, ViewLinesAndTheRewindAfterARestart)
{
    std::vector<ScriptedByte> events;
    std::string error;
    ASSERT_TRUE(
        parse_key_script("5 down esc\n10 view seek 3\n20 view next\n30 up esc\n", events, error))
        << error;
    key_script_load(events);
    std::uint8_t byte = 0;
    ScriptedByte view{};
    EXPECT_FALSE(key_script_next_view_due(9, view));
    ASSERT_TRUE(key_script_next_view_due(10, view));
    EXPECT_EQ(view.viewer_action, viewer_seek);
    EXPECT_EQ(view.seek_refresh, 3u);
    // The Esc of tick 5 is still waiting at 10, so a key is due from its tick onwards, and taking
    // the later view line did not skip it.
    ASSERT_TRUE(key_script_next_due(10, byte));
    EXPECT_EQ(byte, 0x01);
    key_script_rewind_after(3); // the seek's target: the Esc at 5 comes again
    EXPECT_FALSE(key_script_next_due(4, byte));
    ASSERT_TRUE(key_script_next_due(5, byte));
    EXPECT_EQ(byte, 0x01);
    EXPECT_FALSE(key_script_next_view_due(19, view)) << "the seek is not taken again";
    ASSERT_TRUE(key_script_next_view_due(20, view));
    EXPECT_EQ(view.viewer_action, 5); // ViewerAction::next_part
    // The press at 5 is not after 29, so it stays taken and the next key is the release at 30,
    // 0x01 + 0x80 = 0x81. That was the last event, which leaves the script empty.
    key_script_rewind_after(29);
    ASSERT_TRUE(key_script_next_due(30, byte));
    EXPECT_EQ(byte, 0x81);
    EXPECT_TRUE(key_script_empty());
}
