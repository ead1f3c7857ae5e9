// machine/pulse_output.cpp: the audio output through the sound server's client library. The
// server asks for frames on its main loop's thread; we render them there and, every few
// milliseconds, tell the heard clock where the stream's time stands: the library interpolates it
// between the server's timing updates and takes off the server's and the device's buffers, so it
// is what the listener hears. It counts from the first frame we wrote, which is the music's first.

#include "machine/pulse_output.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <pulse/pulseaudio.h>

#include "machine/console.h"
#include "machine/heard_clock.h"

namespace {

constexpr pa_usec_t report_period_us = 5000;   // how often the heard clock hears from us
constexpr pa_usec_t target_latency_us = 50000; // asked of the server; PULSE_LATENCY_MSEC overrides

pa_threaded_mainloop* mainloop = nullptr;
pa_context* context = nullptr;
pa_stream* stream = nullptr;
pa_time_event* report_timer = nullptr;
AudioSource pulse_source = nullptr;
std::uint32_t stream_rate_hz = 44100;
std::size_t frame_bytes = 8;
// The main loop's thread alone, under its lock.
std::uint64_t written_frames = 0;
bool source_held = false;    // the viewer's hold: nothing is pulled
std::int64_t frame_base = 0; // the music's frame less the stream's, since the last resync
bool latency_log = false; // TEXTDEMO_LATENCY_LOG set: a line a second on standard error
pa_usec_t next_log_us = 0;

// Main loop's thread: the main flow waits under the lock for these.
void on_context_state(pa_context*, void*)
{
    pa_threaded_mainloop_signal(mainloop, 0);
}

void on_stream_state(pa_stream*, void*)
{
    pa_threaded_mainloop_signal(mainloop, 0);
}

void on_operation_done(pa_stream*, int, void*)
{
    pa_threaded_mainloop_signal(mainloop, 0);
}

// Main loop's thread: the stream's time is 0 until its first frame reaches the listener.
void report_heard()
{
    if (stream == nullptr) {
        return;
    }
    // The library interpolates from the last timing update even before the server plays.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    pa_usec_t heard_us = 0;
    if (timing == nullptr || timing->playing == 0 || pa_stream_get_time(stream, &heard_us) < 0 ||
        heard_us == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    heard_clock_report(now, static_cast<double>(heard_us) * stream_rate_hz / 1.0e6 +
                                static_cast<double>(frame_base));
    if (!latency_log || pa_rtclock_now() < next_log_us) {
        return;
    }
    next_log_us = pa_rtclock_now() + 1000000;
    pa_usec_t latency_us = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency_us, &negative) == 0) {
        const double reported_ms =
            (negative != 0 ? -1.0 : 1.0) * static_cast<double>(latency_us) / 1000.0;
        // Where the clock puts the music's start on the steady clock, for outside tools.
        const double start_s =
            std::chrono::duration<double>(heard_clock_time_of(0.0).time_since_epoch()).count();
        console_message("textdemo: latency applied %.1f ms, reported %.1f ms; the music's start "
                        "heard at %.4f s\n",
                        heard_clock_latency_ms(
                            now, static_cast<std::uint64_t>(
                                     static_cast<std::int64_t>(written_frames) + frame_base)),
                        reported_ms, start_s);
    }
}

void on_report_timer(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void*)
{
    report_heard();
    pa_context_rttime_restart(context, event, pa_rtclock_now() + report_period_us);
}

void on_write(pa_stream* writable, std::size_t wanted_bytes, void*)
{
    while (!source_held && wanted_bytes >= frame_bytes) {
        void* data = nullptr;
        std::size_t size = wanted_bytes;
        if (pa_stream_begin_write(writable, &data, &size) < 0 || data == nullptr) {
            return;
        }
        const std::size_t frames = size / frame_bytes;
        if (frames == 0) {
            pa_stream_cancel_write(writable);
            return;
        }
        pulse_source(static_cast<float*>(data), frames);
        if (pa_stream_write(writable, data, frames * frame_bytes, nullptr, 0, PA_SEEK_RELATIVE) <
            0) {
            return;
        }
        written_frames += frames;
        wanted_bytes -= std::min(wanted_bytes, frames * frame_bytes);
    }
    report_heard();
}

void on_latency_update(pa_stream*, void*)
{
    report_heard();
}

struct SinkSearch {
    const std::string* wanted;
    std::string name; // the sink's name, empty when none matches
};

void on_sink(pa_context*, const pa_sink_info* sink, int end_of_list, void* userdata)
{
    auto* search = static_cast<SinkSearch*>(userdata);
    if (end_of_list == 0 && sink != nullptr && search->name.empty() &&
        ((sink->name != nullptr && *search->wanted == sink->name) ||
         (sink->description != nullptr && *search->wanted == sink->description))) {
        search->name = sink->name;
    }
    if (end_of_list != 0) {
        pa_threaded_mainloop_signal(mainloop, 0);
    }
}

// Under the lock: waits for `operation` to end and lets it go.
void wait_for(pa_operation* operation)
{
    if (operation == nullptr) {
        return;
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_threaded_mainloop_wait(mainloop);
    }
    pa_operation_unref(operation);
}

// Under the lock: the sink the settings name (by name or description), or "" for the default.
std::string find_sink(const std::string& wanted)
{
    if (wanted.empty()) {
        return {};
    }
    SinkSearch search{&wanted, {}};
    wait_for(pa_context_get_sink_info_list(context, on_sink, &search));
    return search.name;
}

