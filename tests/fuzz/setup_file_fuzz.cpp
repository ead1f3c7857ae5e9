// tests/fuzz/setup_file_fuzz.cpp: setup.conf. What the parser accepts is written and read back to
// the same choices and the same text; a refusal names a line and quotes it safely.

#include <string>

#include "sound/setup_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool same_choices(const AudioSettings& a, const AudioSettings& b)
{
    // The file keeps a device only for sound output.
    const bool devices_match = a.output == AudioOutput::none || a.device == b.device;
    return a.output == b.output && devices_match && a.rate_hz == b.rate_hz &&
           a.channels == b.channels && a.interpolation == b.interpolation;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    AudioSettings parsed;
    std::string error;
    if (!parse_setup_file(text, parsed, error)) {
        fuzz_expect_line_refusal(error, text);
        return 0;
    }
    const std::string written = format_setup_file(parsed);
    AudioSettings read_back;
    error.clear();
    fuzz_expect(parse_setup_file(written, read_back, error), "what we write reads back");
    fuzz_expect(same_choices(parsed, read_back), "the choices read back are the ones written");
    fuzz_expect(format_setup_file(read_back) == written, "the file written again is the same");
    return 0;
}
