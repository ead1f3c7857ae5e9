// frontends/web/web_keys.cpp: key positions to scan codes, by the US layout like the window's.
// The main keyboard's = (+ shifted) and - act as the keypad's, so a laptop can change the speed.
// The viewer's keys are looked up apart: the page takes them only once the demo runs.

#include "frontends/web/web_keys.h"

#include <array>

#include "main/scan_codes.h"

namespace {

struct DomKey {
    std::string_view dom_code;
    ScanKey key;
};

// Besides the letters ("KeyA") and digits ("Digit1"), which follow the layout's rows.
constexpr std::array<DomKey, 33> dom_keys{{
    {"Escape", scan_escape},
    {"Minus", scan_keypad_minus},
    {"Equal", scan_keypad_plus},
    {"Backspace", scan_backspace},
    {"Tab", scan_tab},
    {"Enter", scan_enter},
    {"ControlLeft", scan_left_ctrl},
    {"ShiftLeft", scan_left_shift},
    {"ShiftRight", scan_right_shift},
    {"AltLeft", scan_left_alt},
    {"Space", scan_space},
    {"CapsLock", scan_caps_lock},
    {"NumpadSubtract", scan_keypad_minus},
    {"NumpadAdd", scan_keypad_plus},
    {"NumpadDecimal", scan_keypad_delete},
    {"NumpadEnter", scan_keypad_enter},
    {"ControlRight", scan_right_ctrl},
    {"AltRight", scan_right_alt},
    {"Home", scan_home},
    {"ArrowUp", scan_up},
    {"PageUp", scan_page_up},
    {"ArrowLeft", scan_left},
    {"ArrowRight", scan_right},
    {"End", scan_end},
    {"ArrowDown", scan_down},
    {"PageDown", scan_page_down},
    {"Insert", scan_insert},
    {"Delete", scan_delete},
    {"F1", scan_function_key(1)},
    {"F2", scan_function_key(2)},
    {"F3", scan_function_key(3)},
    {"F4", scan_function_key(4)},
    {"F5", scan_function_key(5)},
}};

ScanKey dom_key(std::string_view dom_code)
{
    if (dom_code.size() == 4 && dom_code.starts_with("Key") && dom_code[3] >= 'A' &&
        dom_code[3] <= 'Z') {
        return us_layout_key(static_cast<char>(dom_code[3] - 'A' + 'a')).key;
    }
    if (dom_code.size() == 6 && dom_code.starts_with("Digit") && dom_code[5] >= '0' &&
        dom_code[5] <= '9') {
        return us_layout_key(dom_code[5]).key;
    }
    for (const auto& candidate : dom_keys) {
        if (candidate.dom_code == dom_code) {
            return candidate.key;
        }
    }
    return {};
}

struct ViewerKey {
    std::string_view dom_code;
    ViewerAction action;
};

constexpr std::array<ViewerKey, 11> viewer_keys{{
    {"KeyP", ViewerAction::toggle_pause},
    {"Pause", ViewerAction::toggle_pause},
    {"Period", ViewerAction::step},
    {"ArrowLeft", ViewerAction::back},
    {"ArrowRight", ViewerAction::forward},
    {"PageUp", ViewerAction::previous_part},
    {"BracketLeft", ViewerAction::previous_part},
    {"PageDown", ViewerAction::next_part},
    {"BracketRight", ViewerAction::next_part},
    {"Home", ViewerAction::beginning},
    {"F9", ViewerAction::screenshot},
}};

bool end_pressed_as_delete = false; // so the release matches the press whatever is held then

} // namespace

void web_key_bytes(std::string_view dom_code, bool pressed, bool ctrl_and_alt,
                   std::vector<std::uint8_t>& out)
{
    ScanKey key = dom_key(dom_code);
    if (key.code == 0) {
        return;
    }
    if (key == scan_end) {
        if (pressed) {
            end_pressed_as_delete = ctrl_and_alt;
        }
        if (end_pressed_as_delete) {
            key = scan_delete;
        }
    }
    append_scan_bytes(out, key, pressed);
}

std::optional<ViewerAction> web_viewer_action(std::string_view dom_code)
{
    for (const auto& candidate : viewer_keys) {
        if (candidate.dom_code == dom_code) {
            return candidate.action;
        }
    }
    return std::nullopt;
}
