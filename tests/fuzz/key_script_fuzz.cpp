// tests/fuzz/key_script_fuzz.cpp: the key-script parser. A refusal names a line of the script and
// quotes it safely; every accepted event comes at a tick the frame clock reaches.

#include <limits>
#include <string>
#include <vector>

#include "machine/key_script.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ScriptedByte> bytes;
    std::string error;
    if (!parse_key_script(text, bytes, error)) {
        fuzz_expect_line_refusal(error, text);
        return 0;
    }
    for (const auto& event : bytes) {
        fuzz_expect(event.tick >= 0 && event.tick <= std::numeric_limits<std::int32_t>::max(),
                    "every tick is one the frame clock reaches");
        fuzz_expect(event.console_key >= -1 && event.console_key < 128,
                    "a console key is a character or none");
    }
    return 0;
}
