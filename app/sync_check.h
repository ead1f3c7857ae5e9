#pragma once
// app/sync_check.h: --sync-check, a flash with every click, to set --av-offset by eye and ear.

// Main flow, with the machine and the frontend started, in place of demo_main: status 0 after
// Esc or 30 seconds.
int run_sync_check();
