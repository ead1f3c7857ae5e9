// tests/fuzz/fuzz_support.cpp: the harnesses' shared helpers.

#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "machine/outside_text.h"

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
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        // Gone with the process, whichever way it ends but a crash.
        static const std::string removed = pattern;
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
