// tests/fuzz/terminal_keys_fuzz.cpp: the terminal's key parser, kitty and legacy, with time
// passing between chunks. Input: one byte choosing the mode, then chunks, each one byte (its
// length in the low five bits, the time before it in the high three) and its bytes. The scan codes
// are well formed, a break only ever follows its make, and in legacy mode every press gets its
// release once time passes.

#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "frontends/terminal/terminal_keys.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Time steps around the parser's deadlines: the lone ESC's wait and the legacy hold.
constexpr std::array<std::int64_t, 8> steps_ms{0, 1, 10, 49, 50, 149, 150, 1000};

struct Keyboard {
    bool exact = false;
    std::map<std::pair<bool, std::uint8_t>, bool> down; // (extended, code) -> held
    bool prefix = false;
    int pause_bytes = 0; // bytes of the Pause key's sequence still to come

    void take(const KeyParserOutput& out)
    {
        for (const std::uint8_t byte : out.scan_codes) {
            if (pause_bytes > 0) {
                --pause_bytes;
                continue;
            }
            if (byte == 0xE1) {
                fuzz_expect(!prefix, "the Pause sequence does not follow a prefix");
                pause_bytes = 5;
                continue;
            }
            if (byte == 0xE0) {
                fuzz_expect(!prefix, "a prefix is followed by a code");
                prefix = true;
                continue;
            }
            const std::pair key{prefix, static_cast<std::uint8_t>(byte & 0x7F)};
            prefix = false;
            if (byte & 0x80) {
                // A kitty terminal may report a release it never pressed; the hold rule never does.
                fuzz_expect(exact || down[key], "a break follows its make");
                down[key] = false;
            } else {
                down[key] = true;
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    KeyParser parser;
    parser.releases_reported = (data[0] & 1) != 0;
    Keyboard keyboard;
    keyboard.exact = parser.releases_reported;
    std::int64_t now_ms = 0;
    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t head = data[at++];
        const std::size_t length = std::min<std::size_t>(head & 0x1F, size - at);
        now_ms += steps_ms[head >> 5];
        KeyParserOutput out;
        key_parser_advance(parser, now_ms, out);
        key_parser_feed(parser, std::string_view(reinterpret_cast<const char*>(data + at), length),
                        now_ms, out);
        keyboard.take(out);
        const std::int64_t deadline = key_parser_deadline(parser);
        fuzz_expect(deadline == -1 || deadline > now_ms - legacy_hold_ms,
                    "the next deadline is not long past");
        at += length;
    }
    // Time passes until nothing waits.
    for (int round = 0; round < 16 && key_parser_deadline(parser) >= 0; ++round) {
        now_ms = std::max(now_ms, key_parser_deadline(parser));
        KeyParserOutput out;
        key_parser_advance(parser, now_ms, out);
        keyboard.take(out);
    }
    fuzz_expect(key_parser_deadline(parser) == -1 || keyboard.exact, "nothing waits for ever");
    fuzz_expect(!keyboard.prefix && keyboard.pause_bytes == 0, "no scan-code sequence is cut");
    if (!keyboard.exact) {
        for (const auto& [key, held] : keyboard.down) {
            fuzz_expect(!held, "in legacy mode every press gets its release");
        }
    }
    return 0;
}
