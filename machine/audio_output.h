#pragma once
// Audio output. The sound system hands over a source that renders interleaved float frames; the
// output pulls from it on its own thread, through SDL2 when a device opens, otherwise through a
// pacing thread that throws the frames away, so the music still advances in real time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using AudioSource = void (*)(float* samples, std::size_t frames);

enum class AudioOutput { device, none };

struct AudioSettings {
    AudioOutput output = AudioOutput::device;
    std::uint32_t rate_hz = 44100; // mixing rate
    int channels = 2;              // 1 or 2
    int interpolation = 0;         // interpolation filter taps: 0 default, 1 none, 2 linear, 4, 8
    int stereo_separation = 100;   // per cent, 0 (both sides alike) to 200; 100: the module's
    bool refresh_measurable = true; // false: the display refresh reads as unmeasurable
    std::string device;             // the output device by its name; empty: the system's default
};
AudioSettings& audio_settings();

// Starts pulling from `source`. True when a device plays what it renders; `latency_frames` is what
// lies between the rendered and the heard (0 for the silent pacing).
bool audio_start(AudioSource source, std::uint32_t& latency_frames);
// The output devices by name (unnamed ones left out); empty when none can be listed.
std::vector<std::string> audio_device_names();
// Stops pulling; when it returns the source is no longer called. Safe in any state.
void audio_stop();

// On the virtual clock nothing plays, unless a frontend that records the run sets a sink before
// the music starts: the sound system then renders at the listener's interpolation and hands the
// sink every frame, in order, from inside the main flow's wait (interleaved, `channels` a frame).
using AudioSink = void (*)(const float* samples, std::size_t frames);
void audio_set_sink(AudioSink sink);
AudioSink audio_sink();
