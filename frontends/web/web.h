#pragma once
// frontends/web/web.h: the browser frontend: the page (page/page.js) drives the clock from its
// audio and animation callbacks, sends its keys, and draws the pictures this scans out.

#include <string>

#include "frontends/settings.h"

bool web_start(const FrontendSettings& settings, std::string& error);
// The page as the headless machine: nothing shown but the recorders' pictures, and the virtual
// clock hands the page back its turn now and then, so it stays responsive through a long run.
bool web_headless_start(const FrontendSettings& settings, std::string& error);
void web_stop();
