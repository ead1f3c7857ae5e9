// tests/fuzz/fuzz_support.cpp: the harnesses' shared helpers.

#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include "machine/escaped_text.h"
#include "parts/landscape.h"

// Ends the process when a check fails; the file and refusal helpers below report through it. The
// fuzz folder and the landscape tables are made on first use and then shared by later inputs in
// the same process. The message is flushed before abort, which need not flush open streams.
void fuzz_expect(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::fflush(stderr);
        std::abort();
    }
}

const std::filesystem::path& fuzz_folder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "textdemo-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        // Gone with the process, whichever way it ends but a crash.
        static const std::string removed = pattern;
        // atexit takes a plain function pointer, so the lambda captures nothing and reads a static
        // string. That string is built before the handler is registered, so it is destroyed after
        // the handler has run.
        std::atexit([] { std::filesystem::remove_all(removed); });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

void fuzz_write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    fuzz_expect(out != nullptr, "the harness can write its input file");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose is tested first so the file is closed even after a short write; it also reports
    // buffered bytes that could not be written. Empty input passes, with 0 of 0 bytes written.
    fuzz_expect(std::fclose(out) == 0 && written, "the harness's input file is written whole");
}

InFuzzFolder::InFuzzFolder() : previous(std::filesystem::current_path())
{
    std::filesystem::current_path(fuzz_folder());
}

InFuzzFolder::~InFuzzFolder()
{
    std::filesystem::current_path(previous);
}

bool quoted_safely(std::string_view message)
{
    // escaped_text changes nothing but backslashes in a safe message.
    std::string doubled;
    for (const char character : message) {
        doubled += character;
        if (character == '\\') {
            doubled += '\\';
        }
    }
    return escaped_text(message) == doubled;
}

void fuzz_expect_line_refusal(std::string_view error, std::string_view text)
{
    // One more than the newlines: an empty text has one line, and two lines that both end in a
    // newline count as three.
    const auto lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    long line = 0;
    // sscanf needs a terminating null, which a string_view does not promise.
    const std::string copy(error);
    fuzz_expect(std::sscanf(copy.c_str(), "line %ld: ", &line) == 1 && line >= 1 && line <= lines,
                "a refusal names a line of the text");
    fuzz_expect(quoted_safely(error), "a refusal quotes the text safely");
}

void fuzz_landscape_tables()
{
    struct Tables {
        HeightField heights;
        ShadeMap shades;
        FadeTable fades;
    };
    static const auto tables = [] {
        auto made = std::make_unique<Tables>();
        height_field = &made->heights;
        shade_map = &made->shades;
        fade_table = &made->fades;
        // Runs after the three pointers are set, so that fade_table already points at its storage.
        build_fade_table();
        return made;
    }();
}
