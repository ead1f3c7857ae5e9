#pragma once
// machine/key_script.h: the scripted keyboard of the headless machine: lines "TICK down|up KEY",
// delivered as scan-code bytes once the machine has called the timer handler TICK times (the demo's
// frame_ticks then), and lines "TICK view ACTION", the viewer's controls asked for at that tick.

#include <cstdint>
#include <string>
#include <vector>

struct ScriptedByte {
    std::int64_t tick;
    std::uint8_t byte;
    int console_key; // what reading the console gives for this event, -1 for a release or prefix
    // A "view" line: the ViewerAction's number (machine/viewer.h), or viewer_seek with the refresh
    // in seek_refresh; -1 for a key.
    int viewer_action = -1;
    std::uint32_t seek_refresh = 0;
};
inline constexpr int viewer_seek = 100;

// Parses a whole script; on a bad line, false with `error` naming the line.
bool parse_key_script(const std::string& text, std::vector<ScriptedByte>& bytes,
                      std::string& error);

void key_script_load(std::vector<ScriptedByte> bytes);
bool key_script_active();
bool key_script_empty();
// The next byte due at `ticks`, in file order; false when none is due.
bool key_script_next_due(std::int32_t ticks, std::uint8_t& byte);
// The next "view" line due at `ticks`. Those lines are taken once each, in file order, whatever
// the seeks do to the ticks.
bool key_script_next_view_due(std::int32_t ticks, ScriptedByte& event);
// After the run restarts to replay up to tick `tick`: the keys after it come again as they fall
// due (the ones before it come from the viewer's key log).
void key_script_rewind_after(std::int32_t tick);
// The console's answer to a key read: the next scripted press (with the bytes before it dropped),
// or Enter when the script has none.
int key_script_console_key();
