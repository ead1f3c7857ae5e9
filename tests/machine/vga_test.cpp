// tests/machine/vga_test.cpp: the virtual text adapter: mode 3, fonts, and colour registers
// through the DAC ports.

#include <gtest/gtest.h>

#include "display/text_screen.h"
#include "machine/vga.h"

TEST(Vga, Mode3Defaults)
{
    set_text_mode(3);
    VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    EXPECT_EQ(snapshot.rows, 25);
    EXPECT_EQ(snapshot.blink, 1);
    // Twice the 2000 cells that 25 rows of 80 show, so the memory beyond the visible page has to
    // be cleared as well: spaces in light grey on black.
    for (std::size_t cell = 0; cell < 4000; ++cell) {
        ASSERT_EQ(snapshot.page[2 * cell], 32);
        ASSERT_EQ(snapshot.page[2 * cell + 1], 7);
    }
    // The sixteen text colours and the registers they show, with their defaults.
    const std::uint8_t expected[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                          {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                          {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                          {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    for (std::size_t colour = 0; colour < 16; ++colour) {
        // A text colour's number is not its register's number, so the lookup goes through the
        // table. Each register takes three bytes in the snapshot: red, green, blue.
        const std::size_t reg = text_colour_registers[colour];
        for (std::size_t component = 0; component < 3; ++component) {
            EXPECT_EQ(snapshot.registers[3 * reg + component], expected[colour][component])
                << "colour " << colour;
        }
    }
}

TEST(Vga, FontsBrightBackgroundsAndDacWrites)
{
    set_text_mode(3);
    // Characters 8 lines high instead of 16 double the rows from 25 to 50.
    load_8x8_font(1);
    set_bright_backgrounds();
    set_dac_entry(57, 40, 41, 42);
    // The last of the 256 registers, at bytes 765 to 767 of the snapshot, checks the upper end of
    // the range.
    set_dac_entry(255, 1, 2, 3);
    VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    EXPECT_EQ(snapshot.rows, 50);
    EXPECT_EQ(snapshot.font_block, 1);
    EXPECT_EQ(snapshot.blink, 0);
    EXPECT_EQ(snapshot.registers[3 * 57], 40);
    EXPECT_EQ(snapshot.registers[3 * 57 + 2], 42);
    EXPECT_EQ(snapshot.registers[3 * 255 + 1], 2);
    // The same mode set once more, now over a changed state: blinking and the colour written to
    // register 57 must not outlast it.
    set_text_mode(3);
    vga_snapshot(snapshot);
    EXPECT_EQ(snapshot.blink, 1) << "a mode set turns blinking on again";
    EXPECT_EQ(snapshot.registers[3 * 57], 21) << "and the registers to their defaults";
}
