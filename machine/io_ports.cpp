// machine/io_ports.cpp: the processor's I/O ports behind main/machine_services.h's port_read and
// port_write, with the keyboard controller's data port and the interrupt controller's command port.
// The keyboard thread writes the latch and the handler reads it; nothing here blocks.

#include "machine/io_ports.h"

#include <atomic>

#include "machine/vga.h"
#include "main/machine_services.h"

namespace {

std::atomic<std::uint8_t> keyboard_latch{0};
std::atomic<std::uint32_t> interrupts_acknowledged{0};

} // namespace

void keyboard_controller_receive(std::uint8_t byte)
{
    keyboard_latch.store(byte);
}

// ---- main/machine_services.h ----

void port_write(std::uint16_t port, std::uint8_t value)
{
    if (port == interrupt_controller_port) {
        if (value == end_of_interrupt) {
            interrupts_acknowledged.fetch_add(1);
        }
    } else {
        vga_port_write(port, value);
    }
}

std::uint8_t port_read(std::uint16_t port)
{
    // No port but the keyboard controller's can be read; an open bus reads all ones.
    return port == keyboard_data_port ? keyboard_latch.load() : 0xFF;
}
