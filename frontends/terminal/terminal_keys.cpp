// frontends/terminal/terminal_keys.cpp: key reports to scan codes. The scan codes are those of a PC
// keyboard with the US layout; the keys the demo reads (Esc, space, Enter, keypad + and -, Ctrl,
// Alt and the editing block's Delete) arrive from every terminal, the rest where the terminal tells
// them apart. The main keyboard's + (with the = key it shares) and - act as the keypad's, since a
// terminal without the kitty protocol sends the same bytes for both.

#include "frontends/terminal/terminal_keys.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "machine/listener_audio.h"
#include "main/scan_codes.h"

namespace {

enum class EventType { press = 1, repeat = 2, release = 3 };

constexpr int modifier_shift = 1;
constexpr int modifier_alt = 2;
constexpr int modifier_ctrl = 4;

constexpr std::uint32_t kitty_pause = 57362;
// Ctrl+C, which ends the run as SIGINT does, is the letter's code with Ctrl alone held (Caps Lock
// and Num Lock, which a report may carry, aside).
constexpr std::uint32_t kitty_letter_c = 'c';
constexpr int modifier_locks = 64 | 128;

struct AsciiKey {
    ScanKey key;
    bool shifted;
};

// The US layout, by the character a key sends (unshifted and shifted).
AsciiKey ascii_key(char32_t character)
{
    if (character == U'+' || character == U'=') {
        return {scan_keypad_plus, false};
    }
    if (character == U'-') {
        return {scan_keypad_minus, false};
    }
    if (character > 0x7E) {
        return {};
    }
    const TypedKey typed = us_layout_key(static_cast<char>(character));
    return {typed.key, typed.shifted};
}

// The kitty protocol's key numbers (its Unicode code points and private-use functional keys).
ScanKey kitty_key(std::uint32_t code)
{
    struct Functional {
        std::uint32_t code;
        ScanKey key;
    };
    static constexpr std::array<Functional, 44> functional{{
        {27, scan_escape},
        {13, scan_enter},
        {9, scan_tab},
        {127, scan_backspace},
        {57358, scan_caps_lock},
        {57359, scan_scroll_lock},
        {57360, scan_num_lock},
        {57361, scan_print_screen},
        {57363, scan_menu},
        {57399, scan_keypad_0}, // keypad 0 .. 9
        {57400, scan_keypad_1},
        {57401, scan_keypad_2},
        {57402, scan_keypad_3},
        {57403, scan_keypad_4},
        {57404, scan_keypad_5},
        {57405, scan_keypad_6},
        {57406, scan_keypad_7},
        {57407, scan_keypad_8},
        {57408, scan_keypad_9},
        {57409, scan_keypad_delete}, // keypad decimal: the keypad's Delete, without the prefix
        {57410, scan_keypad_divide},
        {57411, scan_keypad_multiply},
        {57412, scan_keypad_minus},
        {57413, scan_keypad_plus},
        {57414, scan_keypad_enter},
        {57417, scan_keypad_4}, // keypad arrows and editing keys, as with num lock off
        {57418, scan_keypad_6},
        {57419, scan_keypad_8},
        {57420, scan_keypad_2},
        {57421, scan_keypad_9},
        {57422, scan_keypad_3},
        {57423, scan_keypad_7},
        {57424, scan_keypad_1},
        {57425, scan_keypad_0},
        {57426, scan_keypad_delete},
        {57427, scan_keypad_5}, // keypad begin
        {57441, scan_left_shift},
        {57442, scan_left_ctrl},
        {57443, scan_left_alt},
        {57444, scan_left_super},
        {57447, scan_right_shift},
        {57448, scan_right_ctrl},
        {57449, scan_right_alt},
        {57453, scan_right_alt}, // level 3 shift (AltGr)
    }};
    for (const auto& entry : functional) {
        if (entry.code == code) {
            return entry.key;
        }
    }
    if (code == 57450) {
        return scan_right_super;
    }
    return code >= 32 && code < 127 ? ascii_key(code).key : ScanKey{};
}

// CSI number ~ keys.
ScanKey tilde_key(std::uint32_t number)
{
    switch (number) {
    case 1:
    case 7:
        return scan_home;
    case 2:
        return scan_insert;
    case 3:
        return scan_delete;
    case 4:
    case 8:
        return scan_end;
    case 5:
        return scan_page_up;
    case 6:
        return scan_page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return scan_function_key(static_cast<int>(number) - 10); // F1 .. F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return scan_function_key(static_cast<int>(number) - 11); // F6 .. F10
    case 23:
    case 24:
        return scan_function_key(static_cast<int>(number) - 12); // F11, F12
    case 57427:
        return scan_keypad_5; // keypad begin
    default:
        return {};
    }
}

// CSI 1 letter and SS3 letter keys.
ScanKey letter_key(char final_byte)
{
    switch (final_byte) {
    case 'A':
        return scan_up;
    case 'B':
        return scan_down;
    case 'C':
        return scan_right;
    case 'D':
        return scan_left;
    case 'H':
        return scan_home;
    case 'F':
        return scan_end;
    case 'E':
        return scan_keypad_5; // without num lock
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return scan_function_key(final_byte - 'P' + 1); // F1 .. F4
    default:
        return {};
    }
}

// SS3 keys of the keypad in application mode.
ScanKey keypad_application_key(char final_byte)
{
    constexpr std::string_view digits = "pqrstuvwxy";
    if (const auto at = digits.find(final_byte); at != std::string_view::npos) {
        return scan_keypad_digits[at];
    }
    switch (final_byte) {
    case 'M':
        return scan_keypad_enter;
    case 'j':
        return scan_keypad_multiply;
    case 'k':
        return scan_keypad_plus;
    case 'm':
        return scan_keypad_minus;
    case 'n':
        return scan_keypad_delete;
    case 'o':
        return scan_keypad_divide;
    default:
        return letter_key(final_byte);
    }
}

// ---- the viewer's keys ----

struct ViewerKey {
    ScanKey key;
    ViewerAction action;
};

// Pause has no key of its own here: it arrives as a report of its own (kitty_pause).
constexpr std::array<ViewerKey, 10> viewer_key_table{{
    {us_layout_key('p').key, ViewerAction::toggle_pause},
    {us_layout_key('.').key, ViewerAction::step},
    {scan_left, ViewerAction::back},
    {scan_right, ViewerAction::forward},
    {scan_page_up, ViewerAction::previous_part},
    {us_layout_key('[').key, ViewerAction::previous_part},
    {scan_page_down, ViewerAction::next_part},
    {us_layout_key(']').key, ViewerAction::next_part},
    {scan_home, ViewerAction::beginning},
    {scan_function_key(12), ViewerAction::screenshot},
}};

const ViewerKey* find_viewer_key(ScanKey key)
{
    for (const auto& entry : viewer_key_table) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

// Shift is allowed (a shifted P is still P); Ctrl, Alt and the rest make another key of it.
constexpr int modifiers_not_viewer = ~(modifier_shift | modifier_locks) & 0xFF;

// Held down, these go on acting; a held P or F12 acts once.
bool acts_on_repeat(ViewerAction action)
{
    return action != ViewerAction::toggle_pause && action != ViewerAction::beginning &&
           action != ViewerAction::screenshot;
}

void append_code(KeyParserOutput& out, ScanKey key, bool release)
{
    append_scan_bytes(out.scan_codes, key, !release);
}

HeldKey* find_held(KeyParser& parser, ScanKey key)
{
    for (auto& held : parser.held) {
        if (held.code == key.code && held.extended == key.extended) {
            return &held;
        }
    }
    return nullptr;
}

// The hold rule: a press, or a repeat of a held key, holds it until legacy_hold_ms from now.
void hold_press(KeyParser& parser, ScanKey key, bool send_repeat, std::int64_t now_ms,
                KeyParserOutput& out)
{
    if (HeldKey* held = find_held(parser, key)) {
        held->release_ms = now_ms + legacy_hold_ms;
        if (send_repeat) {
            append_code(out, key, false);
        }
        return;
    }
    parser.held.push_back({key.code, key.extended, now_ms + legacy_hold_ms, parser.presses++});
    append_code(out, key, false);
}

void key_event(KeyParser& parser, ScanKey key, int modifiers, EventType type, bool exact,
               std::int64_t now_ms, KeyParserOutput& out)
{
    if (key.code == 0) {
        return;
    }
    // The listener's keys change the sound, never reach the machine: a press or a repeat is a
    // step, and there is nothing to hold or release.
    if (!key.extended && key.code >= listener_key_first && key.code <= listener_key_first + 2) {
        if (type != EventType::release) {
            out.listener_presses.push_back(key.code);
        }
        return;
    }
    if (const ViewerKey* viewer = find_viewer_key(key)) {
        auto& machine_keys = parser.machine_viewer_keys;
        const auto machine_key = std::find(machine_keys.begin(), machine_keys.end(), key);
        // A key the machine saw go down stays the machine's until it comes up.
        const bool machine_holds =
            exact ? machine_key != machine_keys.end() : find_held(parser, key) != nullptr;
        if (!machine_holds && parser.viewer_keys && (modifiers & modifiers_not_viewer) == 0) {
            if (type == EventType::press ||
                (type == EventType::repeat && acts_on_repeat(viewer->action))) {
                out.viewer_actions.push_back(viewer->action);
            }
            return;
        }
        if (exact && type == EventType::release) {
            if (machine_key == machine_keys.end()) {
                return; // went down as a viewer key: its release is the viewer's too
            }
            machine_keys.erase(machine_key);
        } else if (exact && machine_key == machine_keys.end()) {
            machine_keys.push_back(key);
        }
    }
    if (exact) {
        append_code(out, key, type == EventType::release);
        return;
    }
    if (type == EventType::release) {
        return; // the hold rule releases it
    }
    if (modifiers & modifier_shift) {
        hold_press(parser, scan_left_shift, false, now_ms, out);
    }
    if (modifiers & modifier_ctrl) {
        hold_press(parser, scan_left_ctrl, false, now_ms, out);
    }
    if (modifiers & modifier_alt) {
        hold_press(parser, scan_left_alt, false, now_ms, out);
    }
    hold_press(parser, key, true, now_ms, out);
}

// One byte outside an escape sequence (or after ESC, with Alt).
void plain_byte(KeyParser& parser, unsigned char byte, int modifiers, std::int64_t now_ms,
                KeyParserOutput& out)
{
    ScanKey key;
    switch (byte) {
    case 0x0D:
    case 0x0A:
        key = scan_enter;
        break;
    case 0x09:
        key = scan_tab;
        break;
    case 0x7F:
    case 0x08:
        key = scan_backspace;
        break;
    case 0x00:
        key = scan_space;
        modifiers |= modifier_ctrl;
        break;
    case 0x03:
        if (modifiers == 0) {
            out.interrupt = true;
            return;
        }
        key = ascii_key(U'c').key;
        modifiers |= modifier_ctrl;
        break;
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F: {
        constexpr std::array<char32_t, 4> controls{U'\\', U']', U'6', U'_'};
        key = ascii_key(controls[byte - 0x1C]).key;
        modifiers |= modifier_ctrl;
        break;
    }
    default:
        if (byte < 0x20) {
            key = ascii_key(static_cast<char32_t>('a' + byte - 1)).key;
            modifiers |= modifier_ctrl;
        } else if (byte < 0x7F) {
            const AsciiKey ascii = ascii_key(byte);
            key = ascii.key;
            modifiers |= ascii.shifted ? modifier_shift : 0;
        }
    }
    key_event(parser, key, modifiers, EventType::press, false, now_ms, out);
}

// The numbers of a CSI sequence's parameters: fields split by ';', sub-fields by ':'.
struct CsiParameters {
    std::array<std::array<std::uint32_t, 3>, 4> fields{};
    std::array<std::size_t, 4> sub_counts{};
    std::size_t count = 0;
};

bool parse_parameters(std::string_view text, CsiParameters& parameters)
{
    std::size_t field = 0;
    std::size_t sub = 0;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != ';' && text[at] != ':') {
            if (text[at] < '0' || text[at] > '9') {
                return false;
            }
            continue;
        }
        if (field < parameters.fields.size() && sub < 3) {
            std::uint32_t value = 0;
            const auto digits = text.substr(start, at - start);
            if (!digits.empty()) {
                const auto result =
                    std::from_chars(digits.data(), digits.data() + digits.size(), value);
                if (result.ec != std::errc{}) {
                    return false;
                }
            }
            parameters.fields[field][sub] = value;
            parameters.sub_counts[field] = sub + 1;
        }
        if (at < text.size() && text[at] == ':') {
            ++sub;
        } else {
            ++field;
            sub = 0;
        }
        start = at + 1;
    }
    parameters.count = std::min(field, parameters.fields.size());
    return true;
}

