// machine/key_script.cpp: the key script. Parsed whole before anything starts, so a bad line never
// leaves a half-run demo; consumed by the refresh (real clock) or the main flow's wait (virtual).

#include "machine/key_script.h"

#include <array>
#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>

#include "machine/escaped_text.h"
#include "main/scan_codes.h"

namespace {

// Turns script text into a list of timed events and hands them out one by one as the tick count
// passes them. Parsing fills a caller's vector and touches no shared state; loading splits that
// vector into scan-code bytes and viewer lines, each with its own read position under one mutex.
// From then on a consumer asks with the current tick count until it gets false. Console reads take
// from the same byte queue, so a byte goes either to the keyboard handler or to the console, and
// only a rewind brings it back.
struct KeyName {
    std::string_view name;
    ScanKey key;
    int console_key;
};

// The letters a to z are keys too, by the US layout, each typing its own letter.
constexpr std::array<KeyName, 11> key_names{{
    {"esc", scan_escape, 27},
    {"space", scan_space, ' '},
    {"enter", scan_enter, 13},
    {"kp_minus", scan_keypad_minus, '-'},
    {"kp_plus", scan_keypad_plus, '+'},
    {"kp_delete", scan_keypad_delete, 0},
    {"delete", scan_delete, 0},
    {"lctrl", scan_left_ctrl, -1},
    {"rctrl", scan_right_ctrl, -1},
    {"lalt", scan_left_alt, -1},
    {"ralt", scan_right_alt, -1},
}};

// The key a script names; code 0 for a name no key has.
KeyName find_key(std::string_view name)
{
    for (const auto& key : key_names) {
        if (key.name == name) {
            return key;
        }
    }
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        return {name, us_layout_key(name[0]).key, name[0]};
    }
    return {};
}

// The script is written once before the threads start and then consumed by one thread at a time
// (the refresh thread, or the main flow at the refresh warning); the lock keeps that honest.
std::mutex script_mutex;
// Kept in file order, not sorted by tick. Only the front entry is tested, so with ticks 10 then 5
// the second waits behind the first and both come at 10.
std::vector<ScriptedByte> script;
std::size_t next_byte = 0;
std::vector<ScriptedByte> view_lines;
std::size_t next_view_line = 0;

// The words of a "view" line, by ViewerAction's order.
constexpr std::array<std::string_view, 8> view_words{"pause",    "step", "back",      "forward",
                                                     "previous", "next", "beginning", "screenshot"};
std::atomic<bool> script_active{false};

// The whole text must be the number: "12x" and an empty text fail. On failure `value` keeps what
// it held.
bool parse_number(std::string_view text, std::int64_t& value, int base = 10)
{
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, base);
    return result.ec == std::errc{} && result.ptr == end;
}

} // namespace

