// machine/screenshot.cpp: the PNG of the refresh shown (a first form that refuses; the writer
// follows).

#include "machine/screenshot.h"

bool screenshot_take(std::string& path, std::string& error)
{
    path.clear();
    error = "screenshots are not available yet";
    return false;
}
