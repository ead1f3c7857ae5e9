// tests/frontends/window/window_keys_test.cpp: the window's keys as the machine's make and break
// codes, and the viewer's keys taken from them while the demo runs.

#include <cstdint>
#include <vector>

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "frontends/window/window_keys.h"

namespace {

// The scancode is a plain integer rather than SDL's enum, so the table can also hold numbers
// outside its range, such as -1.
struct WindowKeyCase {
    const char* note;
    std::int32_t scancode;
    bool pressed;
    std::vector<std::uint8_t> bytes;
};

// PC scan-code set 1: the break code is the make code with bit 7 set; the keys added to the
// enhanced keyboard (arrows, the editing block, the right Ctrl and Alt) come after 0xE0.
const WindowKeyCase window_key_cases[] = {
    {"Esc press", SDL_SCANCODE_ESCAPE, true, {0x01}},
    {"Esc release", SDL_SCANCODE_ESCAPE, false, {0x81}},
    {"space", SDL_SCANCODE_SPACE, true, {0x39}},
    {"space release", SDL_SCANCODE_SPACE, false, {0xB9}},
    {"Enter", SDL_SCANCODE_RETURN, true, {0x1C}},
    {"keypad Enter has the prefix", SDL_SCANCODE_KP_ENTER, true, {0xE0, 0x1C}},
    {"keypad +", SDL_SCANCODE_KP_PLUS, true, {0x4E}},
    {"keypad - release", SDL_SCANCODE_KP_MINUS, false, {0xCA}},
    {"main = acts as keypad +", SDL_SCANCODE_EQUALS, true, {0x4E}},
    {"main - acts as keypad -", SDL_SCANCODE_MINUS, true, {0x4A}},
    {"up arrow", SDL_SCANCODE_UP, true, {0xE0, 0x48}},
    {"down arrow release", SDL_SCANCODE_DOWN, false, {0xE0, 0xD0}},
    {"left arrow", SDL_SCANCODE_LEFT, true, {0xE0, 0x4B}},
    {"right arrow", SDL_SCANCODE_RIGHT, true, {0xE0, 0x4D}},
    {"the editing block's Delete", SDL_SCANCODE_DELETE, true, {0xE0, 0x53}},
    {"the keypad's Delete has no prefix", SDL_SCANCODE_KP_PERIOD, true, {0x53}},
    {"left Ctrl", SDL_SCANCODE_LCTRL, true, {0x1D}},
    {"right Ctrl release", SDL_SCANCODE_RCTRL, false, {0xE0, 0x9D}},
    {"left Alt", SDL_SCANCODE_LALT, true, {0x38}},
    {"right Alt", SDL_SCANCODE_RALT, true, {0xE0, 0x38}},
    {"a", SDL_SCANCODE_A, true, {0x1E}},
    {"q", SDL_SCANCODE_Q, true, {0x10}},
    {"p", SDL_SCANCODE_P, true, {0x19}},
    {"l", SDL_SCANCODE_L, true, {0x26}},
    {"z release", SDL_SCANCODE_Z, false, {0xAC}},
    {"m", SDL_SCANCODE_M, true, {0x32}},
    {"1", SDL_SCANCODE_1, true, {0x02}},
    {"9", SDL_SCANCODE_9, true, {0x0A}},
    {"0", SDL_SCANCODE_0, true, {0x0B}},
    {"a key the machine lacks sends nothing", SDL_SCANCODE_F13, true, {}},
    {"nor does a number SDL never sends", SDL_NUM_SCANCODES, true, {}},
    {"nor a negative one", -1, false, {}},
};

} // namespace

TEST(WindowKeys, KeysBecomeMakeAndBreakCodes)
{
    for (const auto& key_case : window_key_cases) {
        // Starts empty for each row, as window_key_bytes adds to the end; a key that sends nothing
        // must leave it empty.
        std::vector<std::uint8_t> bytes;
        window_key_bytes(key_case.scancode, key_case.pressed, bytes);
        EXPECT_EQ(bytes, key_case.bytes) << key_case.note;
    }
}