std::uint32_t parameter(const CsiParameters& parameters, std::size_t field, std::size_t sub,
                        std::uint32_t fallback)
{
    if (field >= parameters.count || sub >= parameters.sub_counts[field] ||
        parameters.fields[field][sub] == 0) {
        return fallback;
    }
    return parameters.fields[field][sub];
}

void control_sequence(KeyParser& parser, std::string_view body, char final_byte,
                      std::int64_t now_ms, KeyParserOutput& out)
{
    if (!body.empty() && body.front() == '?') {
        if (final_byte == 'u') {
            CsiParameters flags;
            if (parse_parameters(body.substr(1), flags)) {
                out.keyboard_flags = static_cast<int>(parameter(flags, 0, 0, 0));
            }
        } else if (final_byte == 'c') {
            out.device_attributes = true;
        } else if (final_byte == 'y' && body.size() >= 2 && body.back() == '$') {
            CsiParameters mode;
            if (parse_parameters(body.substr(1, body.size() - 2), mode) && mode.count == 2 &&
                mode.fields[0][0] == 2026 && mode.fields[1][0] <= 4) {
                out.synchronized_output = static_cast<int>(mode.fields[1][0]);
            }
        }
        return;
    }
    CsiParameters parameters;
    if (!parse_parameters(body, parameters)) {
        return; // private or malformed: nothing a key sends
    }
    const std::uint32_t number = parameter(parameters, 0, 0, 1);
    // Modifier values beyond the protocol's eight bits are nonsense: ignore the report.
    const std::uint32_t modifier_value = parameter(parameters, 1, 0, 1);
    if (modifier_value > 256) {
        return;
    }
    const int modifiers = static_cast<int>(modifier_value - 1) & 0xFF;
    const std::uint32_t type_value = parameter(parameters, 1, 1, 1);
    const EventType type = type_value == 2   ? EventType::repeat
                           : type_value == 3 ? EventType::release
                                             : EventType::press;
    const bool exact = parser.releases_reported;
    const bool modified_key = final_byte == '~' && number == 27 && parameters.count >= 3;
    if ((final_byte == 'u' || modified_key) && type == EventType::press &&
        (modifiers & ~modifier_locks) == modifier_ctrl &&
        (modified_key ? parameter(parameters, 2, 0, 0) : number) == kitty_letter_c) {
        out.interrupt = true;
        return;
    }
    ScanKey key;
    if (final_byte == 'u') {
        if (number == kitty_pause) {
            if (parser.viewer_keys && (modifiers & modifiers_not_viewer) == 0) {
                if (type == EventType::press) {
                    out.viewer_actions.push_back(ViewerAction::toggle_pause);
                }
                return;
            }
            if (type == EventType::press) {
                out.scan_codes.insert(out.scan_codes.end(), scan_pause_sequence.begin(),
                                      scan_pause_sequence.end());
            }
            return;
        }
        key = kitty_key(number);
    } else if (final_byte == '~') {
        if (modified_key) {
            key = kitty_key(parameter(parameters, 2, 0, 0)); // xterm's modified keys
        } else {
            key = tilde_key(number);
        }
    } else if (final_byte == 'Z') {
        key = scan_tab;
        key_event(parser, key, modifiers | modifier_shift, type, exact, now_ms, out);
        return;
    } else {
        key = letter_key(final_byte);
    }
    key_event(parser, key, modifiers, type, exact, now_ms, out);
}

