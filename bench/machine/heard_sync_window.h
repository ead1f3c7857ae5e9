#pragma once
// bench/machine/heard_sync_window.h: the window's pictures timed for the heard-sync benchmark. A
// private X server (Xvfb) holds the program's window; its picture is read back from the server
// over shared memory more than a thousand times a second, and each page of the dump is drawn here
// as the window draws it, so the moment the window first shows a refresh's page is known. Apart
// from heard_sync.cpp because Xlib's names (Display, Window, None) would clash there.

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include <sys/types.h>

// Starts Xvfb on a free display; its name (":N"), empty when it does not start.
std::string window_watch_start_server(pid_t& server);
// Once the program runs there: finds its window (the first call that sees it), reads its picture
// and notes when it changed, in seconds since `start` (the middle of the server's answer). False
// while no window is found or the server is gone.
bool window_watch_poll(std::chrono::steady_clock::time_point start);
// A record of the page dump as it arrives: the page the window should show for that refresh.
void window_watch_page(std::span<const std::uint8_t> record);
// Per refresh: when the window first showed its page, for the pages that differed from the one
// before where the picture is sampled.
const std::map<std::uint32_t, double>& window_watch_shown();
// Reads of the window's picture a second over the run; the pages unlike the one before (of
// which window_watch_shown holds those the window was seen showing).
double window_watch_polls_per_second();
std::size_t window_watch_changed_pages();
void window_watch_stop();
