// frontends/window/window_keys.cpp: SDL's key positions to scan codes, by the US layout like the
// page's. The main keyboard's = (+ shifted) and - act as the keypad's, as in the terminal, so a
// laptop without a keypad can change the flight speed. The viewer's keys have a table of their
// own: Pause, F12, '.', '[' and ']' are no keys of the demo's.

#include "frontends/window/window_keys.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include <SDL_scancode.h>

#include "main/scan_codes.h"

namespace {

struct NamedKey {
    SDL_Scancode scancode;
    ScanKey key;
};

// Besides the letters and digits, which follow the layout's rows.
constexpr std::array<NamedKey, 28> named_keys{{
    {SDL_SCANCODE_ESCAPE, scan_escape},
    {SDL_SCANCODE_SPACE, scan_space},
    {SDL_SCANCODE_RETURN, scan_enter},
    {SDL_SCANCODE_KP_ENTER, scan_keypad_enter},
    {SDL_SCANCODE_TAB, scan_tab},
    {SDL_SCANCODE_BACKSPACE, scan_backspace},
    {SDL_SCANCODE_KP_PLUS, scan_keypad_plus},
    {SDL_SCANCODE_KP_MINUS, scan_keypad_minus},
    {SDL_SCANCODE_EQUALS, scan_keypad_plus},
    {SDL_SCANCODE_MINUS, scan_keypad_minus},
    {SDL_SCANCODE_UP, scan_up},
    {SDL_SCANCODE_DOWN, scan_down},
    {SDL_SCANCODE_LEFT, scan_left},
    {SDL_SCANCODE_RIGHT, scan_right},
    {SDL_SCANCODE_HOME, scan_home},
    {SDL_SCANCODE_END, scan_end},
    {SDL_SCANCODE_PAGEUP, scan_page_up},
    {SDL_SCANCODE_PAGEDOWN, scan_page_down},
    {SDL_SCANCODE_INSERT, scan_insert},
    {SDL_SCANCODE_DELETE, scan_delete},
    {SDL_SCANCODE_KP_PERIOD, scan_keypad_delete},
    {SDL_SCANCODE_LCTRL, scan_left_ctrl},
    {SDL_SCANCODE_RCTRL, scan_right_ctrl},
    {SDL_SCANCODE_LALT, scan_left_alt},
    {SDL_SCANCODE_RALT, scan_right_alt},
    {SDL_SCANCODE_LSHIFT, scan_left_shift},
    {SDL_SCANCODE_RSHIFT, scan_right_shift},
    {SDL_SCANCODE_CAPSLOCK, scan_caps_lock},
}};

struct ViewerKey {
    SDL_Scancode scancode;
    ViewerAction action;
};

constexpr std::array<ViewerKey, 11> viewer_key_table{{
    {SDL_SCANCODE_P, ViewerAction::toggle_pause},
    {SDL_SCANCODE_PAUSE, ViewerAction::toggle_pause},
    {SDL_SCANCODE_PERIOD, ViewerAction::step},
    {SDL_SCANCODE_LEFT, ViewerAction::back},
    {SDL_SCANCODE_RIGHT, ViewerAction::forward},
    {SDL_SCANCODE_PAGEUP, ViewerAction::previous_part},
    {SDL_SCANCODE_LEFTBRACKET, ViewerAction::previous_part},
    {SDL_SCANCODE_PAGEDOWN, ViewerAction::next_part},
    {SDL_SCANCODE_RIGHTBRACKET, ViewerAction::next_part},
    {SDL_SCANCODE_HOME, ViewerAction::beginning},
    {SDL_SCANCODE_F12, ViewerAction::screenshot},
}};

// Held down, these go on acting; a held P or F12 acts once.
bool acts_on_repeat(ViewerAction action)
{
    return action != ViewerAction::toggle_pause && action != ViewerAction::beginning &&
           action != ViewerAction::screenshot;
}

ScanKey scan_key(std::int32_t scancode)
{
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return us_layout_key(static_cast<char>('a' + (scancode - SDL_SCANCODE_A))).key;
    }
    // SDL numbers the digit keys as they sit, 1 to 9 and then 0.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
        constexpr std::string_view digits = "1234567890";
        return us_layout_key(digits[static_cast<std::size_t>(scancode - SDL_SCANCODE_1)]).key;
    }
    for (const auto& named : named_keys) {
        if (named.scancode == scancode) {
            return named.key;
        }
    }
    return {};
}

} // namespace

void window_key_bytes(std::int32_t scancode, bool pressed, std::vector<std::uint8_t>& out)
{
    const ScanKey key = scan_key(scancode);
    if (key.code != 0) {
        append_scan_bytes(out, key, pressed);
    }
}

std::optional<ViewerAction> window_viewer_action(std::int32_t scancode)
{
    for (const auto& entry : viewer_key_table) {
        if (entry.scancode == scancode) {
            return entry.action;
        }
    }
    return std::nullopt;
}

WindowKeyRoute window_key_route(WindowViewerKeys& keys, std::int32_t scancode, bool pressed,
                                bool repeat, bool modified, bool viewer_keys)
{
    const std::optional<ViewerAction> action = window_viewer_action(scancode);
    if (!action) {
        return {};
    }
    auto& held = keys.machine_held;
    const auto machine_key = std::find(held.begin(), held.end(), scancode);
    if (machine_key != held.end()) {
        if (!pressed) {
            held.erase(machine_key);
        }
        return {};
    }
    if (viewer_keys && !modified) {
        if (pressed && (!repeat || acts_on_repeat(*action))) {
            return {action, false};
        }
        return {std::nullopt, false};
    }
    if (!pressed) {
        return {std::nullopt, false}; // went down as a viewer key: its release is the viewer's too
    }
    held.push_back(scancode);
    return {};
}
