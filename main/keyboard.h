#pragma once
// main/keyboard.h: the keyboard handler: one entry per key that says whether it is held, fed one
// scan-code byte at a time from outside the main flow. Ctrl+Alt+Delete, once armed, ends the
// program from the handler.

#include <array>
#include <atomic>
#include <cstdint>

#include "main/scan_codes.h"

// Entry = scan code, or 128 + scan code after the prefix 0xE0; 1 while held. Written only by
// keyboard_isr (keyboard thread); the main flow only reads.
extern std::array<std::atomic<std::uint8_t>, 256> key_down;
// Set by every byte keyboard_isr receives; cleared only by wait_any_key (main flow).
extern std::atomic<std::uint8_t> key_event;

inline constexpr int extended_entry_offset = 128;

// The key_down entry of `key`.
constexpr int key_entry(ScanKey key)
{
    return key.code + (key.extended ? extended_entry_offset : 0);
}

inline constexpr int key_esc = key_entry(scan_escape);
inline constexpr int key_space = key_entry(scan_space);
inline constexpr int key_kp_minus = key_entry(scan_keypad_minus);
inline constexpr int key_kp_plus = key_entry(scan_keypad_plus);

inline bool key_held(int entry)
{
    return key_down[static_cast<std::size_t>(entry)].load() != 0;
}

void keyboard_install();
void keyboard_remove(); // safe any number of times; also the process's exit handler
void enable_forced_exit();
void wait_any_key(); // returns at the next byte the keyboard sends after the call
void keyboard_isr(); // once per byte, from the keyboard thread
// Main flow, for a run that starts again: the handler removed, every key up, the forced exit
// not yet armed.
void keyboard_reset();
