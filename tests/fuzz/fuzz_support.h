#pragma once
// tests/fuzz/fuzz_support.h: what the fuzz harnesses share: the property check, a private working
// folder for the readers that open fixed file names, and the test that a message quotes outside
// bytes safely.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// A property that failed: the harness's name and what broke, then abort, so the fuzzer keeps the
// input and the replay fails.
void fuzz_expect(bool holds, const char* what);

// The harness's own folder (made once, under TMPDIR), where its input files are written.
const std::filesystem::path& fuzz_folder();
void fuzz_write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Readers that open a fixed name in the current folder run inside this; the fuzzer's own folder
// comes back afterwards, so it keeps writing its corpus where it was told.
struct InFuzzFolder {
    std::filesystem::path previous;
    InFuzzFolder();
    ~InFuzzFolder();
    InFuzzFolder(const InFuzzFolder&) = delete;
    InFuzzFolder& operator=(const InFuzzFolder&) = delete;
};

// A refusal of a line-based text: `error` starts "line N: " with N a line of `text`, and quotes
// the text safely.
void fuzz_expect_line_refusal(std::string_view error, std::string_view text);

// The landscape's tables for the flight and the renderer, made once: height_field, shade_map and
// fade_table point at them, the fade table built.
void fuzz_landscape_tables();

// True when `message` holds no raw control byte and no invalid UTF-8: what escaped_text makes.
bool quoted_safely(std::string_view message);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
