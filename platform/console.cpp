// platform/console.cpp: the console writes and key reads of main/machine.h.

#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "main/machine.h"
#include "platform/key_script.h"

namespace {
// Sends console output and key reads to a frontend's hooks where they are set, and otherwise to
// the process's own stdout and stdin. Each hook is tested on its own at every call, so one may be
// set without the other. A key read without a hook tries the key script before the terminal.
ConsoleHooks console_hooks;

int read_terminal_key()
{
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // ICANON off delivers a key without waiting for Enter, and ECHO off keeps it from showing;
        // saved is put back after the read.
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char key = 13;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    return got == 1 ? key : 13; // no console at all: as if Enter, so nothing waits forever
}
} // namespace

void console_set_hooks(const ConsoleHooks& hooks)
{
    console_hooks = hooks;
}

void write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void console_write(const char* bytes, std::size_t size)
{
    if (console_hooks.write != nullptr) {
        console_hooks.write(bytes, size);
        return;
    }
    // Text still in stdio's buffer has to go out first, or the direct write would overtake it.
    std::fflush(stdout);
    write_all(STDOUT_FILENO, bytes, size);
}

int console_read_key()
{
    if (console_hooks.read_key != nullptr) {
        return console_hooks.read_key();
    }
    if (key_script_active()) {
        return key_script_console_key();
    }
    return read_terminal_key();
}
