#pragma once
// main/demo.h: the program's control flow: start-up, the part sequence, shut-down.

// The whole run; returns the exit status, with which the process then ends through std::exit.
int demo_main();
