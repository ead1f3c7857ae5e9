#pragma once
// machine/termination.h: the end by a signal. SIGINT, SIGTERM and SIGHUP (and Ctrl+C typed in a
// frontend) end the program through the exit path, so every exit handler gives back what it holds
// (the terminal, the recorders' files, a capture), and then by the same signal, so whoever started
// us sees it.

// Main thread, first thing, before any other exit handler is registered and before SDL starts:
// installs the handlers (a signal that was ignored when we started stays ignored) and registers
// the exit handler that ends the process by the signal caught, after all the others.
void termination_install();

// Ends the program as `signal_number` would, from any thread: the main flow takes the exit path at
// its next wait. A second request, or a second signal, ends the process at once.
void termination_request(int signal_number);

// A frontend's async-signal-safe restore, run when a second signal cannot wait for the exit path;
// null: none.
void termination_set_emergency_restore(void (*restore)());

// Readable once an end by a signal has been asked for; -1 before termination_install. A read of
// the console outside the machine's wait watches it too.
int termination_fd();
