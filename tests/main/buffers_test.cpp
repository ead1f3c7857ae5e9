// tests/main/buffers_test.cpp: a buffer that cannot be had ends the program with a clear message.

#include <array>

#include <gtest/gtest.h>
#include <unistd.h>

#include "main/buffers.h"

TEST(Memory, BuffersStartAtZero)
{
    const auto bytes = allocate_bytes(4096, "test bytes");
    for (std::size_t index = 0; index < 4096; ++index) {
        ASSERT_EQ(bytes[index], 0);
    }
    const auto table = allocate_buffer<std::array<std::int32_t, 1000>>("test table");
    EXPECT_EQ((*table)[999], 0);
}

TEST(Memory, AnImpossibleBufferEndsWithItsNameAndStatus1)
{
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the message goes to standard output
            allocate_bytes(std::size_t{1} << 62, "the water grids");
        },
        ::testing::ExitedWithCode(1), "Not enough memory for the water grids\n$");
}
