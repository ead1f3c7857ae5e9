// tests/fuzz/terminfo_fuzz.cpp: the compiled terminfo reader. Its answer depends on the entry's
// bytes alone: the same bytes followed by others it was not given read the same, and an entry
// without a terminfo magic number says no.

#include <string>
#include <string_view>

#include "frontends/terminal/terminal_output.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string exact(reinterpret_cast<const char*>(data), size);
    const bool answer = terminfo_has_true_colour(exact);
    // Bytes past the view's end that would turn a cut entry into a true-colour one.
    std::string longer = exact + std::string(64, '\x7f') + std::string(64, '\0');
    fuzz_expect(terminfo_has_true_colour(std::string_view(longer).substr(0, size)) == answer,
                "nothing past the entry's end is read");
    const bool magic =
        size >= 2 && ((data[0] == 0x1A && data[1] == 0x01) || (data[0] == 0x1E && data[1] == 0x02));
    fuzz_expect(magic || !answer, "an entry without a magic number is not true colour");
    return 0;
}
