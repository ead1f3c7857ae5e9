// tests/machine/key_script_test.cpp: the key script's lines to scan-code bytes, and its errors.

#include <gtest/gtest.h>

#include "machine/key_script.h"

namespace {

struct ScriptCase {
    const char* note;
    const char* line;
    std::vector<std::uint8_t> bytes;
};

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
    const char* bad_lines[] = {"x down esc",       "-1 down esc", "1 press esc", "1 down",
                               "1 down esc extra", "1 down f13",  "1 down 0xZZ"};
    for (const char* bad : bad_lines) {
        SCOPED_TRACE(bad);
        std::vector<ScriptedByte> bytes;
        std::string error;
        EXPECT_FALSE(parse_key_script(std::string("0 down esc\n") + bad + "\n", bytes, error));
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    }
}
