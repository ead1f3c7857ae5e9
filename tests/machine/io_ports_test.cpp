// tests/machine/io_ports_test.cpp: the processor's I/O ports: the keyboard controller's data port
// holds the last byte the keyboard sent, no other port reads back, and the colour ports still reach
// the adapter while the keyboard interrupt's ports leave it alone.

#include <cstdint>

#include <gtest/gtest.h>

#include "machine/io_ports.h"
#include "machine/vga.h"
#include "main/machine_services.h"

TEST(IoPorts, TheKeyboardPortReadsTheLastByteAndOtherPortsReadAllOnes)
{
    for (const int byte : {0x1C, 0xE0, 0x9C, 0x00}) {
        keyboard_controller_receive(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(port_read(keyboard_data_port), byte);
        EXPECT_EQ(port_read(keyboard_data_port), byte) << "a read does not take the byte away";
    }
    for (const std::uint16_t port :
         {interrupt_controller_port, dac_write_index_port, dac_data_port, std::uint16_t{0x61}}) {
        EXPECT_EQ(port_read(port), 0xFF) << port;
    }
}

TEST(IoPorts, WritesReachTheDeviceBehindTheirPort)
{
    vga_reset();
    port_write(dac_write_index_port, 9);
    port_write(interrupt_controller_port, end_of_interrupt);
    port_write(keyboard_data_port, 0x3F);
    for (const int component : {11, 22, 33}) {
        port_write(dac_data_port, static_cast<std::uint8_t>(component));
    }
    VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    EXPECT_EQ(snapshot.registers[3 * 9], 11) << "the end of interrupt is no colour write";
    EXPECT_EQ(snapshot.registers[3 * 9 + 1], 22);
    EXPECT_EQ(snapshot.registers[3 * 9 + 2], 33);
    EXPECT_EQ(snapshot.registers[3 * 10], default_colour_register(10)[0]);
}
