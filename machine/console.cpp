// machine/console.cpp: the console writes and key reads of main/machine_services.h.

#include "machine/console.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "machine/key_script.h"
#include "machine/termination.h"
#include "main/machine_services.h"
#include "main/scan_codes.h"

namespace {
ConsoleHooks console_hooks;

// The system keyboard handler's state and queue. Written by the keyboard source's thread, taken by
// the main flow; the lock is held for a few instructions only.
std::mutex console_keys_mutex;
std::array<ConsoleKey, 16> console_keys{}; // a keyboard buffer's worth
std::size_t console_key_first = 0;
std::size_t console_key_count = 0;
bool console_extended = false;
int console_pause_bytes = 0; // bytes of the Pause key's sequence still to pass over
bool console_shift = false;
bool console_ctrl = false;

// What a make code types on the US layout, unshifted and shifted; 0 for none.
char typed_character(std::uint8_t code, bool shift, bool ctrl)
{
    const ScanKey key{code};
    if (key == scan_escape) {
        return '\x1b';
    }
    if (key == scan_backspace) {
        return '\b';
    }
    if (key == scan_tab) {
        return '\t';
    }
    if (key == scan_enter) {
        return '\r';
    }
    if (key == scan_keypad_minus) {
        return '-';
    }
    if (key == scan_keypad_plus) {
        return '+';
    }
    const char character = us_layout_character(code, shift);
    if (ctrl && character >= 'a' && character <= 'z') {
        return static_cast<char>(character - 'a' + 1);
    }
    if (ctrl && character >= 'A' && character <= 'Z') {
        return static_cast<char>(character - 'A' + 1);
    }
    return character;
}

int read_terminal_key()
{
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // A signal's end is taken at the machine's wait, which this read is not: wait for either.
    std::array<pollfd, 2> watched{{{STDIN_FILENO, POLLIN, 0}, {termination_fd(), POLLIN, 0}}};
    while (poll(watched.data(), watched.size(), -1) < 0 && errno == EINTR) {
    }
    unsigned char key = 13;
    const bool ending = (watched[1].revents & POLLIN) != 0;
    const ssize_t got = ending ? 0 : read(STDIN_FILENO, &key, 1);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    if (ending) {
        machine_wait_until(WaitReason::any_key, [] { return false; }); // ends at its first test
    }
    return got == 1 ? key : 13; // no console at all: as if Enter, so nothing waits forever
}
} // namespace

void console_set_hooks(const ConsoleHooks& hooks)
{
    console_hooks = hooks;
}

void console_message(const char* format, ...)
{
    if (console_hooks.before_message != nullptr) {
        console_hooks.before_message();
    }
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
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
    std::fflush(stdout);
    write_all(STDOUT_FILENO, bytes, size);
}

void console_keyboard_byte(std::uint8_t byte)
{
    const std::lock_guard lock(console_keys_mutex);
    if (console_pause_bytes > 0) {
        --console_pause_bytes;
        return;
    }
    if (byte == scan_pause_prefix) {
        console_pause_bytes = 2; // 0x1D 0x45, and again 0x9D 0xC5 after the second 0xE1
        return;
    }
    if (byte == scan_extended_prefix) {
        console_extended = true;
        return;
    }
    const bool extended = console_extended;
    console_extended = false;
    const bool release = (byte & scan_break_bit) != 0;
    const auto code = static_cast<std::uint8_t>(byte & ~scan_break_bit);
    if (code == scan_left_shift.code || code == scan_right_shift.code) {
        console_shift = !release;
        return;
    }
    if (code == scan_left_ctrl.code) {
        console_ctrl = !release;
        return;
    }
    if (release || code == scan_left_alt.code || console_key_count == console_keys.size()) {
        return;
    }
    // The extended keys (arrows, the editing block) type nothing, except the keypad's Enter and /.
    char character = 0;
    if (!extended) {
        character = typed_character(code, console_shift, console_ctrl);
    } else if (code == scan_keypad_enter.code) {
        character = '\r';
    } else if (code == scan_keypad_divide.code) {
        character = '/';
    }
    console_keys[(console_key_first + console_key_count) % console_keys.size()] = {code, extended,
                                                                                   character};
    ++console_key_count;
}

ConsoleKey console_take_key()
{
    machine_wait_until(WaitReason::any_key, [] {
        const std::lock_guard lock(console_keys_mutex);
        return console_key_count > 0;
    });
    const std::lock_guard lock(console_keys_mutex);
    const ConsoleKey key = console_keys[console_key_first];
    console_key_first = (console_key_first + 1) % console_keys.size();
    --console_key_count;
    return key;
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