void finish_sequence(KeyParser& parser, std::int64_t now_ms, KeyParserOutput& out)
{
    // Taken out whole, so the parser is ready for the next byte whatever the report does.
    const std::string sequence = std::exchange(parser.sequence, {});
    if (sequence.size() < 3) {
        return; // ESC, an introducer and a final byte at the least
    }
    const char final_byte = sequence.back();
    if (sequence[1] == 'O') {
        key_event(parser, keypad_application_key(final_byte), 0, EventType::press, false, now_ms,
                  out);
        return;
    }
    control_sequence(parser, std::string_view(sequence).substr(2, sequence.size() - 3), final_byte,
                     now_ms, out);
}

constexpr std::size_t longest_sequence = 64;
constexpr std::size_t longest_osc = 128;

// An operating system command the terminal sent: palette colours, "4;INDEX;COLOUR" pairs.
void finish_osc(KeyParser& parser, KeyParserOutput& out)
{
    std::string_view text(parser.sequence);
    text.remove_prefix(2);
    parser.sequence.clear();
    if (text.substr(0, 2) != "4;") {
        return;
    }
    text.remove_prefix(2);
    while (!text.empty()) {
        const std::size_t index_end = text.find(';');
        if (index_end == std::string_view::npos) {
            return;
        }
        const std::string_view digits = text.substr(0, index_end);
        int index = 0;
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (digits.empty() || result.ec != std::errc{} ||
            result.ptr != digits.data() + digits.size()) {
            return;
        }
        text.remove_prefix(index_end + 1);
        const std::size_t colour_end = std::min(text.find(';'), text.size());
        const std::string_view colour = text.substr(0, colour_end);
        if (!colour.empty() && colour != "?") {
            out.palette_colours.push_back({index, std::string(colour)});
        }
        text.remove_prefix(std::min(colour_end + 1, text.size()));
    }
}

