// frontends/web/web_keys.cpp: key positions to scan codes, by the US layout like the window's.
// The main keyboard's = (+ shifted) and - act as the keypad's, so a laptop can change the speed.

#include "frontends/web/web_keys.h"

#include <array>

namespace {

struct DomKey {
    std::string_view dom_code;
    std::uint8_t code;
    bool extended = false; // sent after the prefix 0xE0
};

constexpr std::array<DomKey, 69> dom_keys{{
    {"Escape", 0x01},       {"Digit1", 0x02},       {"Digit2", 0x03},     {"Digit3", 0x04},
    {"Digit4", 0x05},       {"Digit5", 0x06},       {"Digit6", 0x07},     {"Digit7", 0x08},
    {"Digit8", 0x09},       {"Digit9", 0x0A},       {"Digit0", 0x0B},     {"Minus", 0x4A},
    {"Equal", 0x4E},        {"Backspace", 0x0E},    {"Tab", 0x0F},        {"KeyQ", 0x10},
    {"KeyW", 0x11},         {"KeyE", 0x12},         {"KeyR", 0x13},       {"KeyT", 0x14},
    {"KeyY", 0x15},         {"KeyU", 0x16},         {"KeyI", 0x17},       {"KeyO", 0x18},
    {"KeyP", 0x19},         {"Enter", 0x1C},        {"ControlLeft", 0x1D}, {"KeyA", 0x1E},
    {"KeyS", 0x1F},         {"KeyD", 0x20},         {"KeyF", 0x21},       {"KeyG", 0x22},
    {"KeyH", 0x23},         {"KeyJ", 0x24},         {"KeyK", 0x25},       {"KeyL", 0x26},
    {"ShiftLeft", 0x2A},    {"KeyZ", 0x2C},         {"KeyX", 0x2D},       {"KeyC", 0x2E},
    {"KeyV", 0x2F},         {"KeyB", 0x30},         {"KeyN", 0x31},       {"KeyM", 0x32},
    {"ShiftRight", 0x36},   {"AltLeft", 0x38},      {"Space", 0x39},      {"CapsLock", 0x3A},
    {"NumpadSubtract", 0x4A}, {"NumpadAdd", 0x4E},  {"NumpadDecimal", 0x53}, // keypad Delete
    {"NumpadEnter", 0x1C, true}, {"ControlRight", 0x1D, true}, {"AltRight", 0x38, true},
    {"Home", 0x47, true},   {"ArrowUp", 0x48, true}, {"PageUp", 0x49, true},
    {"ArrowLeft", 0x4B, true}, {"ArrowRight", 0x4D, true}, {"End", 0x4F, true},
    {"ArrowDown", 0x50, true}, {"PageDown", 0x51, true}, {"Insert", 0x52, true},
    {"Delete", 0x53, true}, {"F1", 0x3B},           {"F2", 0x3C},         {"F3", 0x3D},
    {"F4", 0x3E},           {"F5", 0x3F},
}};

constexpr DomKey delete_key{"Delete", 0x53, true};
bool end_pressed_as_delete = false; // so the release matches the press whatever is held then

} // namespace

void web_key_bytes(std::string_view dom_code, bool pressed, bool ctrl_and_alt,
                   std::vector<std::uint8_t>& out)
{
    const DomKey* key = nullptr;
    for (const auto& candidate : dom_keys) {
        if (candidate.dom_code == dom_code) {
            key = &candidate;
            break;
        }
    }
    if (key == nullptr) {
        return;
    }
    if (dom_code == "End") {
        if (pressed) {
            end_pressed_as_delete = ctrl_and_alt;
        }
        if (end_pressed_as_delete) {
            key = &delete_key;
        }
    }
    if (key->extended) {
        out.push_back(0xE0);
    }
    out.push_back(pressed ? key->code : static_cast<std::uint8_t>(key->code | 0x80));
}