// Under the lock.
std::string connect_stream(const AudioSettings& settings, std::string& device_problem)
{
    pa_sample_spec format{};
    format.format = PA_SAMPLE_FLOAT32NE;
    format.rate = settings.rate_hz;
    format.channels = static_cast<std::uint8_t>(settings.channels);
    stream = pa_stream_new(context, "textdemo", &format, nullptr);
    if (stream == nullptr) {
        return pa_strerror(pa_context_errno(context));
    }
    pa_stream_set_state_callback(stream, on_stream_state, nullptr);
    pa_stream_set_write_callback(stream, on_write, nullptr);
    pa_stream_set_latency_update_callback(stream, on_latency_update, nullptr);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(target_latency_us, &format));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    const std::string sink = find_sink(settings.device);
    if (!settings.device.empty() && sink.empty()) {
        device_problem = "the sound server has no such output";
    }
    if (pa_stream_connect_playback(stream, sink.empty() ? nullptr : sink.c_str(), &buffer, flags,
                                   nullptr, nullptr) < 0) {
        return pa_strerror(pa_context_errno(context));
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            return {};
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return pa_strerror(pa_context_errno(context));
        }
        pa_threaded_mainloop_wait(mainloop);
    }
}

// Under the lock.
std::string connect(const AudioSettings& settings, std::string& device_problem)
{
    context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "textdemo");
    if (context == nullptr) {
        return "no client context";
    }
    pa_context_set_state_callback(context, on_context_state, nullptr);
    // No server of our own making: where none runs, SDL2 takes over.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return pa_strerror(pa_context_errno(context));
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return pa_strerror(pa_context_errno(context));
        }
        pa_threaded_mainloop_wait(mainloop);
    }
    std::string failure = connect_stream(settings, device_problem);
    if (failure.empty()) {
        report_timer = pa_context_rttime_new(context, pa_rtclock_now() + report_period_us,
                                             on_report_timer, nullptr);
    }
    return failure;
}

} // namespace

std::string pulse_output_start(AudioSource source, const AudioSettings& settings,
                               std::string& device_problem)
{
    device_problem.clear();
    pulse_output_stop();
    pulse_source = source;
    stream_rate_hz = settings.rate_hz;
    frame_bytes = sizeof(float) * static_cast<std::size_t>(settings.channels);
    written_frames = 0;
    source_held = false;
    frame_base = 0;
    latency_log = std::getenv("TEXTDEMO_LATENCY_LOG") != nullptr;
    next_log_us = 0;
    mainloop = pa_threaded_mainloop_new();
    if (mainloop == nullptr) {
        return "no main loop";
    }
    // The clock holds the refreshes from here: the server may take a while to wake.
    heard_clock_begin(settings.rate_hz);
    pa_threaded_mainloop_lock(mainloop);
    std::string failure;
    if (pa_threaded_mainloop_start(mainloop) < 0) {
        failure = "the main loop does not start";
    } else {
        failure = connect(settings, device_problem);
    }
    pa_threaded_mainloop_unlock(mainloop);
    if (!failure.empty()) {
        pulse_output_stop();
    }
    return failure;
}

void pulse_output_stop()
{
    if (mainloop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(mainloop);
    if (report_timer != nullptr) {
        pa_threaded_mainloop_get_api(mainloop)->time_free(report_timer);
        report_timer = nullptr;
    }
    if (stream != nullptr) {
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
    if (context != nullptr) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
    mainloop = nullptr;
    heard_clock_end();
}

void pulse_output_cork(bool corked)
{
    if (mainloop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(mainloop);
    if (stream != nullptr) {
        wait_for(pa_stream_cork(stream, corked ? 1 : 0, on_operation_done, nullptr));
    }
    pa_threaded_mainloop_unlock(mainloop);
}

void pulse_output_flush()
{
    if (mainloop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(mainloop);
    if (stream != nullptr) {
        wait_for(pa_stream_flush(stream, on_operation_done, nullptr));
    }
    pa_threaded_mainloop_unlock(mainloop);
}

void pulse_output_hold(bool held, const std::uint64_t* music_frame)
{
    if (mainloop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(mainloop);
    if (stream != nullptr && held) {
        source_held = true;
        wait_for(pa_stream_cork(stream, 1, on_operation_done, nullptr));
    } else if (stream != nullptr) {
        if (music_frame != nullptr) {
            wait_for(pa_stream_flush(stream, on_operation_done, nullptr));
            // After the flush the stream writes where it reads: the next frame we write is
            // heard at that index.
            wait_for(pa_stream_update_timing_info(stream, on_operation_done, nullptr));
            const pa_timing_info* timing = pa_stream_get_timing_info(stream);
            const std::int64_t write_frame =
                timing != nullptr ? timing->write_index / static_cast<std::int64_t>(frame_bytes)
                                  : static_cast<std::int64_t>(written_frames);
            frame_base = static_cast<std::int64_t>(*music_frame) - write_frame;
            written_frames = static_cast<std::uint64_t>(write_frame); // the flushed are gone
        }
        heard_clock_thaw();
        source_held = false;
        wait_for(pa_stream_cork(stream, 0, on_operation_done, nullptr));
        // The server asks again as the stream plays; ask it now, in case it asked while held.
        const std::size_t writable = pa_stream_writable_size(stream);
        if (writable != static_cast<std::size_t>(-1) && writable > 0) {
            on_write(stream, writable, nullptr);
        }
    }
    pa_threaded_mainloop_unlock(mainloop);
}
