#pragma once
// frontends/terminal/terminal_keys.h: the terminal frontend's keyboard: what a terminal sends for
// its keys, turned into the make and break scan codes of the machine's keyboard. With the kitty
// keyboard protocol's event types the terminal reports presses, repeats and releases, and they
// become make and break codes as they come. Without it a terminal reports presses only: a key then
// counts as held from its bytes until legacy_hold_ms after the last time the terminal sent it (its
// own auto-repeat keeps a held key down), and modifiers that a report carries are pressed before
// the key and released after it. Replies to the frontend's queries (the keyboard protocol's flags,
// device attributes, mode 2026, palette colours through OSC 4) are reported, never taken for keys.
// While the demo runs, the viewer's keys (P, Pause, '.', the arrows left and right, PageUp,
// PageDown, '[', ']', Home, F12) become viewer actions and never scan codes; a key the machine
// saw go down stays the machine's until it comes up. A pure state machine over bytes and a clock,
// so every rule is tested without a terminal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/viewer.h"
#include "main/scan_codes.h"

inline constexpr std::int64_t legacy_hold_ms = 150;
// A lone ESC byte is the Esc key once this long passes without the rest of a sequence.
inline constexpr std::int64_t escape_wait_ms = 50;
// Progressive enhancement flags we ask for: disambiguate (1), event types (2), all keys as escape
// codes (8, which also reports the modifier keys themselves).
inline constexpr int kitty_keyboard_flags = 1 | 2 | 8;

// A palette colour the terminal reported (OSC 4), spelled as it sent it ("rgb:ffff/0000/8080").
struct PaletteColour {
    int index;
    std::string spelling;
};

struct KeyParserOutput {
    std::vector<std::uint8_t> scan_codes; // in order, for keyboard_deliver
    // F5, F6 and F7 by make code, a press or repeat each, for listener_key: never in scan_codes.
    std::vector<std::uint8_t> listener_presses;
    int keyboard_flags = -1;        // the reply to a keyboard-protocol query; -1: none came
    bool device_attributes = false; // the reply to the device-attributes request came
    std::vector<PaletteColour> palette_colours; // replies to palette queries
    // The state the terminal reported for synchronized output (mode 2026): 0 unknown to it,
    // 1 set, 2 reset, 3 always set, 4 always reset; -1: no reply came.
    int synchronized_output = -1;
    bool interrupt = false; // Ctrl+C was pressed: not a key for the demo, the end SIGINT brings
    // The viewer's keys while KeyParser::viewer_keys is set, in order: never in scan_codes.
    std::vector<ViewerAction> viewer_actions;
};

struct HeldKey {
    std::uint8_t code;
    bool extended;
    std::int64_t release_ms;
    std::uint64_t order; // presses in order, so keys due together release newest first
};

struct KeyParser {
    bool releases_reported = false; // the terminal reports releases (kitty, flags 2 and 8)
    // The demo runs (viewer_status().active): the viewer's keys are the viewer's. Set by the
    // frontend before each feed; the setup screens leave it clear and read the arrows themselves.
    bool viewer_keys = false;
    // Viewer keys whose make code went to the machine while releases are reported: their
    // repeats and release go the same way, so the machine never sees a key stuck down.
    std::vector<ScanKey> machine_viewer_keys;
    std::string sequence;           // an escape sequence still arriving
    std::int64_t sequence_start_ms = 0;
    int utf8_continuations = 0; // bytes of a non-ASCII character still to skip
    std::vector<HeldKey> held;  // keys pressed under the hold rule
    std::uint64_t presses = 0;
};

// Bytes from the terminal that arrived at `now_ms`.
void key_parser_feed(KeyParser& parser, std::string_view bytes, std::int64_t now_ms,
                     KeyParserOutput& out);
// Lets time pass: a lone ESC becomes the Esc key, held keys whose time is up are released.
void key_parser_advance(KeyParser& parser, std::int64_t now_ms, KeyParserOutput& out);
// When key_parser_advance has something to do next; -1 when nothing waits.
std::int64_t key_parser_deadline(const KeyParser& parser);