// While the demo runs the viewer's keys are its actions and send no scan code; the setup screens
// get the arrows; a key that went down to the machine comes up there.
TEST(WindowKeys, TheViewersKeysAreActionsWhileTheDemoRuns)
{
    // One key event as the window would pass it on: repeat marks a press that comes from holding
    // the key, modified one made with a modifier such as Ctrl, and viewer_keys says whether the
    // viewer's keys are in force at that moment.
    struct Event {
        std::int32_t scancode;
        bool pressed, repeat, modified, viewer_keys;
    };
    // Events are played in order against one key state, and the two lists hold everything they
    // lead to, so an action or byte too many fails the row just as a missing one does.
    struct RouteCase {
        const char* note;
        std::vector<Event> events;
        std::vector<ViewerAction> actions;
        std::vector<std::uint8_t> bytes; // what the machine gets
    };
    using enum ViewerAction;
    // The later rows turn on where a key's press went. Right goes down with viewer_keys false and
    // sends 0xE0 0x4D; its repeat sends the same again although viewer_keys is now true, and its
    // release sends 0xE0 0xCD. Only the next press is the action forward. In the last row it is
    // the other way round: the press was an action, so the release sends nothing even with
    // viewer_keys false. Otherwise the machine would get a press without its release, or a release
    // without a press.
    const RouteCase cases[] = {
        {"every viewer key, pressed and released",
         {{SDL_SCANCODE_P, true, false, false, true},
          {SDL_SCANCODE_P, false, false, false, true},
          {SDL_SCANCODE_PAUSE, true, false, false, true},
          {SDL_SCANCODE_PERIOD, true, false, false, true},
          {SDL_SCANCODE_LEFT, true, false, false, true},
          {SDL_SCANCODE_RIGHT, true, false, false, true},
          {SDL_SCANCODE_PAGEUP, true, false, false, true},
          {SDL_SCANCODE_LEFTBRACKET, true, false, false, true},
          {SDL_SCANCODE_PAGEDOWN, true, false, false, true},
          {SDL_SCANCODE_RIGHTBRACKET, true, false, false, true},
          {SDL_SCANCODE_HOME, true, false, false, true},
          {SDL_SCANCODE_HOME, false, false, false, true},
          {SDL_SCANCODE_F12, true, false, false, true}},
         {toggle_pause, toggle_pause, step, back, forward, previous_part, previous_part, next_part,
          next_part, beginning, screenshot},
         {}},
        {"held: P and F12 act once, Left goes on",
         {{SDL_SCANCODE_P, true, true, false, true},
          {SDL_SCANCODE_F12, true, true, false, true},
          {SDL_SCANCODE_LEFT, true, true, false, true}},
         {back},
         {}},
        {"the demo's keys still reach it",
         {{SDL_SCANCODE_ESCAPE, true, false, false, true},
          {SDL_SCANCODE_SPACE, true, false, false, true},
          {SDL_SCANCODE_KP_PLUS, true, false, false, true}},
         {},
         {0x01, 0x39, 0x4E}},
        {"with Ctrl, Left is a key",
         {{SDL_SCANCODE_LEFT, true, false, true, true},
          {SDL_SCANCODE_LEFT, false, false, false, true}},
         {},
         {0xE0, 0x4B, 0xE0, 0xCB}},
        {"the setup screens get the arrows and P",
         {{SDL_SCANCODE_UP, true, false, false, false},
          {SDL_SCANCODE_LEFT, true, false, false, false},
          {SDL_SCANCODE_P, true, false, false, false}},
         {},
         {0xE0, 0x48, 0xE0, 0x4B, 0x19}},
        {"Right held from the setup screens stays the machine's until it comes up",
         {{SDL_SCANCODE_RIGHT, true, false, false, false},
          {SDL_SCANCODE_RIGHT, true, true, false, true},
          {SDL_SCANCODE_RIGHT, false, false, false, true},
          {SDL_SCANCODE_RIGHT, true, false, false, true}},
         {forward},
         {0xE0, 0x4D, 0xE0, 0x4D, 0xE0, 0xCD}},
        {"a viewer key's release after the demo ended is no key",
         {{SDL_SCANCODE_RIGHT, true, false, false, true},
          {SDL_SCANCODE_RIGHT, false, false, false, false}},
         {forward},
         {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        // New for each row, so a key still held at the end of one row, as many are here, cannot
        // change the routing in the next. Within a row it must be the same object, since a release
        // is routed by what became of its press.
        WindowViewerKeys keys;
        std::vector<ViewerAction> actions;
        std::vector<std::uint8_t> bytes;
        for (const Event& event : row.events) {
            // Decides where the event goes but makes no bytes itself; window_key_bytes does that
            // below. A press can lead to neither: the repeat of a held P is no second pause, and
            // it does not reach the machine either.
            const WindowKeyRoute route =
                window_key_route(keys, event.scancode, event.pressed, event.repeat, event.modified,
                                 event.viewer_keys);
            // Tested apart from to_machine, not as its alternative, so an event wrongly sent both
            // ways would show up in both lists.
            if (route.action) {
                actions.push_back(*route.action);
            }
            if (route.to_machine) {
                // The bytes of the whole row run together: the Ctrl and Left row gives 0xE0 0x4B
                // for the press and 0xE0 0xCB for the release, though Ctrl was let go in between.
                window_key_bytes(event.scancode, event.pressed, bytes);
            }
        }
        EXPECT_EQ(actions, row.actions);
        EXPECT_EQ(bytes, row.bytes);
    }
}
