#pragma once
// frontends/window/window_keys.h: the window's keys as the machine's scan codes. A key comes as
// SDL's scancode (its position, the same on every layout), taken here as a plain number so that
// nothing of SDL shows through this header. While the demo runs, the viewer's keys are taken from
// the machine's keys here.

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/viewer.h"

// Appends the bytes the machine's keyboard sends when the key at SDL scancode `scancode` goes down
// (`pressed`) or up: the make or break code, after the prefix 0xE0 for the extended keys. Appends
// nothing for a key the machine's keyboard does not have.
void window_key_bytes(std::int32_t scancode, bool pressed, std::vector<std::uint8_t>& out);

// The viewer's action of the key at SDL scancode `scancode` (P, Pause, '.', the arrows left and
// right, PageUp, PageDown, '[', ']', Home, F12); none for any other key.
std::optional<ViewerAction> window_viewer_action(std::int32_t scancode);

// Where a key event goes. While the demo runs (`viewer_keys`) a viewer key without Ctrl, Alt or
// the system key is the viewer's: it sends no scan code, and its press (and for the keys that
// move through time, its repeats) is an action. Otherwise the key goes to the machine; one that
// went down there stays the machine's until it comes up, so the machine never sees it stuck.
struct WindowKeyRoute {
    std::optional<ViewerAction> action;
    bool to_machine = true;
};
struct WindowViewerKeys {
    std::vector<std::int32_t> machine_held; // viewer keys that went down to the machine
};
WindowKeyRoute window_key_route(WindowViewerKeys& keys, std::int32_t scancode, bool pressed,
                                bool repeat, bool modified, bool viewer_keys);
