// tests/main/keyboard_test.cpp: scan-code bytes to key_down, the key event and the forced exit.

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "machine/machine_control.h"
#include "main/keyboard.h"

namespace {

// Feeds raw scan-code bytes to the keyboard handler and checks what they leave in the key_down
// table, the key_event flag and the program's exit status. The table and flag are shared by the
// whole process, so the fixture installs the handler before a test and removes it afterwards.
// Tests reinstall it midway when they need a cleared table.
struct KeyCase {
    const char* note;
    std::vector<std::uint8_t> bytes;
    std::vector<int> held;     // entries expected at 1
    std::vector<int> released; // entries expected at 0
};

// A release is the press code plus 0x80, and a 0xE0 prefix adds 128 to the entry: 0xE0 0x1D gives
// 29 + 128 = 157. 0xE1 is no such prefix; its low seven bits are 97, hence that entry in the Pause
// case.
const KeyCase key_cases[] = {
    {"press and release of Esc", {0x01, 0x81}, {}, {1}},
    {"press of space", {0x39}, {57}, {}},
    {"typematic repeats keep the entry held", {0x4E, 0x4E, 0x4E}, {78}, {}},
    {"the prefix moves a press up by 128", {0xE0, 0x1D}, {157}, {29}},
    {"the prefix moves a release up by 128", {0xE0, 0x1D, 0xE0, 0x9D}, {}, {157}},
    {"a prefix affects only the next byte", {0xE0, 0x38, 0x38}, {184, 56}, {}},
    {"keypad Delete without prefix is entry 83", {0x53}, {83}, {211}},
    {"Pause looks like a short press of left Ctrl",
     {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5},
     {},
     {97, 29, 69}},
};

void deliver(const std::vector<std::uint8_t>& bytes)
{
    for (const auto byte : bytes) {
        keyboard_deliver(byte);
    }
}

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override { keyboard_install(); }
    void TearDown() override { keyboard_remove(); }
};

} // namespace

TEST_F(KeyboardTest, BytesDecodeIntoKeyDown)
{
    for (const auto& key_case : key_cases) {
        SCOPED_TRACE(key_case.note);
        // Without a fresh table, keys left held by an earlier case, such as 57 after the space
        // press, would carry over.
        keyboard_remove();
        keyboard_install(); // clears the table
        deliver(key_case.bytes);
        for (const int entry : key_case.held) {
            EXPECT_EQ(key_down[static_cast<std::size_t>(entry)].load(), 1) << "entry " << entry;
        }
        for (const int entry : key_case.released) {
            EXPECT_EQ(key_down[static_cast<std::size_t>(entry)].load(), 0) << "entry " << entry;
        }
    }
}

TEST_F(KeyboardTest, EveryByteSetsTheKeyEventAndInstallClearsHeldKeys)
{
    deliver({0x39});
    // The prefix alone must set the event too. It turns 0xB9 into a release of 57 + 128 = 185, so
    // space stays held until the reinstall below.
    for (const std::uint8_t byte : {std::uint8_t{0xE0}, std::uint8_t{0xB9}, std::uint8_t{0x39}}) {
        key_event.store(0);
        deliver({byte});
        EXPECT_EQ(key_event.load(), 1) << int(byte);
    }
    keyboard_remove();
    keyboard_install();
    EXPECT_EQ(key_down[57].load(), 0) << "a key held at install starts at 0";
}

TEST_F(KeyboardTest, RemovedHandlerReceivesNothingAndRemovingTwiceIsHarmless)
{
    keyboard_remove();
    keyboard_remove();
    EXPECT_FALSE(keyboard_handler_installed());
    deliver({0x01});
    EXPECT_EQ(key_down[1].load(), 0);
    keyboard_install();
    keyboard_install();
    EXPECT_TRUE(keyboard_handler_installed());
}

TEST_F(KeyboardTest, CtrlAltDeleteNeedsTheArmingAndTheEditingBlockDelete)
{
    deliver({0x1D, 0x38, 0xE0, 0x53}); // not armed yet: nothing happens
    EXPECT_EQ(key_down[211].load(), 1);
    // Releases entries 211, 29 and 56, so that arming finds none of the three keys held.
    deliver({0xE0, 0xD3, 0x9D, 0xB8});
    enable_forced_exit();
    deliver({0x1D, 0x38, 0x53}); // keypad Delete
    EXPECT_EQ(key_down[83].load(), 1);
    deliver({0xD3, 0x9D, 0xB8});
}

TEST_F(KeyboardTest, ForcedExitTriggersOnWhicheverKeyComesLast)
{
    // Ctrl may be entry 29 or 157 and Alt 56 or 184, but Delete has to be 211.
    const std::vector<std::vector<std::uint8_t>> sequences = {
        {0x1D, 0x38, 0xE0, 0x53},                   // left Ctrl, left Alt, Delete
        {0xE0, 0x53, 0xE0, 0x1D, 0x38},             // Delete, right Ctrl, left Alt
        {0xE0, 0x38, 0xE0, 0x53, 0x1D},             // right Alt, Delete, left Ctrl
        {0x1D, 0xE0, 0x38, 0xE0, 0x53, 0xE0, 0x53}, // a typematic repeat of Delete counts too
    };
    for (const auto& sequence : sequences) {
        // The statement runs in a child process, so neither the exit nor the held keys reach the
        // next sequence. Status 1 tells the handler's exit from the fallback 7.
        EXPECT_EXIT(
            {
                enable_forced_exit();
                deliver(sequence);
                std::exit(7); // not reached when the handler ends the program
            },
            ::testing::ExitedWithCode(1), "");
    }
}