// Events are appended to `bytes`, which is not cleared first; after a failure it still holds those
// of the lines before the bad one.
bool parse_key_script(const std::string& text, std::vector<ScriptedByte>& bytes, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    for (int line_number = 1; std::getline(lines, line); ++line_number) {
        // The word reader would skip a carriage return anyway; removing it keeps it out of the
        // line quoted in an error.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream words(line);
        std::string tick_word, direction, key, extra;
        if (!(words >> tick_word)) {
            continue; // blank
        }
        if (tick_word[0] == '#') {
            continue;
        }
        const auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line_number) + ": " + why + ": \"" +
                    escaped_text(line) + "\"";
            return false;
        };
        std::int64_t tick = 0;
        const auto* tick_end = tick_word.data() + tick_word.size();
        const auto parsed = std::from_chars(tick_word.data(), tick_end, tick);
        // On overflow from_chars still moves past all the digits, so 99999999999999999999 reaches
        // the message about the largest tick instead of the one about a malformed number.
        const bool too_large = parsed.ec == std::errc::result_out_of_range;
        // The sign is tested by itself because "-0" would parse as a valid 0.
        if (tick_word[0] == '-' || parsed.ptr != tick_end ||
            (parsed.ec != std::errc{} && !too_large)) {
            return fail("the tick must be a whole number 0 or more");
        }
        // The tick count is signed 32 bits: a later tick would never come, and the run with it.
        if (too_large || tick > std::numeric_limits<std::int32_t>::max()) {
            return fail("the tick must be at most 2147483647, the last the frame clock reaches");
        }
        if (!(words >> direction >> key)) {
            return fail("expected TICK down|up KEY");
        }
        if (direction == "view") {
            ScriptedByte event{tick, 0, -1};
            if (key == "seek") {
                std::int64_t refresh = 0;
                if (!(words >> extra) || !parse_number(extra, refresh) || refresh < 0 ||
                    refresh > std::numeric_limits<std::int32_t>::max() || (words >> extra)) {
                    return fail("expected TICK view seek REFRESH");
                }
                event.viewer_action = viewer_seek;
                event.seek_refresh = static_cast<std::uint32_t>(refresh);
            } else {
                // The index becomes the action's number, so "step" gives 1. An unmatched word
                // leaves the -1 that is tested next.
                for (std::size_t index = 0; index < view_words.size(); ++index) {
                    if (view_words[index] == key) {
                        event.viewer_action = static_cast<int>(index);
                    }
                }
                if (event.viewer_action < 0 || (words >> extra)) {
                    return fail("unknown viewer action \"" + escaped_text(key) + "\"");
                }
            }
            bytes.push_back(event);
            continue;
        }
        // Tested only after the view lines, since a seek has a fourth word. A remark after the key
        // counts as an extra word too and fails the line.
        if (words >> extra) {
            return fail("expected TICK down|up KEY");
        }
        if (direction != "down" && direction != "up") {
            return fail("expected down or up");
        }
        const bool down = direction == "down";
        // Only the four-character form counts as raw; "0x1" falls through and is reported as an
        // unknown key. The byte goes out as written: down or up must be there but does not alter
        // it.
        if (key.size() == 4 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
            std::int64_t raw = 0;
            if (!parse_number(std::string_view(key).substr(2), raw, 16)) {
                return fail("a raw byte is written 0xNN");
            }
            bytes.push_back({tick, static_cast<std::uint8_t>(raw), -1});
            continue;
        }
        const KeyName found = find_key(key);
        if (found.key.code == 0) {
            return fail("unknown key \"" + escaped_text(key) + "\"");
        }
        // The prefix is an event of its own with the same tick, directly before the code, so a
        // consumer draining the due bytes gets both in order.
        if (found.key.extended) {
            bytes.push_back({tick, scan_extended_prefix, -1});
        }
        const auto code = static_cast<std::uint8_t>(found.key.code | (down ? 0 : scan_break_bit));
        // Only a press carries a console key, so one keystroke answers one console read, not two.
        bytes.push_back({tick, code, down ? found.console_key : -1});
    }
    return true;
}

void key_script_load(std::vector<ScriptedByte> bytes)
{
    const std::lock_guard lock(script_mutex);
    script.clear();
    view_lines.clear();
    for (const ScriptedByte& event : bytes) {
        (event.viewer_action >= 0 ? view_lines : script).push_back(event);
    }
    next_byte = 0;
    next_view_line = 0;
    // Set even for an empty list: active means that a script was loaded, not that anything is left
    // in it.
    script_active.store(true);
}

bool key_script_active()
{
    return script_active.load();
}

// Counts key bytes alone; viewer lines still to come do not keep the script from being empty.
bool key_script_empty()
{
    const std::lock_guard lock(script_mutex);
    return next_byte >= script.size();
}

// Hands out one byte a call, so the caller repeats until false to catch up with several due at
// once.
bool key_script_next_due(std::int32_t ticks, std::uint8_t& byte)
{
    const std::lock_guard lock(script_mutex);
    if (next_byte >= script.size() || script[next_byte].tick > ticks) {
        return false;
    }
    byte = script[next_byte++].byte;
    return true;
}

bool key_script_next_view_due(std::int32_t ticks, ScriptedByte& event)
{
    const std::lock_guard lock(script_mutex);
    if (next_view_line >= view_lines.size() || view_lines[next_view_line].tick > ticks) {
        return false;
    }
    event = view_lines[next_view_line++];
    return true;
}

// Moves only the key position. With ticks 5, 5 and 9, a rewind after 5 skips two entries and the
// next byte is the one at 9.
void key_script_rewind_after(std::int32_t tick)
{
    const std::lock_guard lock(script_mutex);
    next_byte = 0;
    while (next_byte < script.size() && script[next_byte].tick <= tick) {
        ++next_byte;
    }
}

// Takes no account of ticks: a press due much later answers at once. Its release stays queued and
// still reaches the keyboard handler at its own tick.
int key_script_console_key()
{
    const std::lock_guard lock(script_mutex);
    while (next_byte < script.size()) {
        const ScriptedByte& event = script[next_byte++];
        // 0 is a real answer, given by the two delete keys; only negative values are passed over.
        if (event.console_key >= 0) {
            return event.console_key;
        }
    }
    return 13;
}
