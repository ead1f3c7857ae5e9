// tests/frontends/web/web_keys_test.cpp: the page's keys: a browser key position becomes the same
// set-1 bytes the other frontends send, or one of the viewer's actions.

#include <gtest/gtest.h>

#include "frontends/web/web_keys.h"

namespace {

// One key event and the exact bytes it must add; an empty list means that the key sends nothing.
struct KeyCase {
    const char* dom_code;
    bool pressed;
    bool ctrl_and_alt;
    std::vector<std::uint8_t> bytes;
    const char* note;
};

TEST(WebKeys, KeyPositionsBecomeScanCodes)
{
    // A release differs from its press in bit 7 of the last byte alone: Minus is 0x4A down and
    // 0xCA up, and right Ctrl's 0x1D becomes 0x9D while its 0xE0 prefix stays as it is.
    const KeyCase cases[] = {
        {"Escape", true, false, {0x01}, "Esc leaves a part"},
        {"Escape", false, false, {0x81}, "its release sets bit 7"},
        {"Space", true, false, {0x39}, "space drops into the water"},
        {"NumpadAdd", true, false, {0x4E}, "keypad +"},
        {"Equal", true, false, {0x4E}, "the main keyboard's = acts as keypad +"},
        {"Minus", false, false, {0xCA}, "and its - as keypad -, released"},
        {"KeyQ", true, false, {0x10}, "letters by position, not by what the layout types"},
        {"KeyM", true, false, {0x32}, "the last of the bottom letter row"},
        {"Digit0", true, false, {0x0B}, "0 comes after 9"},
        {"ArrowUp", true, false, {0xE0, 0x48}, "grey keys come after the prefix"},
        {"ControlRight", false, false, {0xE0, 0x9D}, "right Ctrl released"},
        {"NumpadDecimal", true, false, {0x53}, "the keypad's Delete has no prefix"},
        {"End", true, false, {0xE0, 0x4F}, "End alone is End"},
        {"F12", true, false, {}, "a key the demo never reads"},
        {"", true, false, {}, "an unidentified key"},
    };
    for (const auto& key_case : cases) {
        SCOPED_TRACE(key_case.note);
        // Fresh for each row, because web_key_bytes appends to what the vector already holds.
        std::vector<std::uint8_t> bytes;
        web_key_bytes(key_case.dom_code, key_case.pressed, key_case.ctrl_and_alt, bytes);
        EXPECT_EQ(bytes, key_case.bytes);
    }
}

// The first press, with Ctrl and Alt, must give Delete's 0xE0 0x53. Its release comes without them
// and must still be Delete's, 0xE0 0xD3, or the machine would see Delete held down for good. The
// third call shows that the substitution ends there: a plain End is 0xE0 0x4F again. So the result
// of a release depends on the press before it, and the order of the calls matters.
TEST(WebKeys, CtrlAltEndIsTheForcedExitsDelete)
{
    // One vector takes the output of all three calls, so the comparison checks their order as
    // well.
    std::vector<std::uint8_t> bytes;
    web_key_bytes("End", true, true, bytes);
    // Ctrl and Alt are let go first: the release still matches the press.
    web_key_bytes("End", false, false, bytes);
    web_key_bytes("End", true, false, bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xE0, 0x53, 0xE0, 0xD3, 0xE0, 0x4F}));
}

TEST(WebKeys, ViewerKeysByPosition)
{
    struct ViewerCase {
        const char* dom_code;
        // Empty for a key that is no action of the viewer's. Those rows matter as much as the
        // others: a demo key listed here as an action would be taken away from the demo.
        std::optional<ViewerAction> action;
        const char* note;
    };
    const ViewerCase cases[] = {
        {"KeyP", ViewerAction::toggle_pause, "P pauses"},
        {"Pause", ViewerAction::toggle_pause, "and so does Pause"},
        {"Period", ViewerAction::step, "'.' steps"},
        {"ArrowLeft", ViewerAction::back, "Left goes back"},
        {"ArrowRight", ViewerAction::forward, "Right goes on"},
        {"PageUp", ViewerAction::previous_part, "PageUp: the part before"},
        {"BracketLeft", ViewerAction::previous_part, "'[' too"},
        {"PageDown", ViewerAction::next_part, "PageDown: the next part"},
        {"BracketRight", ViewerAction::next_part, "']' too"},
        {"Home", ViewerAction::beginning, "Home: the beginning"},
        {"F9", ViewerAction::screenshot, "the browser keeps F12"},
        {"F12", std::nullopt, "F12 opens the developer tools"},
        {"Escape", std::nullopt, "the demo's keys stay the demo's"},
        {"Space", std::nullopt, "space"},
        {"NumpadAdd", std::nullopt, "keypad +"},
        {"Equal", std::nullopt, "="},
        {"ArrowUp", std::nullopt, "the arrows the viewer leaves"},
        {"End", std::nullopt, "End, Ctrl+Alt+End's key"},
        {"NumpadDecimal", std::nullopt, "the keypad's '.' is its Delete"},
        {"", std::nullopt, "an unidentified key"},
    };
    for (const auto& viewer_case : cases) {
        SCOPED_TRACE(viewer_case.note);
        // Compares optionals, so a key without an action must give an empty result, not just a
        // different action.
        EXPECT_EQ(web_viewer_action(viewer_case.dom_code), viewer_case.action);
    }
}

} // namespace
