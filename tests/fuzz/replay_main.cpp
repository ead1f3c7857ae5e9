// tests/fuzz/replay_main.cpp: runs files through a harness without libFuzzer, so every build (the
// normal compiler, the sanitized build) replays the corpus as a regression test. Arguments are
// files or folders; a folder's files go in name order. No input at all is a failure: a corpus
// that went missing must not pass.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int index = 1; index < argc; ++index) {
        const fs::path argument = argv[index];
        if (fs::is_directory(argument)) {
            for (const auto& entry : fs::directory_iterator(argument)) {
                if (entry.is_regular_file()) {
                    inputs.push_back(fs::absolute(entry.path()));
                }
            }
        } else if (fs::exists(argument)) {
            inputs.push_back(fs::absolute(argument));
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "%s\n", input.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
