#pragma once
// machine/screenshot.h: a PNG of the refresh shown, through the same 9-dot scan-out as every
// picture, into the user's pictures folder (the XDG user folders), else the current folder.

#include <string>

// Writes the picture of the page shown now; true with the file's path in `path`, false with the
// reason in `error`. Any thread; the caller prints the console line naming the file.
bool screenshot_take(std::string& path, std::string& error);