void sequence_byte(KeyParser& parser, unsigned char byte, std::int64_t now_ms,
                   KeyParserOutput& out);

// A byte of an operating system command (ESC ] ... BEL or ESC \).
void osc_byte(KeyParser& parser, unsigned char byte, std::int64_t now_ms, KeyParserOutput& out)
{
    if (parser.sequence.size() == 2 && (byte < '0' || byte > '9')) {
        // Not a terminal's reply but Alt and ]: the byte after it is a key of its own.
        parser.sequence.clear();
        plain_byte(parser, ']', modifier_alt, now_ms, out);
        key_parser_feed(parser, std::string_view(reinterpret_cast<const char*>(&byte), 1), now_ms,
                        out);
        return;
    }
    if (parser.sequence.back() == '\x1b') {
        parser.sequence.pop_back();
        if (byte == '\\') {
            finish_osc(parser, out);
            return;
        }
        // Cut short: what follows the ESC is a sequence of its own.
        parser.sequence = "\x1b";
        parser.sequence_start_ms = now_ms;
        sequence_byte(parser, byte, now_ms, out);
        return;
    }
    if (byte == 0x07) {
        finish_osc(parser, out);
    } else if (byte == 0x1B ||
               (byte >= 0x20 && byte <= 0x7E && parser.sequence.size() < longest_osc)) {
        parser.sequence += static_cast<char>(byte);
    } else {
        parser.sequence.clear();
    }
}
// An escape sequence cut short this long ago will not be completed.
constexpr std::int64_t abandoned_sequence_ms = 1000;

