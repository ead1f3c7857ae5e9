// app/main.cpp: textdemo's entry: the command line, the data folder, the machine, then the
// demo. The process always ends through std::exit, so the exit handlers give everything back; an
// end by a signal raises it again after the last of them.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/options.h"
#if !defined(__EMSCRIPTEN__)
#include "frontends/capture/capture.h"
#endif
#include "frontends/frontends.h"
#include "machine/audio_output.h"
#include "machine/key_script.h"
#include "machine/machine_control.h"
#include "machine/escaped_text.h"
#include "machine/recorders.h"
#include "machine/termination.h"
#include "main/demo.h"
#include "sound/setup.h"

#ifndef TEXTDEMO_BUILD_DIR
#define TEXTDEMO_BUILD_DIR ""
#endif
#ifndef TEXTDEMO_DATA_DIR
#define TEXTDEMO_DATA_DIR ""
#endif
#ifndef TEXTDEMO_RELATIVE_DATA_DIR
#define TEXTDEMO_RELATIVE_DATA_DIR "../share/textdemo"
#endif

namespace {

[[noreturn]] void usage_error(const std::string& message)
{
    std::fprintf(stderr, "textdemo: %s\nTry 'textdemo --help' for the options.\n",
                 message.c_str());
    std::exit(2);
}

bool holds_music(const std::string& folder)
{
    struct stat info {};
    return stat((folder + "/ppp.s3m").c_str(), &info) == 0;
}

// Where the data may be when --data names none, in the order tried: the current folder, the
// installed data beside the binary wherever the install was put or moved, and the build's own data
// only for the binary the build made (a copy elsewhere must not quietly depend on the build tree).
std::vector<std::string> data_folder_candidates()
{
    std::vector<std::string> candidates{"."};
    std::error_code error;
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return candidates;
    }
    const std::filesystem::path binary_folder = binary.parent_path();
    candidates.push_back((binary_folder / TEXTDEMO_RELATIVE_DATA_DIR).lexically_normal().string());
    const std::filesystem::path build_folder = TEXTDEMO_BUILD_DIR;
    if (!build_folder.empty() && std::filesystem::equivalent(binary_folder, build_folder, error)) {
        candidates.push_back(TEXTDEMO_DATA_DIR);
    }
    return candidates;
}

void enter_data_folder(const std::string& requested)
{
    std::string folder = requested;
    if (folder.empty()) {
        const std::vector<std::string> candidates = data_folder_candidates();
        for (const std::string& candidate : candidates) {
            if (holds_music(candidate)) {
                folder = candidate;
                break;
            }
        }
        if (folder.empty()) {
            std::string tried;
            for (const std::string& candidate : candidates) {
                tried += (tried.empty() ? "" : ", ") + escaped_text(candidate);
            }
            usage_error("no data folder holds ppp.s3m (tried " + tried + "); name one with --data");
        }
    }
    if (chdir(folder.c_str()) != 0) {
        usage_error("cannot use the data folder " + escaped_text(folder) + ": " +
                    std::strerror(errno));
    }
}

// Read to the end through stdio, so a pipe works and a folder (which opens, but cannot be read)
// is refused with the reason, as a missing file is.
std::vector<ScriptedByte> read_key_script(const std::string& file_name)
{
    std::vector<ScriptedByte> bytes;
    if (file_name.empty()) {
        return bytes;
    }
    const auto refuse = [&file_name] {
        usage_error("cannot read the key script " + escaped_text(file_name) + ": " +
                    std::strerror(errno));
    };
    std::FILE* file = std::fopen(file_name.c_str(), "rb");
    if (file == nullptr) {
        refuse();
    }
    std::string text;
    std::array<char, 4096> block{};
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
        text.append(block.data(), got);
    }
    if (std::ferror(file) != 0) {
        refuse();
    }
    std::fclose(file);
    std::string error;
    if (!parse_key_script(text, bytes, error)) {
        usage_error("bad key script " + escaped_text(file_name) + ", " + error);
    }
    return bytes;
}

