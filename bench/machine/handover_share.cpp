// bench/machine/handover_share.cpp: a whole-run timing of the real clock's pictures on a loaded
// machine. Plays the demo headless on the real clock beside busy loops on every core and counts
// how many shown pictures equal a page the main flow finished. A page counts as finished when the
// main flow enters a wait; the bench sees every wait by wrapping machine_wait_until at link time,
// so the machine needs no hook for it.
//   textdemo_handover_share DATA_DIR [SECONDS [BUSY_LOOPS]]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "bench/machine/busy_loops.h"
#include "machine/audio_output.h"
#include "machine/key_script.h"
#include "machine/machine_control.h"
#include "machine/vga.h"
#include "main/demo.h"
#include "main/machine_services.h"
#include "sound/setup.h"

extern "C" void
__real__Z18machine_wait_until10WaitReasonRKSt8functionIFbvEE(WaitReason reason,
                                                             const std::function<bool()>& done);

namespace {

std::mutex hashes_mutex;
std::unordered_set<std::uint64_t> finished_pages;
std::vector<std::uint64_t> shown_pictures;
std::atomic<bool> busy{true};

std::uint64_t adapter_hash()
{
    static thread_local VgaSnapshot snapshot;
    vga_snapshot(snapshot);
    std::uint64_t hash = 0xCBF29CE484222325u; // FNV-1a
    const auto add = [&hash](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3u; };
    add(snapshot.rows);
    add(snapshot.font_block);
    add(snapshot.blink);
    for (const std::uint8_t byte : snapshot.registers) {
        add(byte);
    }
    for (const std::uint8_t byte : snapshot.page) {
        add(byte);
    }
    return hash;
}

void present_hash(std::uint32_t)
{
    const std::uint64_t hash = adapter_hash();
    const std::lock_guard lock(hashes_mutex);
    shown_pictures.push_back(hash);
}

void report()
{
    busy.store(false);
    const std::lock_guard lock(hashes_mutex);
    std::size_t finished = 0;
    for (const std::uint64_t hash : shown_pictures) {
        finished += finished_pages.count(hash);
    }
    const std::size_t shown = shown_pictures.size();
    std::printf("%zu pictures shown, %zu of them finished pages (%.3f %%), %zu torn\n", shown,
                finished, shown == 0 ? 0.0 : 100.0 * double(finished) / double(shown),
                shown - finished);
    std::fflush(stdout);
}

} // namespace

extern "C" void
__wrap__Z18machine_wait_until10WaitReasonRKSt8functionIFbvEE(WaitReason reason,
                                                             const std::function<bool()>& done)
{
    const std::uint64_t hash = adapter_hash();
    {
        const std::lock_guard lock(hashes_mutex);
        finished_pages.insert(hash);
    }
    __real__Z18machine_wait_until10WaitReasonRKSt8functionIFbvEE(reason, done);
}

int main(int argc, char** argv)
{
    if (argc < 2 || chdir(argv[1]) != 0) {
        std::fputs("usage: textdemo_handover_share DATA_DIR [SECONDS [BUSY_LOOPS]]\n", stderr);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    const unsigned loops =
        argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : std::thread::hardware_concurrency();
    start_busy_loops(loops, busy);
    audio_settings().output = AudioOutput::none;
    setup_prepare({false, true, false, false, false});
    key_script_load({});
    std::atexit(audio_stop);
    machine_start({ClockMode::real, static_cast<std::int64_t>(seconds * 70.086)});
    machine_set_present(present_hash);
    std::atexit(report);
    std::exit(demo_main());
}
