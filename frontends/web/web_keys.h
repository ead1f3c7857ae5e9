#pragma once
// frontends/web/web_keys.h: the browser's keys as the machine's scan codes: a key event's position
// (its DOM `code`, which is the same on every layout) to the set-1 make or break bytes the other
// frontends send.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "machine/viewer.h"

// Appends the bytes of one press (`pressed`) or release to `out`; nothing for a key the machine
// does not have. A page cannot see Ctrl+Alt+Delete, so End pressed with Ctrl and Alt held
// (`ctrl_and_alt`) is the Delete key, and its release too.
void web_key_bytes(std::string_view dom_code, bool pressed, bool ctrl_and_alt,
                   std::vector<std::uint8_t>& out);

// The viewer's action on a key position, the same set as the other frontends': P and Pause, '.',
// Left and Right, PageUp and PageDown or '[' and ']', Home; and F9 for the screenshot, since the
// browser keeps F12 for its developer tools. Nothing for every other key.
std::optional<ViewerAction> web_viewer_action(std::string_view dom_code);
