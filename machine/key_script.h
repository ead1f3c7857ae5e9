#pragma once
// machine/key_script.h: the scripted keyboard of the headless machine: lines "TICK down|up KEY",
// delivered as scan-code bytes once the machine has called the timer handler TICK times (the demo's
// frame_ticks then).

#include <cstdint>
#include <string>
#include <vector>

struct ScriptedByte {
    std::int64_t tick;
    std::uint8_t byte;
    int console_key; // what reading the console gives for this event, -1 for a release or prefix
};

// Parses a whole script; on a bad line, false with `error` naming the line.
bool parse_key_script(const std::string& text, std::vector<ScriptedByte>& bytes,
                      std::string& error);

void key_script_load(std::vector<ScriptedByte> bytes);
bool key_script_active();
bool key_script_empty();
// The next byte due at `ticks`, in file order; false when none is due.
bool key_script_next_due(std::int32_t ticks, std::uint8_t& byte);
// The console's answer to a key read: the next scripted press (with the bytes before it dropped),
// or Enter when the script has none.
int key_script_console_key();