void sequence_byte(KeyParser& parser, unsigned char byte, std::int64_t now_ms, KeyParserOutput& out)
{
    if (parser.sequence.size() == 1) {
        if (byte == '[' || byte == 'O' || byte == ']') {
            parser.sequence += static_cast<char>(byte);
            return;
        }
        parser.sequence.clear();
        if (byte == 0x1B) {
            // The first ESC stood alone: the Esc key, and a new sequence begins.
            key_event(parser, scan_escape, 0, EventType::press, false, now_ms, out);
            parser.sequence = "\x1b";
            parser.sequence_start_ms = now_ms;
            return;
        }
        plain_byte(parser, byte, modifier_alt, now_ms, out);
        return;
    }
    if (parser.sequence[1] == 'O') {
        parser.sequence += static_cast<char>(byte);
        finish_sequence(parser, now_ms, out);
        return;
    }
    if (parser.sequence[1] == ']') {
        osc_byte(parser, byte, now_ms, out);
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        parser.sequence += static_cast<char>(byte);
        finish_sequence(parser, now_ms, out);
    } else if (byte >= 0x20 && byte <= 0x3F && parser.sequence.size() < longest_sequence) {
        parser.sequence += static_cast<char>(byte);
    } else {
        // Not a sequence after all: drop it; an ESC starts a new one.
        parser.sequence.clear();
        if (byte == 0x1B) {
            parser.sequence = "\x1b";
            parser.sequence_start_ms = now_ms;
        }
    }
}

} // namespace

