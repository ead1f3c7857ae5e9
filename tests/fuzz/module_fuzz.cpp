// tests/fuzz/module_fuzz.cpp: the module checker and loader, then a few refreshes of playback on
// the virtual clock. A refusal names its file and quotes it safely; a played module reports a
// position inside its order list.

#include <string>

#include "machine/audio_output.h"
#include "machine/machine_control.h"
#include "machine/vga.h"
#include "main/machine_services.h"
#include "sound/sound.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Runs one input through the whole life of a module: written to disk, loaded, played briefly,
// stopped and freed. The machine is started once per process, while the clock is restarted and the
// sound system opened and closed for every input. A refused module leaves early, after its message
// is checked.
constexpr int played_refreshes = 6;

void start_machine_once()
{
    // The static's initialiser runs on the first call and is skipped afterwards, however many
    // inputs the process handles.
    static const bool started = [] {
        machine_start({ClockMode::virtual_time, -1});
        audio_settings().output = AudioOutput::none;
        return true;
    }();
    (void)started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    start_machine_once();
    const auto file = fuzz_folder() / "ppp.s3m";
    fuzz_write_file(file, {data, size});
    machine_restart_virtual_clock();
    sound_startup();
    sound_init();
    SoundModule* module = sound_load_module(file.c_str());
    if (module == nullptr) {
        // The message is fetched before sound_close, while the sound system is still open.
        const std::string message = sound_error_message(sound_last_error());
        fuzz_expect(message.find(file.string()) != std::string::npos, "a refusal names its file");
        fuzz_expect(quoted_safely(message), "a refusal quotes the file safely");
        sound_close();
        return 0;
    }
    fuzz_expect(sound_set_timer_callbacks(vga_refresh_rate_mhz, 1, nullptr, nullptr, nullptr) != 0,
                "the timer is set");
    const std::uint32_t playback = sound_play_module(module, 1);
    fuzz_expect(playback != 0, "a loaded module plays");
    int refreshes = 0;
    // The count is compared before it is incremented, so the first six checks (0 to 5) return
    // false and the seventh ends the wait.
    machine_wait_until(WaitReason::music, [&refreshes] { return refreshes++ >= played_refreshes; });
    PlayStatus status{};
    fuzz_expect(sound_play_status(playback, &status) != 0, "a playing module has a status");
    fuzz_expect(status.row < 1024, "the row is one a pattern can have");
    // Playback is stopped before the module it plays is freed.
    sound_stop_module(playback);
    sound_free_module(module);
    sound_remove_timer_callbacks();
    sound_close();
    return 0;
}
