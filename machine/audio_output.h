#pragma once
// machine/audio_output.h: audio output. The sound system hands over a source that renders
// interleaved float frames; the output pulls from it through a device when one opens, otherwise at
// the same pace into nothing, so the music still advances in real time. Natively
// (machine/audio_output.cpp) that is SDL2's audio thread or a pacing thread; in a browser page
// (frontends/web/web_audio_output.cpp) Web Audio's requests, on the page's one thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using AudioSource = void (*)(float* samples, std::size_t frames);

enum class AudioOutput { device, none };

struct AudioSettings {
    AudioOutput output = AudioOutput::device;
    std::uint32_t rate_hz = 44100;  // mixing rate
    int channels = 2;               // 1 or 2
    int interpolation = 0;          // interpolation filter taps: 0 default, 1 none, 2 linear, 4, 8
    int stereo_separation = 100;    // per cent, 0 (both sides alike) to 200; 100: the module's
    bool refresh_measurable = true; // false: the display refresh reads as unmeasurable
    std::string device;             // the output device by its name; empty: the system's default
    // The picture this much later than the sound as heard (negative: earlier), for an output that
    // reports its latency wrongly; -500..500 (--av-offset).
    std::int32_t av_offset_ms = 0;
};
AudioSettings& audio_settings();

// Starts pulling from `source`. True when a device plays what it renders; `latency_frames` is what
// lies between the rendered and the heard (0 for the silent pacing).
bool audio_start(AudioSource source, std::uint32_t& latency_frames);
// The frames between the rendered and the heard now, for an output that learns its latency again
// while it plays (a page's audio context says its own late); elsewhere `at_start`, the figure
// audio_start gave.
std::uint32_t audio_latency_frames(std::uint32_t at_start);
// The output devices by name (unnamed ones left out); empty when none can be listed.
std::vector<std::string> audio_device_names();
// With no device: renders now what real time has asked for so far and drops it, so a caller about
// to read the play status finds it current (the sound timer, at every refresh); the pacing
// thread does the same every 100 ms while no timer paces (every second while one does). Nothing
// while a device plays or nothing runs.
void audio_pace();
// Whether a timer calls audio_pace at every tick (the sound timer on the real clock).
void audio_set_timer_paces(bool paces);
// Stops pulling; when it returns the source is no longer called. Safe in any state.
void audio_stop();

// The viewer's pause and seek, the device kept open. audio_hold: the source is no longer called
// once it returns, the sound stops within the output's latency (what it holds stays) and the
// heard clock stops with it. audio_resume: plays on from the first frame not yet heard.
// audio_resync: drops what the output holds and plays on from the source's next frame, which is
// the music's frame `music_frame` (after a seek); the heard clock starts over from there.
void audio_hold();
void audio_resume();
void audio_resync(std::uint64_t music_frame);

// On the virtual clock nothing plays, unless a frontend that records the run sets a sink before
// the music starts: the sound system then renders at the listener's interpolation and hands the
// sink every frame, in order, from inside the main flow's wait (interleaved, `channels` a frame).
using AudioSink = void (*)(const float* samples, std::size_t frames);
void audio_set_sink(AudioSink sink);
AudioSink audio_sink();
