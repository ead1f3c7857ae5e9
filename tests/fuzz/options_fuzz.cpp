// tests/fuzz/options_fuzz.cpp: the command line. Input: the arguments, separated by NUL bytes.
// What is accepted stays in range; a refusal says why and quotes the arguments safely.

#include <string>
#include <vector>

#include "app/options.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments{"textdemo"};
    std::string current;
    for (std::size_t index = 0; index < size; ++index) {
        if (data[index] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[index]);
        }
    }
    arguments.push_back(current);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    Options options;
    std::string error;
    if (!parse_options(static_cast<int>(arguments.size()), argv.data(), options, error)) {
        fuzz_expect(!error.empty(), "a refusal says why");
        fuzz_expect(quoted_safely(error), "a refusal quotes the arguments safely");
        return 0;
    }
    fuzz_expect(options.rate_hz == 22050 || options.rate_hz == 44100 || options.rate_hz == 48000,
                "the rate is one of the three");
    fuzz_expect(options.channels == 1 || options.channels == 2, "mono or stereo");
    fuzz_expect(options.frontend_settings.cell_dots == 8 || options.frontend_settings.cell_dots == 9, "cells are 8 or 9 dots wide");
    fuzz_expect(options.max_ticks >= -1, "the tick limit is none or a count");
    for (const std::string* name :
         {&options.data_dir, &options.video, &options.keys_file, &options.dump_pages_file,
          &options.trace_file, &options.frontend_settings.key_log_file}) {
        fuzz_expect(name->find('\0') == std::string::npos, "a name holds no NUL");
    }
    return 0;
}
