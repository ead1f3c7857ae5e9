// machine/termination.cpp: the end by a signal. The handler only notes the signal and writes one
// byte to a pipe (what is safe in a handler); a thread of ours reads it and asks the main flow to
// end, which it does at its next wait through std::exit, so every exit handler runs. The last of
// them ends the process by the same signal, its default action restored.

#include "machine/termination.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "machine/machine_control.h"

namespace {

std::atomic<int> caught_signal{0}; // the first asked for; 0: none
std::atomic<void (*)()> emergency_restore{nullptr};
// The handler to the watcher thread; and, never read, one byte that shows a request to anyone
// who polls termination_fd.
std::array<int, 2> signal_pipe{-1, -1};
std::array<int, 2> ended_pipe{-1, -1};

[[noreturn]] void die_by(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal_number);
    _exit(128 + signal_number); // only if the signal could not end us
}

// Async-signal-safe: a handler and the frontends' key threads both come here.
void take_request(int signal_number)
{
    int none = 0;
    if (caught_signal.compare_exchange_strong(none, signal_number)) {
        const auto byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] ssize_t ignored = write(signal_pipe[1], &byte, 1);
        ignored = write(ended_pipe[1], &byte, 1);
        return;
    }
    // A second one: the main flow is not getting there (stuck, or the exit path is); leave now.
    if (const auto restore = emergency_restore.load()) {
        restore();
    }
    die_by(signal_number);
}

#if !defined(__EMSCRIPTEN__) // a browser page has no signals and no threads of ours
void on_termination_signal(int signal_number)
{
    const int saved_errno = errno;
    take_request(signal_number);
    errno = saved_errno;
}

// Watcher thread: turns the handler's byte into the machine's exit request, which wakes the main
// flow's wait (something a handler must not do itself).
void run_watcher_thread()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(signal_pipe[0], &byte, 1);
        if (got == 1) {
            machine_request_exit(128 + byte);
        } else if (got == 0 || errno != EINTR) {
            return;
        }
    }
}

// The first exit handler registered, so the last to run: everything has been given back.
void end_by_caught_signal()
{
    if (const int signal_number = caught_signal.load(); signal_number != 0) {
        std::fflush(nullptr);
        die_by(signal_number);
    }
}
#endif

} // namespace

void termination_install()
{
#if !defined(__EMSCRIPTEN__)
    if (pipe2(signal_pipe.data(), O_CLOEXEC) != 0 || pipe2(ended_pipe.data(), O_CLOEXEC) != 0) {
        return; // the signals keep their default action: they still end the program
    }
    std::atexit(end_by_caught_signal);
    // The watcher blocks in its read until the process ends; nothing needs to stop it.
    std::thread(run_watcher_thread).detach();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_termination_signal;
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) { // nohup, or a background job's SIGINT
            sigaction(signal_number, &action, nullptr);
        }
    }
#endif
}

void termination_request(int signal_number)
{
    if (signal_pipe[1] < 0) {
        machine_request_exit(128 + signal_number); // not installed (a test of a frontend alone)
        return;
    }
    take_request(signal_number);
}

void termination_set_emergency_restore(void (*restore)())
{
    emergency_restore.store(restore);
}

int termination_fd()
{
    return ended_pipe[0];
}
