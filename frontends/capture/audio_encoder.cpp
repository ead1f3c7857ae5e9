// frontends/capture/audio_encoder.cpp: the audio's own thread. The music's float samples, queued
// by the main flow, are converted to the codec's format and rate, cut into the codec's frames and
// encoded; the packets wait in the container's hold until the video has caught up.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "frontends/capture/media_file_state.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// Encodes interleaved float frames, in pieces the conversion's int counts hold.
bool MediaFile::State::encode_samples(const float* samples, std::size_t frames)
{
    // 150000 frames go as 65536, 65536 and 18928. Each piece is encoded before the next is
    // converted, so the fifo never has to hold a long buffer whole; zero frames succeed without a
    // call.
    while (frames > 0) {
        const std::size_t piece = std::min<std::size_t>(frames, 65536);
        if (!convert_audio(samples, static_cast<int>(piece)) || !encode_audio(false)) {
            return false;
        }
        samples += piece * static_cast<std::size_t>(channels);
        frames -= piece;
    }
    return true;
}

// Runs until one of three ends: stopping drops what is still queued, a failure calls give_up, and
// audio_closing first empties the queue, then flushes.
void MediaFile::State::audio_thread()
{
    for (;;) {
        std::vector<float> samples;
        {
            std::unique_lock lock(audio_mutex);
            audio_changed.wait(lock,
                               [&] { return stopping || audio_closing || !audio_queue.empty(); });
            if (stopping) {
                return;
            }
            if (audio_queue.empty()) {
                break; // closing, and all of it encoded
            }
            // The buffer leaves the queue under the lock but is encoded after its release, so
            // encoding doesn't hold up other users of audio_mutex.
            samples = std::move(audio_queue.front());
            audio_queue.pop_front();
            audio_queued_frames -= samples.size() / static_cast<std::size_t>(channels);
            audio_changed.notify_all();
        }
        if (!encode_samples(samples.data(), samples.size() / static_cast<std::size_t>(channels))) {
            give_up();
            return;
        }
    }
    // The order matters: the resampler's tail enters the fifo, the fifo's last short frame goes to
    // the codec, and only then the null frame, after which the codec takes no more input.
    if (!convert_audio(nullptr, 0) || !encode_audio(true) || !encode_audio_frame(nullptr)) {
        give_up();
        return;
    }
    // Locked only now, because drain_audio takes the same mutex during the flush.
    const std::lock_guard lock(mutex);
    audio_complete = true;
    write_ready(false);
}

// Moves every packet the audio codec has ready into the file (or into the hold).
bool MediaFile::State::drain_audio()
{
    std::vector<AVPacket*> ready;
    const bool ok = collect(audio_codec, packet, ready);
    const std::lock_guard lock(mutex);
    // Packets collected before an error are still held; ok reports the error afterwards.
    for (AVPacket* kept : ready) {
        // Must come before audio_reached is computed, which counts in the stream's time base: from
        // 1/48000 to 1/1000, a pts of 48000 becomes 1000.
        av_packet_rescale_ts(kept, audio_codec->time_base, audio_stream->time_base);
        kept->stream_index = audio_stream->index;
        held_audio.push_back(kept);
        audio_reached = std::max(audio_reached, kept->pts + kept->duration);
    }
    write_ready(false);
    return ok;
}

// A null frame starts the codec's draining. Packets are taken out after each send, since a codec
// with full output would refuse the next frame with EAGAIN, which counts as a failure here.
bool MediaFile::State::encode_audio_frame(AVFrame* frame)
{
    if (failed()) {
        return false;
    }
    const int sent = avcodec_send_frame(audio_codec, frame);
    if (sent < 0 && sent != AVERROR_EOF) {
        return fail("encoding failed", sent);
    }
    return drain_audio() && !failed();
}

// Encodes whole codec frames from the queue; with `all`, what is left too.
bool MediaFile::State::encode_audio(bool all)
{
    const int frame_size =
        audio_codec->frame_size > 0 ? audio_codec->frame_size : 4096; // 0: any size
    // With a frame_size of 1024 and 2500 samples waiting, two frames go out and 452 samples stay;
    // with `all` they form a short third frame, which a fixed-size codec accepts only as its last.
    while (av_audio_fifo_size(fifo) >= frame_size || (all && av_audio_fifo_size(fifo) > 0)) {
        const int count = std::min(frame_size, av_audio_fifo_size(fifo));
        // The codec may still hold a reference to the previous buffer, so each frame gets a new
        // one. Unref also resets the fields, hence they are set again before av_frame_get_buffer,
        // which needs them.
        av_frame_unref(sound);
        sound->nb_samples = count;
        sound->format = audio_codec->sample_fmt;
        sound->sample_rate = audio_codec->sample_rate;
        av_channel_layout_copy(&sound->ch_layout, &audio_codec->ch_layout);
        if (const int got = av_frame_get_buffer(sound, 0); got < 0) {
            return fail("out of memory", got);
        }
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), count);
        // The pts is the count of samples sent before this frame: 0, 1024, 2048.
        sound->pts = audio_samples_sent;
        audio_samples_sent += count;
        if (!encode_audio_frame(sound)) {
            return false;
        }
    }
    return true;
}

bool MediaFile::State::convert_audio(const float* samples, int frames)
{
    // An upper bound that includes samples the resampler still holds back, so the buffer, which
    // only ever grows, fits the whole result.
    const int out_capacity = swr_get_out_samples(resampler, frames);
    if (out_capacity > converted_capacity) {
        if (!converted.empty()) {
            // av_samples_alloc makes one block for all planes, so freeing the first pointer frees
            // them all.
            av_freep(&converted[0]);
        }
        converted.assign(static_cast<std::size_t>(channels), nullptr);
        if (av_samples_alloc(converted.data(), nullptr, channels, out_capacity,
                             audio_codec->sample_fmt, 0) < 0) {
            converted.clear();
            converted_capacity = 0;
            return fail("out of memory", 0);
        }
        converted_capacity = out_capacity;
    }
    const auto* input = reinterpret_cast<const std::uint8_t*>(samples);
    // Null input makes the resampler give up its delayed samples. A result of 0 is no error: it
    // may be keeping the input for later.
    const int got = swr_convert(resampler, converted.data(), converted_capacity,
                                samples != nullptr ? &input : nullptr, frames);
    if (got < 0) {
        return fail("audio conversion failed", got);
    }
    if (got > 0 &&
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted.data()), got) < got) {
        return fail("out of memory", 0);
    }
    return true;
}
