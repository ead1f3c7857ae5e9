#pragma once
// machine/escaped_text.h: bytes from outside (a file's lines, file names, the command line) as our
// messages quote them: a line holding escape sequences must not retitle or clear the user's
// terminal through a warning.

#include <string>
#include <string_view>

// Printable ASCII and valid UTF-8 pass as they are; control bytes (C0, DEL and the C1 controls),
// bytes that are not valid UTF-8 and the backslash itself come out escaped: \0, \x1b, \\.
std::string escaped_text(std::string_view bytes);
