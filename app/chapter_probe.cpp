// app/chapter_probe.cpp: a build step: runs the demo once on the virtual clock, headless and
// silent, with no key, and writes the refresh at which the sequence entered each part (and the
// closing) as the C++ table app/chapters.h declares. The table is then exact for every run that no
// key cuts short, since the virtual run is a pure function of the data.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "app/chapters.h"
#include "machine/audio_output.h"
#include "machine/key_script.h"
#include "machine/machine_control.h"
#include "machine/viewer.h"
#include "main/demo.h"
#include "sound/setup.h"

namespace {

std::string output_file;

void write_table()
{
    const std::vector<std::int32_t> starts = viewer_part_starts();
    if (starts.size() != part_sequence.size() + 1) {
        std::fprintf(stderr, "textdemo-chapter-probe: the run did not reach the closing\n");
        std::_Exit(1);
    }
    std::string text = "// Made by textdemo-chapter-probe (app/chapter_probe.cpp) at build time.\n"
                       "#include \"app/chapters.h\"\n\n"
                       "const std::array<std::int32_t, part_sequence.size() + 1> "
                       "part_start_refreshes{{";
    for (std::size_t index = 0; index < starts.size(); ++index) {
        text += (index == 0 ? "" : ", ") + std::to_string(starts[index]);
    }
    text += "}};\n";
    std::FILE* file = std::fopen(output_file.c_str(), "wb");
    if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0) {
        std::fprintf(stderr, "textdemo-chapter-probe: cannot write %s\n", output_file.c_str());
        std::_Exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: textdemo-chapter-probe DATA_FOLDER OUTPUT.cpp\n", stderr);
        return 2;
    }
    output_file = argv[2];
    if (chdir(argv[1]) != 0) {
        std::fprintf(stderr, "textdemo-chapter-probe: cannot enter %s\n", argv[1]);
        return 2;
    }
    // The demo's messages are not the build's.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    audio_settings().output = AudioOutput::none;
    key_script_load({});
    setup_prepare({false, true});
    machine_start({ClockMode::virtual_time, -1, false});
    const int status = demo_main();
    if (status != 0) {
        std::fprintf(stderr, "textdemo-chapter-probe: the run ended with status %d\n", status);
        return 1;
    }
    write_table();
    return 0;
}
