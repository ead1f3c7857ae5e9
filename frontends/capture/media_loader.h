#pragma once
// frontends/capture/media_loader.h: the capture's media module, loaded on the first need. The
// capture's code calls FFmpeg's functions by their own names; the program defines them here and
// passes each call to the module's entry (frontends/capture/media_module.cpp).

#include <string>

// Main thread, before a capture opens anything: loads textdemo-media.so from beside the program
// (the build) or from the install's libexec/textdemo. False with the reason, naming where it
// looked.
bool media_module_load(std::string& error);
