// app/main.cpp: textdemo's entry: the command line (read and checked by app/options.cpp), the
// data folder, the machine, then the demo. The process always ends through std::exit, so the exit
// handlers give everything back; an end by a signal raises it again after the last of them.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/options.h"
#include "app/sync_check.h"
#include "frontends/frontends.h"
#include "machine/audio_output.h"
#include "machine/crt.h"
#include "machine/key_script.h"
#include "machine/machine_control.h"
#include "machine/recorders.h"
#include "machine/termination.h"
#include "machine/viewer.h"
#include "main/demo.h"
#include "sound/setup.h"

namespace {

[[noreturn]] void usage_error(const std::string& message)
{
    std::fprintf(stderr, "textdemo: %s\nTry 'textdemo --help' for the options.\n", message.c_str());
    std::exit(2);
}

const Frontend* chosen_frontend = nullptr;

void stop_frontend()
{
    chosen_frontend->stop();
}

// TEXTDEMO_RESTART_LOG set: a line on standard error at every restart with the descriptors open,
// so a test sees that a run that starts again gives back what the last one took.
void report_restart()
{
    if (std::getenv("TEXTDEMO_RESTART_LOG") == nullptr) {
        return;
    }
    std::error_code error;
    std::size_t open = 0;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++open;
    }
    std::fprintf(stderr, "textdemo: restarted at refresh %u, %zu descriptors open\n",
                 viewer_refresh(), open);
}

// The demo after its setup, run again in the process for every seek back and every loop: the
// core and the sound system reset, the machine's counts back to 0, the replay to the target.
[[noreturn]] void run_demo()
{
    const int setup_status = demo_setup();
    if (setup_status >= 0) {
        std::exit(setup_status);
    }
    for (;;) {
        try {
            std::exit(demo_run_after_setup());
        } catch (const ViewerRestart&) {
            demo_reset();
            viewer_restart();
            report_restart();
        }
    }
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
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("textdemo " TEXTDEMO_VERSION);
        return 0;
    }
    viewer_set_run_options({options.start_at, options.stop_at, options.loop});
    // First of the exit handlers, so a signal's end runs all the others before it.
    termination_install();
    chosen_frontend = options.frontend;
    // Paths on the command line are the user's, relative to where they started us.
    if (!recorders_open(options.dump_pages_file, options.trace_file, error)) {
        usage_error(error);
    }
    // The checks found the folder enterable; this refusal is for one that changed since.
    if (chdir(options.data_dir.c_str()) != 0) {
        usage_error(data_folder_refusal(options.data_dir, errno));
    }

    // Without a keyboard of its own, the headless machine answers from the key script.
    if (!chosen_frontend->interactive) {
        key_script_load(std::move(options.key_script));
    }
    AudioSettings& audio = audio_settings();
    audio.output = options.audio;
    audio.rate_hz = options.rate_hz;
    audio.channels = options.channels;
    audio.av_offset_ms = options.av_offset_ms;
    audio.stereo_separation = options.stereo_separation;
    audio.refresh_measurable = options.refresh_measurable;
    crt_look_set(options.crt);
    setup_prepare({chosen_frontend->interactive, options.no_setup || options.sync_check,
                   options.audio_given, options.rate_given, options.channels_given, options.crt,
                   options.av_offset_given, options.separation_given});

    std::atexit(recorders_close);
    std::atexit(audio_stop);
    machine_start({options.clock, options.max_ticks, chosen_frontend->drives_refresh});
    if (!chosen_frontend->start(options.frontend_settings, error)) {
        // Not the command line's fault, so no pointer to the options: one line, status 2.
        std::fprintf(stderr, "textdemo: %s\n", error.c_str());
        std::exit(2);
    }
    std::atexit(stop_frontend);
#if !defined(__EMSCRIPTEN__)
    if (options.sync_check) {
        std::exit(run_sync_check());
    }
#endif
    run_demo();
}
