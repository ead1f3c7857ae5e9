// tests/machine/audio_output_test.cpp: SDL2's output across a seek, on SDL's disk driver (which
// writes what the device is given to a file, at the device's pace): while held the source is not
// called and the device gets silence, and after the landing it gets the new sound at once, with
// the heard clock counting from the landing's frame.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/audio_output.h"
#include "machine/heard_clock.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr float old_sound = 0.25f;
constexpr float new_sound = -0.5f;
constexpr std::uint64_t landing_frame = 300000;
constexpr std::size_t sdl_buffer_frames = 1024; // audio_output.cpp asks for it; the disk keeps it

std::atomic<float> marker{old_sound};
std::atomic<std::uint64_t> frames_pulled{0};

void marked_source(float* samples, std::size_t frames)
{
    const float value = marker.load();
    for (std::size_t index = 0; index < frames * 2; ++index) {
        samples[index] = value;
    }
    frames_pulled.fetch_add(frames);
}

std::uintmax_t size_of(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

// In a child of its own (SDL's state and the output's are the process's): a failure is a line on
// standard error and status 1.
int check_seek(const fs::path& file)
{
    const auto fail = [](const char* what, double value) {
        std::fprintf(stderr, "%s (%g)\n", what, value);
        return 1;
    };
    setenv("TEXTDEMO_AUDIO_SDL", "1", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    audio_settings().channels = 2;
    std::uint32_t latency_frames = 0;
    if (!audio_start(marked_source, latency_frames)) {
        return fail("SDL's disk driver did not open", 0);
    }
    if (!wait_for([] { return frames_pulled.load() >= 4 * sdl_buffer_frames; })) {
        return fail("the device does not pull", static_cast<double>(frames_pulled.load()));
    }

    audio_hold();
    const std::uint64_t held = frames_pulled.load();
    const std::uintmax_t size_at_hold = size_of(file);
    // Two buffers of silence written while held: the device went on without the source. The
    // two buffers of old sound SDL may still hold at the hold are written first.
    if (!wait_for([&] { return size_of(file) >= size_at_hold + 4 * sdl_buffer_frames * 8; })) {
        return fail("the held device stopped", static_cast<double>(size_of(file)));
    }
    if (frames_pulled.load() != held) {
        return fail("the source was called while held", double(frames_pulled.load() - held));
    }

    marker.store(new_sound);
    audio_resync(landing_frame);
    if (!wait_for([&] { return frames_pulled.load() >= held + 4 * sdl_buffer_frames; })) {
        return fail("the device does not pull after the landing", 0);
    }
    const std::uint64_t pulled_after = frames_pulled.load() - held;
    const double heard = heard_clock_frame(std::chrono::steady_clock::now());
    // Heard two buffers behind what was rendered, counted from the landing's frame.
    if (heard_clock_state() != HeardState::following ||
        heard < static_cast<double>(landing_frame) - 2.0 * sdl_buffer_frames ||
        heard > static_cast<double>(landing_frame + pulled_after)) {
        return fail("the heard frame is not counted from the landing", heard);
    }
    audio_stop();
    return 0;
}

} // namespace

TEST(AudioOutput, SdlTakesNothingWhileASeekHoldsItAndPlaysTheNewSoundFromItsLanding)
{
    const TempDir temp;
    const fs::path file = temp.path / "device.raw";
    const fs::path errors = temp.path / "errors.txt";
    ASSERT_EQ(status_in_child([&] { return check_seek(file); }, errors), 0) << read_text(errors);

    // What the device was given: the old sound (after what silence it got before it played),
    // the hold's silence, then the new sound alone.
    const std::string bytes = read_text(file);
    ASSERT_EQ(bytes.size() % 8, 0u);
    std::vector<float> left(bytes.size() / 8);
    for (std::size_t frame = 0; frame < left.size(); ++frame) {
        std::memcpy(&left[frame], bytes.data() + frame * 8, sizeof(float));
    }
    std::size_t at = 0;
    const auto run_of = [&](float value) {
        const std::size_t start = at;
        while (at < left.size() && left[at] == value) {
            ++at;
        }
        return at - start;
    };
    run_of(0.0f);
    EXPECT_GE(run_of(old_sound), 4 * sdl_buffer_frames);
    EXPECT_GE(run_of(0.0f), 2 * sdl_buffer_frames);
    EXPECT_GE(run_of(new_sound), 3 * sdl_buffer_frames);
    EXPECT_EQ(at, left.size()) << "frame " << at << " is " << (at < left.size() ? left[at] : 0);
}
