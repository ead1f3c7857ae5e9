#pragma once
// machine/io_ports.h: the processor's I/O ports: port_read and port_write (main/machine_services.h)
// send each port to the device behind it. Two small devices of the keyboard interrupt live here:
// the keyboard controller, whose data port 0x60 holds the last byte the keyboard sent, and the
// interrupt controller, whose port 0x20 takes the handler's end of interrupt. The colour ports are
// the adapter's (machine/vga.h).

#include <cstdint>

// A byte from the keyboard arrives at the controller; port 0x60 reads it until the next one.
void keyboard_controller_receive(std::uint8_t byte);
