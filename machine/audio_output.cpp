// machine/audio_output.cpp: the sound server's output (machine/pulse_output.cpp), SDL2 audio
// where no server answers, or silence at the same pace. The device chosen in the setup screens is
// opened by its name, the default when it is gone. SDL2 says nothing of its latency: the heard
// frame is estimated from its buffer sizes. SDL is told to leave the signals alone: they are
// machine/termination.cpp's.

#include "machine/audio_output.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include "machine/console.h"
#include "machine/escaped_text.h"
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
AudioSink sink = nullptr; // main thread only: set before the music starts, called in its waits

// The silent pacing: whoever paces (the sound timer at each refresh, or the pacing thread) holds
// pacing_lock while it renders, so the source is never called by two at once, and never once
// audio_stop has cleared `pacing`.
std::thread pacing_thread;
std::mutex pacing_lock;
std::condition_variable pacing_stopped;
bool pacing = false;
bool timer_paces = false; // a timer calls audio_pace at every tick: the thread need not wake
std::chrono::steady_clock::time_point pacing_start;
std::uint64_t paced_frames = 0;
std::vector<float> pacing_scratch;
bool pacing_held = false; // the viewer's hold, under pacing_lock
std::chrono::steady_clock::time_point pacing_held_at;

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

// Renders the frames real time has asked for since the start, and drops them. Under pacing_lock.
void pace_to_now()
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pacing_start).count();
    const auto due = static_cast<std::uint64_t>(seconds * settings.rate_hz);
    if (due > paced_frames) {
        const auto frames = static_cast<std::size_t>(due - paced_frames);
        pacing_scratch.resize(frames * static_cast<std::size_t>(settings.channels));
        audio_source(pacing_scratch.data(), frames);
        paced_frames = due;
    }
}

// The sound timer paces the music at every refresh, just before the parts read its position, so
// this thread only keeps it going when no timer runs, every 100 ms. While one runs it wakes once
// a second, should the ticks stop (a frontend that drives the refresh and stops drawing).
void run_pacing_thread()
{
    std::unique_lock lock(pacing_lock);
    while (pacing) {
        const bool paced_by_timer = timer_paces;
        const auto period = std::chrono::milliseconds(paced_by_timer ? 1000 : 100);
        if (!pacing_stopped.wait_for(
                lock, period,
                [paced_by_timer] { return !pacing || timer_paces != paced_by_timer; }) &&
            !pacing_held) {
            pace_to_now();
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

// SDL's audio start would otherwise catch SIGINT and SIGTERM for an event queue nobody reads.
bool init_sdl_audio()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

// `name` empty: the system's default. Empty on success, else what went wrong.
std::string try_open_device(const std::string& name, std::uint32_t& latency_frames)
{
    if (!sdl_audio_initialised) {
        if (!init_sdl_audio()) {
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
    device = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &wanted, &obtained, 0);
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
    std::string chosen_failure;
    // TEXTDEMO_AUDIO_SDL set: SDL2 plays even where a sound server answers, so the fallback's
    // estimate can be measured against the server's own monitor.
    if (std::getenv("TEXTDEMO_AUDIO_SDL") == nullptr) {
        const QuietStandardError quiet;
        failure = pulse_output_start(audio_source, settings, chosen_failure);
        if (failure.empty()) {
            pulse_playing = true;
            latency_frames = 0; // the heard clock knows it
        }
    }
    if (pulse_playing) {
        if (!chosen_failure.empty()) {
            console_message("textdemo: cannot open the audio device \"%s\" (%s); the default "
                            "plays\n",
                            escaped_text(settings.device).c_str(), chosen_failure.c_str());
        }
        return true;
    }
    chosen_failure.clear();
    heard_clock_begin(settings.rate_hz);
    {
        const QuietStandardError quiet;
        if (!settings.device.empty()) {
            chosen_failure = try_open_device(settings.device, latency_frames);
        }
        if (settings.device.empty() || !chosen_failure.empty()) {
            failure = try_open_device({}, latency_frames);
        }
    }
    if (!chosen_failure.empty() && failure.empty()) {
        console_message("textdemo: cannot open the audio device \"%s\" (%s); the default plays\n",
                        escaped_text(settings.device).c_str(), chosen_failure.c_str());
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

std::uint32_t audio_latency_frames(std::uint32_t at_start)
{
    return at_start;
}

bool audio_start(AudioSource source, std::uint32_t& latency_frames)
{
    audio_stop();
    audio_source = source;
    if (settings.output == AudioOutput::device && open_device(latency_frames)) {
        return true;
    }
    latency_frames = 0;
    {
        const std::lock_guard lock(pacing_lock);
        pacing = true;
        pacing_held = false;
        pacing_start = std::chrono::steady_clock::now();
        paced_frames = 0;
    }
    pacing_thread = std::thread(run_pacing_thread);
    return false;
}

void audio_pace()
{
    const std::lock_guard lock(pacing_lock);
    if (pacing && !pacing_held) {
        pace_to_now();
    }
}

void audio_set_timer_paces(bool paces)
{
    {
        const std::lock_guard lock(pacing_lock);
        timer_paces = paces;
    }
    pacing_stopped.notify_all();
}

std::vector<std::string> audio_device_names()
{
    std::vector<std::string> names;
    if (!init_sdl_audio()) {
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
        {
            const std::lock_guard lock(pacing_lock);
            pacing = false;
        }
        pacing_stopped.notify_all();
        pacing_thread.join();
    }
    if (sdl_audio_initialised) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_audio_initialised = false;
    }
}

void audio_hold()
{
    if (pulse_playing) {
        heard_clock_freeze();
        pulse_output_hold(true, nullptr);
    }
    if (device != 0) {
        heard_clock_freeze();
        SDL_PauseAudioDevice(device, 1);
        SDL_LockAudioDevice(device); // a callback under way ends first
        SDL_UnlockAudioDevice(device);
    }
    const std::lock_guard lock(pacing_lock);
    if (pacing && !pacing_held) {
        pacing_held = true;
        pacing_held_at = std::chrono::steady_clock::now();
    }
}

void audio_resume()
{
    if (pulse_playing) {
        pulse_output_hold(false, nullptr);
    }
    if (device != 0) {
        heard_clock_thaw();
        SDL_PauseAudioDevice(device, 0);
    }
    const std::lock_guard lock(pacing_lock);
    if (pacing_held) {
        pacing_held = false;
        pacing_start += std::chrono::steady_clock::now() - pacing_held_at;
    }
}

void audio_resync(std::uint64_t music_frame)
{
    if (pulse_playing) {
        pulse_output_hold(false, &music_frame);
    }
    if (device != 0) {
        // SDL2 cannot take back what its callback gave (no call drops a callback device's
        // buffers; closing one drains it on ALSA), but it has fed the device silence since the
        // hold: the old sound's last two buffers were heard then, and the new sound comes after
        // two buffers, as the heard estimate counts. Nothing of ours lies between.
        SDL_LockAudioDevice(device);
        sdl_rendered_frames = music_frame;
        SDL_UnlockAudioDevice(device);
        heard_clock_thaw();
        SDL_PauseAudioDevice(device, 0);
    }
    const std::lock_guard lock(pacing_lock);
    if (pacing_held) {
        pacing_held = false;
        pacing_start = std::chrono::steady_clock::now();
        paced_frames = 0;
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
