// machine/escaped_text.cpp: escaping outside bytes for messages. The backslash is escaped too, so
// a message reads back to the exact bytes, whatever the file held.

#include "machine/escaped_text.h"

#include <array>
#include <cstdint>

namespace {

void append_escape(std::string& out, std::uint8_t byte)
{
    constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    if (byte == 0) {
        out += "\\0";
        return;
    }
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// The length of the valid UTF-8 sequence at the start of `bytes` (overlong forms, surrogates and
// code points past U+10FFFF are not valid), 0 when there is none; `code_point` gets its value.
std::size_t utf8_sequence(std::string_view bytes, std::uint32_t& code_point)
{
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code_point = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t index = 1; index < length; ++index) {
        const auto next = static_cast<std::uint8_t>(bytes[index]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

std::string escaped_text(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto byte = static_cast<std::uint8_t>(bytes[0]);
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '\\') {
                out += '\\';
            }
            out += static_cast<char>(byte);
            bytes.remove_prefix(1);
            continue;
        }
        std::uint32_t code_point = 0;
        const std::size_t length = byte >= 0x80 ? utf8_sequence(bytes, code_point) : 0;
        // U+0080..U+009F are controls too: some terminals take U+009B as a command's start.
        if (length == 0 || code_point <= 0x9F) {
            for (std::size_t index = 0; index < (length == 0 ? 1 : length); ++index) {
                append_escape(out, static_cast<std::uint8_t>(bytes[index]));
            }
            bytes.remove_prefix(length == 0 ? 1 : length);
            continue;
        }
        out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}
