// tests/machine/escaped_text_test.cpp: outside bytes as messages quote them.

#include <string>

#include <gtest/gtest.h>

#include "machine/escaped_text.h"

namespace {

// These cases give raw bytes to escaped_text and compare the whole result, so a needless escape
// fails a case just as a missing one does. The input is a std::string because it must be able to
// carry a NUL.
struct EscapeCase {
    const char* note;
    std::string bytes;
    std::string shown;
};

TEST(OutsideText, ControlBytesAndInvalidUtf8ComeOutEscapedTheRestAsItIs)
{
    // A byte becomes \x and two lower-case hex digits, but NUL becomes \0 and a backslash is
    // doubled. The CSI literal is split because "\x9b2" would read the 2 as another hex digit.
    const EscapeCase cases[] = {
        {"plain ASCII", "keys.txt 7", "keys.txt 7"},
        {"a retitling sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"a NUL does not cut the message", std::string("a\0b", 3), "a\\0b"},
        {"tab, newline, DEL", "\t\n\x7f", "\\x09\\x0a\\x7f"},
        {"the backslash itself, so the message reads back", "C:\\x1b", "C:\\\\x1b"},
        {"valid UTF-8 passes", "m\xc3\xa4rk \xe2\x82\xac \xf0\x9f\x8e\xb5",
         "m\xc3\xa4rk \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"a C1 control (CSI) in UTF-8",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"a lone continuation byte", "\x80", "\\x80"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a sequence cut at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
    };
    for (const auto& escape_case : cases) {
        SCOPED_TRACE(escape_case.note);
        EXPECT_EQ(escaped_text(escape_case.bytes), escape_case.shown);
    }
}

} // namespace
