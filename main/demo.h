#pragma once
// main/demo.h: the program's control flow: start-up, the part sequence, shut-down.

// The whole run; returns the exit status, with which the process then ends through std::exit.
int demo_main();

// The same in two steps, for a run that starts again in the process (the viewer's seeks and
// loops). demo_setup: the setup screens and the refresh check, -1 to go on, else the exit status.
// demo_run_after_setup: the music, the parts and the closing; returns the exit status.
int demo_setup();
int demo_run_after_setup();
// Every piece of the core's state as before demo_run_after_setup's first run (the frame clock,
// the keyboard handler, the random numbers, the parts' globals), and the sound system's module
// and timer gone: called between an interrupted run and the next.
void demo_reset();
