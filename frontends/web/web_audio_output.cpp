// frontends/web/web_audio_output.cpp: the audio output of the page. The page calls
// web_audio_render on its one thread, between two steps of the main flow, to top up its audio
// worklet's queue (or from a script processor's callback), so the player is never touched by two
// at once; with no output the frames due are rendered and dropped.

#include "frontends/web/web_audio_output.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <emscripten.h>

#include "machine/audio_output.h"

namespace {

AudioSettings settings;
AudioSource audio_source = nullptr;
bool playing_to_page = false;
bool pacing = false;
double pacing_start_seconds = -1.0;
std::uint64_t paced_frames = 0;
bool held = false; // the viewer's hold: silence, and nothing is pulled
// The latency the page follows while it plays, as its audio context learns it; -1: the start's.
int followed_latency_frames = -1;
AudioSink sink =
    nullptr; // no capture in a page; kept so the sound system's question has its answer

// The page's Web Audio: the frames between one rendered and the listener, or -1 when no audio
// can play. The page's clock shows the pictures `av_offset_ms` later than the sound is heard, and
// the frames it answers count the offset too, so the parts read the music of the picture shown.
EM_JS(int, page_audio_start, (int rate_hz, int channels, int av_offset_ms), {
    return Module.web_audio_start ? Module.web_audio_start(rate_hz, channels, av_offset_ms) : -1;
});
// The viewer's seek: the page's queue drops what it holds, if the page can.
EM_JS(void, page_audio_drop, (), {
    if (Module.web_audio_drop) {
        Module.web_audio_drop();
    }
});
EM_JS(void, page_audio_stop, (), {
    if (Module.web_audio_stop) {
        Module.web_audio_stop();
    }
});

} // namespace

AudioSettings& audio_settings()
{
    return settings;
}

std::uint32_t audio_latency_frames(std::uint32_t at_start)
{
    return playing_to_page && followed_latency_frames >= 0
               ? static_cast<std::uint32_t>(followed_latency_frames)
               : at_start;
}

bool audio_start(AudioSource source, std::uint32_t& latency_frames)
{
    audio_stop();
    followed_latency_frames = -1;
    audio_source = source;
    if (settings.output == AudioOutput::device) {
        const int latency = page_audio_start(static_cast<int>(settings.rate_hz), settings.channels,
                                             settings.av_offset_ms);
        if (latency >= 0) {
            latency_frames = static_cast<std::uint32_t>(latency);
            playing_to_page = true;
            return true;
        }
        std::fputs("textdemo: no audio output (the browser plays no Web Audio); the music plays "
                   "silently\n",
                   stderr);
    }
    latency_frames = 0;
    pacing = true;
    pacing_start_seconds = -1.0;
    paced_frames = 0;
    return false;
}

std::vector<std::string> audio_device_names()
{
    return {}; // the browser chooses the device; the page only has "the default"
}

// The page's callbacks pace the music (web_audio_pace) before each advance of the clock, so the
// sound timer finds the position current already.
void audio_pace() {}

void audio_set_timer_paces(bool) {}

void audio_stop()
{
    if (playing_to_page) {
        page_audio_stop();
        playing_to_page = false;
    }
    pacing = false;
    audio_source = nullptr;
}

void audio_hold()
{
    held = true;
}

void audio_resume()
{
    held = false;
    pacing_start_seconds = -1.0; // counted again from the page's next step
    paced_frames = 0;
}

void audio_resync(std::uint64_t)
{
    if (playing_to_page) {
        page_audio_drop();
    }
    audio_resume();
}

void audio_set_sink(AudioSink new_sink)
{
    sink = new_sink;
}

AudioSink audio_sink()
{
    return sink;
}

void web_audio_pace(double seconds)
{
    if (!pacing || held || audio_source == nullptr) {
        return;
    }
    if (pacing_start_seconds < 0.0) {
        pacing_start_seconds = seconds;
    }
    const double due_frames = (seconds - pacing_start_seconds) * settings.rate_hz;
    if (!(due_frames > static_cast<double>(paced_frames))) {
        return;
    }
    // At most a second at once: a page hidden for minutes resumes, it does not render them all.
    const auto frames = static_cast<std::size_t>(std::min(
        due_frames - static_cast<double>(paced_frames), static_cast<double>(settings.rate_hz)));
    static std::vector<float> scratch;
    scratch.resize(frames * static_cast<std::size_t>(settings.channels));
    audio_source(scratch.data(), frames);
    paced_frames += frames;
}

// The page, for its audio worklet's queue or its script processor: the next `frames` interleaved
// frames into `samples`.
// The page: the frames between the rendered and the heard now, followed smoothly.
extern "C" EMSCRIPTEN_KEEPALIVE void web_audio_latency(int frames)
{
    followed_latency_frames = frames >= 0 ? frames : -1;
}

extern "C" EMSCRIPTEN_KEEPALIVE void web_audio_render(float* samples, int frames)
{
    if (frames <= 0) {
        return;
    }
    const auto count = static_cast<std::size_t>(frames);
    if (playing_to_page && !held && audio_source != nullptr) {
        audio_source(samples, count);
    } else {
        std::fill(samples, samples + count * static_cast<std::size_t>(settings.channels), 0.0f);
    }
}