// --record is --video capture with its file named, on the virtual clock; the capture's own
// options need it, and a file it cannot write is refused before anything starts.
void check_capture_options(Options& options)
{
    if (options.record_file.empty()) {
        if (options.video == "capture") {
            usage_error("--video capture needs --record FILE");
        }
        if (!options.capture_option.empty()) {
            usage_error(options.capture_option + " belongs to a capture: add --record FILE");
        }
        return;
    }
    if (!options.video.empty() && options.video != "capture") {
        usage_error("--record writes a capture, not --video " + escaped_text(options.video));
    }
    if (options.clock_given && options.clock != ClockMode::virtual_time) {
        usage_error("--record runs on the virtual clock, not --clock real");
    }
    std::string error;
#if defined(__EMSCRIPTEN__)
    usage_error("--record writes a video file, which a browser page cannot: use the native textdemo");
#else
    if (!capture_check(options.record_file, options.lossless, !options.sheet_refreshes.empty(),
                       options.frames_per_second != 0, error)) {
        usage_error(error);
    }
#endif
    options.video = "capture";
    options.clock = ClockMode::virtual_time;
    options.record_file = std::filesystem::absolute(options.record_file).string();
}

const Frontend* chosen_frontend = nullptr;

void stop_frontend()
{
    chosen_frontend->stop();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        usage_error(error);
    }
    if (options.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("textdemo " TEXTDEMO_VERSION);
        return 0;
    }
    // First of the exit handlers, so a signal's end runs all the others before it.
    termination_install();
    check_capture_options(options);
    chosen_frontend = options.video.empty() ? &default_frontend() : find_frontend(options.video);
    if (chosen_frontend == nullptr) {
        usage_error("--video takes " + frontend_names() + ", not \"" + escaped_text(options.video) +
                    "\"");
    }
    if (!options.keys_file.empty() && chosen_frontend->interactive) {
        usage_error("--keys drives the headless machine, which has no keyboard: add --video none");
    }
    if (!options.key_log_file.empty()) {
        if (std::string(chosen_frontend->name) != "terminal") {
            usage_error("--key-log records a terminal's keys: use it with --video terminal");
        }
        options.key_log_file = std::filesystem::absolute(options.key_log_file).string();
    }
    auto key_bytes = read_key_script(options.keys_file);
    // Paths on the command line are the user's, relative to where they started us.
    if (!recorders_open(options.dump_pages_file, options.trace_file, error)) {
        usage_error(error);
    }
    enter_data_folder(options.data_dir);

    // Without a keyboard of its own, the headless machine answers from the key script.
    if (!chosen_frontend->interactive) {
        key_script_load(std::move(key_bytes));
    }
    AudioSettings& audio = audio_settings();
    audio.output = options.audio;
    audio.rate_hz = options.rate_hz;
    audio.channels = options.channels;
    audio.refresh_measurable = options.refresh_measurable;
    setup_prepare({chosen_frontend->interactive, options.no_setup, options.audio_given,
                   options.rate_given, options.channels_given});

    std::atexit(recorders_close);
    std::atexit(audio_stop);
    machine_start({options.clock, options.max_ticks, chosen_frontend->drives_refresh});
    FrontendSettings settings;
    settings.key_log_file = options.key_log_file;
    settings.cell_dots = options.cell_dots;
    settings.terminal_colours = options.terminal_colours;
    settings.record_file = options.record_file;
    settings.frames_per_second = options.frames_per_second;
    settings.width = options.width;
    settings.height = options.height;
    settings.size_given = options.size_given;
    settings.lossless = options.lossless;
    settings.sheet_refreshes = options.sheet_refreshes;
    if (!chosen_frontend->start(settings, error)) {
        // Not the command line's fault, so no pointer to the options: one line, status 2.
        std::fprintf(stderr, "textdemo: %s\n", error.c_str());
        std::exit(2);
    }
    std::atexit(stop_frontend);
    std::exit(demo_main());
}
