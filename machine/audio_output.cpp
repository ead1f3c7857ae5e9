// machine/audio_output.cpp: the sound server's output (machine/pulse_output.cpp), SDL2 audio
// where no server answers, or silence at the same pace. SDL2 says nothing of its latency: the
// heard frame is estimated from its buffer sizes.

#include "machine/audio_output.h"

#include <SDL.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine/console.h"
#include "machine/heard_clock.h"
#include "machine/pulse_output.h"

namespace {

AudioSettings settings;
AudioSource audio_source = nullptr;
SDL_AudioDeviceID device = 0;
bool pulse_playing = false;
std::uint32_t sdl_buffer_frames = 1024; // the device's callback size, as SDL2 obtained it
std::uint64_t sdl_rendered_frames = 0;  // the SDL2 callback's thread alone
bool sdl_audio_initialised = false;
std::thread pacing_thread;
std::atomic<bool> pacing{false};
AudioSink sink = nullptr; // main thread only: set before the music starts, called in its waits

void sdl_callback(void*, Uint8* stream, int length_bytes)
{
    const auto frames = static_cast<std::size_t>(length_bytes) /
                        (sizeof(float) * static_cast<std::size_t>(settings.channels));
    audio_source(reinterpret_cast<float*>(stream), frames);
    sdl_rendered_frames += frames;
    // The buffer just filled waits behind the one the device plays now: the frame heard at this
    // moment is about two buffers back.
    heard_clock_report(std::chrono::steady_clock::now(),
                       static_cast<double>(sdl_rendered_frames) - 2.0 * sdl_buffer_frames);
}

// Renders as many frames as real time asks for, every 10 ms (the granularity of the play status
// the parts see), and drops them.
void run_pacing_thread()
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::uint64_t rendered = 0;
    std::vector<float> scratch;
    while (pacing.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = static_cast<std::uint64_t>(seconds * settings.rate_hz);
        if (due > rendered) {
            const auto frames = static_cast<std::size_t>(due - rendered);
            scratch.resize(frames * static_cast<std::size_t>(settings.channels));
            audio_source(scratch.data(), frames);
            rendered = due;
        }
    }
}

// The sound libraries under SDL print their own diagnostics while they look for a device; we say
// what matters in one line of our own, so theirs go to /dev/null meanwhile.
struct QuietStandardError {
    int saved = dup(STDERR_FILENO);
    QuietStandardError()
    {
        const int null_output = open("/dev/null", O_WRONLY);
        if (null_output >= 0) {
            dup2(null_output, STDERR_FILENO);
            close(null_output);
        }
    }
    ~QuietStandardError()
    {
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;
};

// Empty on success, else what went wrong.
std::string try_open_device(std::uint32_t& latency_frames)
{
    if (!sdl_audio_initialised) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return SDL_GetError();
        }
        sdl_audio_initialised = true;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(settings.rate_hz);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = static_cast<Uint8>(settings.channels);
    wanted.samples = 1024;
    wanted.callback = sdl_callback;
    SDL_AudioSpec obtained{};
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        return SDL_GetError();
    }
    latency_frames = obtained.samples;
    sdl_buffer_frames = obtained.samples;
    sdl_rendered_frames = 0;
    return {};
}

bool open_device(std::uint32_t& latency_frames)
{
    std::string failure;
    {
        const QuietStandardError quiet;
        failure = pulse_output_start(audio_source, settings);
        if (failure.empty()) {
            pulse_playing = true;
            latency_frames = 0; // the heard clock knows it
            return true;
        }
        heard_clock_begin(settings.rate_hz);
        failure = try_open_device(latency_frames);
    }
    if (!failure.empty()) {
        heard_clock_end();
        console_message("textdemo: no audio output (%s); the music plays silently\n",
                        failure.c_str());
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

} // namespace

AudioSettings& audio_settings()
{
    return settings;
}

bool audio_start(AudioSource source, std::uint32_t& latency_frames)
{
    audio_stop();
    audio_source = source;
    if (settings.output == AudioOutput::device && open_device(latency_frames)) {
        return true;
    }
    latency_frames = 0;
    pacing.store(true);
    pacing_thread = std::thread(run_pacing_thread);
    return false;
}

std::vector<std::string> audio_device_names()
{
    std::vector<std::string> names;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return names;
    }
    const int count = SDL_GetNumAudioDevices(0);
    for (int index = 0; index < count; ++index) {
        const char* name = SDL_GetAudioDeviceName(index, 0);
        if (name != nullptr && *name != '\0') {
            names.emplace_back(name);
        }
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

void audio_stop()
{
    if (pulse_playing) {
        pulse_output_stop();
        pulse_playing = false;
    }
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
        heard_clock_end();
    }
    if (pacing_thread.joinable()) {
        pacing.store(false);
        pacing_thread.join();
    }
    if (sdl_audio_initialised) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_audio_initialised = false;
    }
}

void audio_set_sink(AudioSink new_sink)
{
    sink = new_sink;
}

AudioSink audio_sink()
{
    return sink;
}