void key_parser_feed(KeyParser& parser, std::string_view bytes, std::int64_t now_ms,
                     KeyParserOutput& out)
{
    key_parser_advance(parser, now_ms, out);
    for (const char signed_byte : bytes) {
        const auto byte = static_cast<unsigned char>(signed_byte);
        if (!parser.sequence.empty()) {
            sequence_byte(parser, byte, now_ms, out);
        } else if (parser.utf8_continuations > 0 && (byte & 0xC0) == 0x80) {
            --parser.utf8_continuations;
        } else if (byte == 0x1B) {
            parser.utf8_continuations = 0;
            parser.sequence = "\x1b";
            parser.sequence_start_ms = now_ms;
        } else if (byte >= 0x80) {
            // A character no key of ours sends: skip it whole.
            parser.utf8_continuations = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        } else {
            parser.utf8_continuations = 0;
            plain_byte(parser, byte, 0, now_ms, out);
        }
    }
}

void key_parser_advance(KeyParser& parser, std::int64_t now_ms, KeyParserOutput& out)
{
    if (parser.sequence == "\x1b" && now_ms - parser.sequence_start_ms >= escape_wait_ms) {
        parser.sequence.clear();
        // Pressed when the wait ran out, however late we look.
        key_event(parser, scan_escape, 0, EventType::press, false,
                  parser.sequence_start_ms + escape_wait_ms, out);
    } else if (!parser.sequence.empty() &&
               now_ms - parser.sequence_start_ms >= abandoned_sequence_ms) {
        parser.sequence.clear();
    }
    std::vector<HeldKey> due;
    for (const auto& held : parser.held) {
        if (held.release_ms <= now_ms) {
            due.push_back(held);
        }
    }
    if (due.empty()) {
        return;
    }
    std::erase_if(parser.held, [now_ms](const HeldKey& held) { return held.release_ms <= now_ms; });
    std::sort(due.begin(), due.end(), [](const HeldKey& first, const HeldKey& second) {
        return first.release_ms != second.release_ms ? first.release_ms < second.release_ms
                                                     : first.order > second.order;
    });
    for (const auto& held : due) {
        append_code(out, {held.code, held.extended}, true);
    }
}

std::int64_t key_parser_deadline(const KeyParser& parser)
{
    std::int64_t deadline = -1;
    const auto consider = [&deadline](std::int64_t when) {
        deadline = deadline < 0 ? when : std::min(deadline, when);
    };
    if (parser.sequence == "\x1b") {
        consider(parser.sequence_start_ms + escape_wait_ms);
    } else if (!parser.sequence.empty()) {
        consider(parser.sequence_start_ms + abandoned_sequence_ms);
    }
    for (const auto& held : parser.held) {
        consider(held.release_ms);
    }
    return deadline;
}
