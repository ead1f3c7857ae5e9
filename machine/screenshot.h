#pragma once
// machine/screenshot.h: a PNG of the refresh shown, through the same 9-dot scan-out as every
// picture, into the user's pictures folder (the XDG user folders), else the current folder.

#include <cstdint>
#include <string>

// Writes the picture of the page shown now; true with the file's path in `path`, false with the
// reason in `error`. Any thread; the caller prints the console line naming the file. The name
// holds the local date and time and the refresh's number ("textdemo-2026-12-26-101530-r004211.png")
// and never replaces a file: a name taken gets "-2", "-3", ... before ".png".
bool screenshot_take(std::string& path, std::string& error);

// Whoever shows refresh `refresh` (the refresh thread or the main flow's wait), after the
// frontend's present: keeps a copy of the page it showed, for the next screenshot. The real clock
// only (a virtual run has no viewer to press the key, and copies nothing). Never waits: a
// screenshot being copied out leaves this refresh unkept.
void screenshot_keep_shown(std::uint32_t refresh);

// The folder screenshots go to: XDG_PICTURES_DIR of user-dirs.dirs in $XDG_CONFIG_HOME (else
// ~/.config), with $HOME expanded and quotes taken as the shell takes them, when it names an
// existing folder; else "" (the current folder).
std::string screenshot_folder();
