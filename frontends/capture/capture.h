#pragma once
// frontends/capture/capture.h: the capture frontend: the demo rendered to a file on the virtual
// clock, one picture per refresh with exactly that refresh's audio (--record FILE), or a stream of
// them on standard output (--record - --format NAME).

#include <string>

#include "frontends/settings.h"

// Before anything starts: false with `error` when the options cannot make a capture of `file`
// (an unknown extension; "-" without --format, with one that must seek, or onto a terminal; a
// --format that is not the extension's; --lossless, --quality, --frames or --fps where the file
// type takes none). `format` is --format's value, empty when not given.
bool capture_check(const std::string& file, const std::string& format, bool lossless,
                   bool quality_given, bool frames_given, bool fps_given, std::string& error);

// Main thread, before the demo: opens the output (a file that cannot be created ends the program
// with status 1 and the reason) and takes the refresh's pictures and the music's frames.
bool capture_start(const FrontendSettings& settings, std::string& error);
// At exit: finishes the file up to the last whole frame and prints the summary line.
void capture_stop();
