#pragma once
// main/scan_codes.h: the PC keyboard's scan codes (set 1) and the US layout's character rows: the
// one table for every source of key bytes (the frontends, the key script) and every reader (the
// keyboard handler, the console, the setup screens). A code names a key's position, so a frontend
// maps keys by where they sit, not by what another layout would type.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A key as the keyboard sends it: its make code, after the prefix 0xE0 for the keys the enhanced
// keyboard added (the grey arrows and editing block, right Ctrl and Alt, keypad Enter and /).
struct ScanKey {
    std::uint8_t code = 0; // 0: no key the machine has
    bool extended = false;

    friend constexpr bool operator==(ScanKey, ScanKey) = default;
};

inline constexpr std::uint8_t scan_extended_prefix = 0xE0;
inline constexpr std::uint8_t scan_break_bit = 0x80; // a break code is its make code with bit 7 set
// Pause sends its whole make sequence on press, under a prefix of its own, and nothing on release.
inline constexpr std::uint8_t scan_pause_prefix = 0xE1;
inline constexpr std::array<std::uint8_t, 6> scan_pause_sequence{0xE1, 0x1D, 0x45,
                                                                 0xE1, 0x9D, 0xC5};

// ---- the keys by name ----

// The main block's keys that type no character of the rows below.
inline constexpr ScanKey scan_escape{0x01};
inline constexpr ScanKey scan_backspace{0x0E};
inline constexpr ScanKey scan_tab{0x0F};
inline constexpr ScanKey scan_enter{0x1C};
inline constexpr ScanKey scan_left_ctrl{0x1D};
inline constexpr ScanKey scan_left_shift{0x2A};
inline constexpr ScanKey scan_right_shift{0x36};
inline constexpr ScanKey scan_left_alt{0x38};
inline constexpr ScanKey scan_space{0x39};
inline constexpr ScanKey scan_caps_lock{0x3A};
inline constexpr ScanKey scan_num_lock{0x45};
inline constexpr ScanKey scan_scroll_lock{0x46};

// The keypad. Its digits double as cursor and editing keys (num lock off) without the prefix.
inline constexpr ScanKey scan_keypad_multiply{0x37};
inline constexpr ScanKey scan_keypad_7{0x47};
inline constexpr ScanKey scan_keypad_8{0x48};
inline constexpr ScanKey scan_keypad_9{0x49};
inline constexpr ScanKey scan_keypad_minus{0x4A};
inline constexpr ScanKey scan_keypad_4{0x4B};
inline constexpr ScanKey scan_keypad_5{0x4C};
inline constexpr ScanKey scan_keypad_6{0x4D};
inline constexpr ScanKey scan_keypad_plus{0x4E};
inline constexpr ScanKey scan_keypad_1{0x4F};
inline constexpr ScanKey scan_keypad_2{0x50};
inline constexpr ScanKey scan_keypad_3{0x51};
inline constexpr ScanKey scan_keypad_0{0x52};
inline constexpr ScanKey scan_keypad_delete{0x53}; // the keypad's . key
inline constexpr ScanKey scan_keypad_enter{0x1C, true};
inline constexpr ScanKey scan_keypad_divide{0x35, true};
// By the digit they type with num lock on.
inline constexpr std::array<ScanKey, 10> scan_keypad_digits{
    scan_keypad_0, scan_keypad_1, scan_keypad_2, scan_keypad_3, scan_keypad_4,
    scan_keypad_5, scan_keypad_6, scan_keypad_7, scan_keypad_8, scan_keypad_9};

// The enhanced keyboard's own keys: the same codes as their keypad twins, after the prefix.
inline constexpr ScanKey scan_right_ctrl{0x1D, true};
inline constexpr ScanKey scan_print_screen{0x37, true};
inline constexpr ScanKey scan_right_alt{0x38, true};
inline constexpr ScanKey scan_home{0x47, true};
inline constexpr ScanKey scan_up{0x48, true};
inline constexpr ScanKey scan_page_up{0x49, true};
inline constexpr ScanKey scan_left{0x4B, true};
inline constexpr ScanKey scan_right{0x4D, true};
inline constexpr ScanKey scan_end{0x4F, true};
inline constexpr ScanKey scan_down{0x50, true};
inline constexpr ScanKey scan_page_down{0x51, true};
inline constexpr ScanKey scan_insert{0x52, true};
inline constexpr ScanKey scan_delete{0x53, true};
inline constexpr ScanKey scan_left_super{0x5B, true};
inline constexpr ScanKey scan_right_super{0x5C, true};
inline constexpr ScanKey scan_menu{0x5D, true};

// F1 to F12 by number; no key for any other number. F11 and F12 came later than the first ten
// and sit apart from them.
constexpr ScanKey scan_function_key(int number)
{
    if (number >= 1 && number <= 10) {
        return {static_cast<std::uint8_t>(0x3A + number)};
    }
    if (number == 11) {
        return {0x57};
    }
    if (number == 12) {
        return {0x58};
    }
    return {};
}

// ---- the US layout ----

// A run of keys whose make codes follow each other from `first_code`, with what each types
// unshifted and shifted.
struct ScanRow {
    std::uint8_t first_code;
    std::string_view plain;
    std::string_view shifted;
};

inline constexpr std::array<ScanRow, 5> us_layout_rows{{
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"}, // the backslash key sits just before z
    {0x39, " ", " "},
}};
static_assert([] {
    for (const ScanRow& row : us_layout_rows) {
        if (row.plain.size() != row.shifted.size()) {
            return false;
        }
    }
    return true;
}());

struct TypedKey {
    ScanKey key;          // code 0: no key types the character
    bool shifted = false; // the key types it with Shift held
};

// The key that types `character` on the US layout, and whether it takes Shift.
constexpr TypedKey us_layout_key(char character)
{
    for (const ScanRow& row : us_layout_rows) {
        for (std::size_t at = 0; at < row.plain.size(); ++at) {
            const auto code = static_cast<std::uint8_t>(row.first_code + at);
            if (row.plain[at] == character) {
                return {{code}, false};
            }
            if (row.shifted[at] == character) {
                return {{code}, true};
            }
        }
    }
    return {};
}

// What the key with make code `code` types on the US layout, with Shift held when `shifted`; 0 for
// a key outside the rows.
constexpr char us_layout_character(std::uint8_t code, bool shifted)
{
    for (const ScanRow& row : us_layout_rows) {
        if (code >= row.first_code && code - row.first_code < static_cast<int>(row.plain.size())) {
            const auto at = static_cast<std::size_t>(code - row.first_code);
            return shifted ? row.shifted[at] : row.plain[at];
        }
    }
    return 0;
}

// Appends the bytes the keyboard sends when `key` goes down (`pressed`) or up: the prefix for an
// extended key, then the make or break code.
inline void append_scan_bytes(std::vector<std::uint8_t>& out, ScanKey key, bool pressed)
{
    if (key.extended) {
        out.push_back(scan_extended_prefix);
    }
    out.push_back(pressed ? key.code : static_cast<std::uint8_t>(key.code | scan_break_bit));
}
