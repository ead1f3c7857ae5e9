// tests/main/scan_codes_test.cpp: the scan-code table against the PC keyboard's layout, and the two
// lookups of the US rows (character to key, key to character) against each other.

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "main/scan_codes.h"

namespace {

struct TypedCase {
    char character;
    std::uint8_t code;
    bool shifted;
};

constexpr TypedCase typed_cases[] = {
    {'1', 0x02, false}, {'0', 0x0B, false}, {'-', 0x0C, false}, {'=', 0x0D, false},
    {'!', 0x02, true},  {'_', 0x0C, true},  {'+', 0x0D, true},  {'[', 0x1A, false},
    {']', 0x1B, false}, {'{', 0x1A, true},  {';', 0x27, false}, {'\'', 0x28, false},
    {'`', 0x29, false}, {'~', 0x29, true},  {'"', 0x28, true},  {'\\', 0x2B, false},
    {'|', 0x2B, true},  {',', 0x33, false}, {'.', 0x34, false}, {'/', 0x35, false},
    {'?', 0x35, true},  {'A', 0x1E, true},  {'Z', 0x2C, true},  {' ', 0x39, false},
    {'\t', 0, false},   {'\0', 0, false},   {'\x7f', 0, false}, // typed by no key of the rows
};

} // namespace

TEST(ScanCodes, LettersSitWhereThePcKeyboardHasThem)
{
    // a to z in alphabetical order, as the PC's set 1 numbers them.
    constexpr std::array<std::uint8_t, 26> letter_codes{
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (std::size_t index = 0; index < letter_codes.size(); ++index) {
        const char letter = static_cast<char>('a' + index);
        SCOPED_TRACE(letter);
        const TypedKey typed = us_layout_key(letter);
        EXPECT_EQ(typed.key, (ScanKey{letter_codes[index]}));
        EXPECT_FALSE(typed.shifted);
    }
}

TEST(ScanCodes, DigitsAndPunctuationTakeShiftWhereTheUsLayoutDoes)
{
    for (const auto& typed_case : typed_cases) {
        SCOPED_TRACE(typed_case.character);
        const TypedKey typed = us_layout_key(typed_case.character);
        EXPECT_EQ(typed.key, (ScanKey{typed_case.code}));
        EXPECT_EQ(typed.shifted, typed_case.shifted);
    }
}

// The US rows type every printable character, each from one key only: a character on two keys
// would make one lookup disagree with the other.
TEST(ScanCodes, TheRowsTypeEveryPrintableCharacterFromOneKey)
{
    for (char character = ' '; character <= '~'; ++character) {
        EXPECT_NE(us_layout_key(character).key.code, 0) << character;
    }
    for (int code = 0; code < 0x80; ++code) {
        for (const bool shifted : {false, true}) {
            const char character = us_layout_character(static_cast<std::uint8_t>(code), shifted);
            if (character == 0) {
                continue;
            }
            SCOPED_TRACE(character);
            const TypedKey typed = us_layout_key(character);
            EXPECT_EQ(typed.key.code, code);
            EXPECT_EQ(typed.shifted, shifted && character != ' ');
        }
    }
}

TEST(ScanCodes, FunctionKeys)
{
    EXPECT_EQ(scan_function_key(1), (ScanKey{0x3B}));
    EXPECT_EQ(scan_function_key(10), (ScanKey{0x44}));
    EXPECT_EQ(scan_function_key(11), (ScanKey{0x57}));
    EXPECT_EQ(scan_function_key(12), (ScanKey{0x58}));
    EXPECT_EQ(scan_function_key(0), ScanKey{});
    EXPECT_EQ(scan_function_key(13), ScanKey{});
}
