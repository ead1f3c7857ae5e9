// main/keyboard.cpp: the keyboard handler. It owns the keyboard while the parts run: the system's
// own handling sees no keys, and Ctrl+Alt+Delete ends the program from inside the handler.

#include "main/keyboard.h"

#include <cstring>

#include "display/text_screen.h"
#include "main/machine_services.h"

std::array<std::atomic<std::uint8_t>, 256> key_down{};
std::atomic<std::uint8_t> key_event{0};

namespace {

constexpr int key_left_ctrl = key_entry(scan_left_ctrl);
constexpr int key_right_ctrl = key_entry(scan_right_ctrl);
constexpr int key_left_alt = key_entry(scan_left_alt);
constexpr int key_right_alt = key_entry(scan_right_alt);
constexpr int key_editing_delete = key_entry(scan_delete);

// Written by keyboard_isr alone; a prefix byte affects exactly the byte after it.
std::uint8_t extended_offset = 0;
std::atomic<std::uint8_t> keyboard_installed{0};
std::atomic<std::uint8_t> forced_exit_enabled{0};
InterruptHandler saved_keyboard_vector = nullptr;

bool forced_exit_keys_held()
{
    return (key_held(key_left_ctrl) || key_held(key_right_ctrl)) &&
           (key_held(key_left_alt) || key_held(key_right_alt)) && key_held(key_editing_delete);
}

} // namespace

void keyboard_install()
{
    if (keyboard_installed.load() == 1) {
        return;
    }
    saved_keyboard_vector = get_keyboard_vector();
    for (auto& entry : key_down) {
        entry.store(0);
    }
    extended_offset = 0;
    set_keyboard_vector(keyboard_isr);
    keyboard_installed.store(1);
}

void keyboard_remove()
{
    if (keyboard_installed.load() != 1) {
        return;
    }
    set_keyboard_vector(saved_keyboard_vector);
    keyboard_installed.store(0);
}

void enable_forced_exit()
{
    forced_exit_enabled.store(1);
}

void wait_any_key()
{
    if (keyboard_installed.load() != 1) {
        console_read_key();
        return;
    }
    key_event.store(0);
    machine_wait_until(WaitReason::any_key, [] { return key_event.load() == 1; });
}

// Keyboard thread (or a virtual-clock wait), once per byte. Touches only key_down, key_event and
// extended_offset, except on the forced exit, which never returns.
void keyboard_isr()
{
    const std::uint8_t byte = port_read(keyboard_data_port);
    key_event.store(1);
    port_write(interrupt_controller_port, end_of_interrupt);

    if (byte == scan_extended_prefix) {
        extended_offset = extended_entry_offset;
    } else if (byte & scan_break_bit) {
        key_down[static_cast<std::size_t>((byte - scan_break_bit) + extended_offset)].store(0);
        extended_offset = 0;
    } else {
        key_down[static_cast<std::size_t>(byte + extended_offset)].store(1);
        extended_offset = 0;
    }

    if (forced_exit_enabled.load() == 1 && forced_exit_keys_held()) {
        set_text_mode(3);
        constexpr char message[] = "Forced to exit...\n";
        console_write(message, std::strlen(message));
        machine_exit(1);
    }
}

void keyboard_reset()
{
    keyboard_remove();
    for (auto& entry : key_down) {
        entry.store(0);
    }
    key_event.store(0);
    extended_offset = 0;
    forced_exit_enabled.store(0);
}
