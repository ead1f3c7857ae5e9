// tests/fuzz/options_fuzz.cpp: the command line. Input: the arguments, separated by NUL bytes.
// What is accepted stays in range and agrees with itself; a refusal says why and quotes the
// arguments safely. The checks after the line look at files, so the harness runs in its own
// folder, which holds a data folder's music and two key scripts (see options.dict for the names).

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void write_text_file(const char* name, std::string_view text)
{
    fuzz_write_file(fuzz_folder() / name,
                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The files the checks may find, made once in the harness's folder.
void make_option_files()
{
    static const bool made = [] {
        write_text_file("ppp.s3m", "");
        write_text_file("keys", "5 down esc\n");
        write_text_file("bad-keys", "1 down nokey\n");
        return true;
    }();
    (void)made;
}

// The key script is read to its end: a name with a folder in it could reach /dev/zero or a FIFO,
// so only names in the harness's own folder are tried (and every argument after a --keys counts,
// whichever option takes it).
bool names_only_the_fuzz_folder(const std::vector<std::string>& arguments)
{
    bool after_keys = false;
    for (const std::string& argument : arguments) {
        if (after_keys && argument.find('/') != std::string::npos) {
            return false;
        }
        after_keys = after_keys || argument == "--keys";
    }
    return true;
}

bool is_absolute(const std::string& name)
{
    return !name.empty() && name[0] == '/';
}

} // namespace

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
    if (!names_only_the_fuzz_folder(arguments)) {
        return 0;
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    make_option_files();
    const InFuzzFolder in_folder;
    Options options;
    std::string error;
    if (!parse_options(static_cast<int>(arguments.size()), argv.data(), options, error)) {
        fuzz_expect(!error.empty(), "a refusal says why");
        fuzz_expect(quoted_safely(error), "a refusal quotes the arguments safely");
        return 0;
    }
    const FrontendSettings& settings = options.frontend_settings;
    fuzz_expect(options.rate_hz == 22050 || options.rate_hz == 44100 || options.rate_hz == 48000,
                "the rate is one of the three");
    fuzz_expect(options.channels == 1 || options.channels == 2, "mono or stereo");
    fuzz_expect(settings.cell_dots == 8 || settings.cell_dots == 9, "cells are 8 or 9 dots wide");
    fuzz_expect(options.max_ticks >= -1, "the tick limit is none or a count");
    fuzz_expect(settings.width >= 16 && settings.width <= 8192 && settings.height >= 16 &&
                    settings.height <= 8192,
                "the picture's sides are 16 to 8192");
    fuzz_expect(settings.sheet_refreshes.size() <= 100, "at most 100 pictures on a sheet");
    for (const std::string* name : std::initializer_list<const std::string*>{
             &options.data_dir, &options.video, &options.keys_file, &options.dump_pages_file,
             &options.trace_file, &settings.key_log_file, &settings.record_file}) {
        fuzz_expect(name->find('\0') == std::string::npos, "a name holds no NUL");
    }
    if (options.help || options.version) {
        return 0; // nothing more is checked: the run ends at the text
    }
    // What the checks promise main.
    fuzz_expect(options.frontend != nullptr, "a frontend is chosen");
    fuzz_expect(!options.data_dir.empty(), "a data folder is found or named");
    if (!settings.record_file.empty()) {
        fuzz_expect(std::string(options.frontend->name) == "capture" &&
                        options.clock == ClockMode::virtual_time,
                    "a recording is a capture on the virtual clock");
        fuzz_expect(is_absolute(settings.record_file), "the recording's name is absolute");
    }
    fuzz_expect(options.capture_option.empty() || !settings.record_file.empty(),
                "the capture's own options come with --record");
    fuzz_expect(options.keys_file.empty() || !options.frontend->interactive,
                "a key script drives a machine without a keyboard");
    fuzz_expect(options.keys_file != "keys" || options.key_script.size() == 1,
                "the harness's key script is read whole");
    if (!settings.key_log_file.empty()) {
        fuzz_expect(std::string(options.frontend->name) == "terminal",
                    "a key log records a terminal's keys");
        fuzz_expect(is_absolute(settings.key_log_file), "the key log's name is absolute");
    }
    return 0;
}
