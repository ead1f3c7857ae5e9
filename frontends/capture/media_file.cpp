// frontends/capture/media_file.cpp: the capture's container over FFmpeg's libraries: opening it
// stage by stage, the order the packets enter it, and its end. Timestamps count frames (video) and
// samples (audio) from 0, so the video's frame n and the audio's sample floor(n x rate / frame
// rate) start together whatever the muxer rounds its times to.

#include "frontends/capture/media_file.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "frontends/capture/encoding_shared.h"
#include "frontends/capture/media_file_state.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

bool MediaFile::State::fail(const std::string& what, int code)
{
    const std::lock_guard lock(error_mutex);
    if (error.empty()) {
        error_code = code;
        const std::string reason = code != 0 ? av_reason(code) : std::string();
        error = what.empty() ? reason : reason.empty() ? what : what + ": " + reason;
    }
    return false;
}

bool MediaFile::State::failed() const
{
    const std::lock_guard lock(error_mutex);
    return !error.empty();
}

// With `mutex` held.
bool MediaFile::State::write_packet(AVPacket* out)
{
    const int written = av_interleaved_write_frame(format, out);
    if (written < 0) {
        return fail("", written);
    }
    if (format->pb != nullptr && format->pb->error < 0) {
        return fail("", format->pb->error);
    }
    return true;
}

// With `mutex` held: writes what is ready, in an order that does not depend on which thread
// came first, so a capture's file is the same every time: the audio before a run, then the
// run (once it is encoded and the audio has reached its start), and at the end the rest of
// the audio. Without video the audio goes in as it comes.
void MediaFile::State::write_ready(bool video_complete)
{
    for (;;) {
        const bool run_ready = !runs.empty() && runs.front()->done;
        const bool all_audio = video_stream == nullptr || (video_complete && runs.empty());
        while (!held_audio.empty()) {
            AVPacket* audio_packet = held_audio.front();
            if (!all_audio &&
                (!run_ready || av_compare_ts(audio_packet->pts, audio_stream->time_base,
                                             runs.front()->first, video_time_base) >= 0)) {
                break;
            }
            held_audio.pop_front();
            if (!failed()) {
                write_packet(audio_packet);
            }
            av_packet_free(&audio_packet);
        }
        if (!run_ready ||
            (!audio_complete && av_compare_ts(audio_reached, audio_stream->time_base,
                                              runs.front()->first, video_time_base) < 0)) {
            return;
        }
        for (AVPacket* video_packet : runs.front()->packets) {
            av_packet_rescale_ts(video_packet, video_time_base, video_stream->time_base);
            video_packet->stream_index = video_stream->index;
            if (!failed()) {
                write_packet(video_packet);
            }
        }
        runs.pop_front();
        --runs_claimed;
    }
}

// Moves every packet the codec has ready into `out`.
bool MediaFile::State::collect(AVCodecContext* codec, AVPacket* scratch,
                               std::vector<AVPacket*>& out)
{
    for (;;) {
        const int got = avcodec_receive_packet(codec, scratch);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            return true;
        }
        if (got < 0) {
            return fail("encoding failed", got);
        }
        AVPacket* kept = av_packet_alloc();
        if (kept == nullptr) {
            return fail("out of memory", 0);
        }
        av_packet_move_ref(kept, scratch);
        out.push_back(kept);
    }
}

// After a failure, or to abandon the file: every thread stops at its next step, and nobody
// waits for them.
void MediaFile::State::give_up()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
        changed.notify_all();
    }
    const std::lock_guard lock(audio_mutex);
    audio_changed.notify_all();
}

void MediaFile::State::stop_encoders()
{
    give_up();
    for (std::thread& thread : encoders) {
        thread.join();
    }
    encoders.clear();
    if (audio_encoder.joinable()) {
        audio_encoder.join();
    }
}

MediaFile::State::~State()
{
    stop_encoders();
    for (AVPacket*& held : held_audio) {
        av_packet_free(&held);
    }
    if (format != nullptr && format->pb != nullptr) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    avcodec_free_context(&audio_codec);
    av_frame_free(&sound);
    av_packet_free(&packet);
    swr_free(&resampler);
    if (fifo != nullptr) {
        av_audio_fifo_free(fifo);
    }
    if (!converted.empty()) {
        av_freep(&converted[0]);
    }
}

MediaFile::MediaFile() : state(std::make_unique<State>()) {}
MediaFile::~MediaFile() = default;

// The stages of open, in its order; each says whether it could, the first failure kept.

// The container and the audio's scratch packet and frame.
bool MediaFile::State::open_container(const std::string& path, const char* container)
{
    av_log_set_level(AV_LOG_ERROR);
    if (const int got = avformat_alloc_output_context2(&format, nullptr, container, path.c_str());
        got < 0) {
        return fail("cannot set up the container", got);
    }
    packet = av_packet_alloc();
    sound = av_frame_alloc();
    if (packet == nullptr || sound == nullptr) {
        return fail("out of memory", 0);
    }
    global_header = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    return true;
}

bool MediaFile::State::add_video_stream(const VideoStreamFormat& video_format,
                                        VideoPainter video_painter, AVCodecID codec_id)
{
    video = video_format;
    painter = std::move(video_painter);
    pixels = video.lossless ? CapturePixels::rgb32 : CapturePixels::yuv420;
    video_encoder = avcodec_find_encoder(codec_id);
    if (video_encoder == nullptr) {
        return fail(std::string("this FFmpeg has no ") + avcodec_get_name(codec_id) + " encoder",
                    0);
    }
    // One encoder opened here gives the stream its parameters and header; each run's is
    // checked against them.
    AVCodecContext* c = open_video_encoder();
    if (c == nullptr) {
        return false;
    }
    video_stream = avformat_new_stream(format, nullptr);
    if (video_stream == nullptr) {
        avcodec_free_context(&c);
        return fail("out of memory", 0);
    }
    video_time_base = c->time_base;
    video_stream->time_base = c->time_base;
    video_stream->avg_frame_rate = c->framerate;
    video_stream->r_frame_rate = c->framerate;
    avcodec_parameters_from_context(video_stream->codecpar, c);
    avcodec_free_context(&c);
    return true;
}

// The audio's encoder, its stream, and the conversion from the music's float samples.
bool MediaFile::State::add_audio_stream(const AudioStreamFormat& audio, AVCodecID codec_id)
{
    // FFmpeg's own Opus encoder is experimental; the library's is the one to use.
    const AVCodec* encoder = codec_id == AV_CODEC_ID_OPUS ? avcodec_find_encoder_by_name("libopus")
                                                          : avcodec_find_encoder(codec_id);
    if (encoder == nullptr) {
        return fail(std::string("this FFmpeg has no ") + avcodec_get_name(codec_id) + " encoder",
                    0);
    }
    audio_codec = avcodec_alloc_context3(encoder);
    if (audio_codec == nullptr) {
        return fail("out of memory", 0);
    }
    AVCodecContext* a = audio_codec;
    channels = audio.channels;
    av_channel_layout_default(&a->ch_layout, audio.channels);
    a->sample_rate = codec_id == AV_CODEC_ID_OPUS ? 48000 : audio.rate_hz;
    a->time_base = {1, a->sample_rate};
    switch (codec_id) {
    case AV_CODEC_ID_AAC:
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        a->bit_rate = 96000 * audio.channels;
        // The default search for the best quantisers runs at some 15 times real time, less
        // beside a busy encoder, and would set the pace of the whole capture; at this rate the
        // fast one sounds the same.
        av_opt_set(a->priv_data, "aac_coder", "fast", 0);
        break;
    case AV_CODEC_ID_OPUS:
        a->sample_fmt = AV_SAMPLE_FMT_FLT;
        a->bit_rate = 80000 * audio.channels;
        break;
    default:
        a->sample_fmt = AV_SAMPLE_FMT_S16; // FLAC and WAV: 16 bits, as a listener's card plays
        break;
    }
    if (global_header) {
        a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int got = avcodec_open2(a, encoder, nullptr); got < 0) {
        return fail(std::string("cannot open the ") + encoder->name + " encoder", got);
    }
    audio_stream = avformat_new_stream(format, nullptr);
    if (audio_stream == nullptr) {
        return fail("out of memory", 0);
    }
    audio_stream->time_base = a->time_base;
    avcodec_parameters_from_context(audio_stream->codecpar, a);

    AVChannelLayout in_layout{};
    av_channel_layout_default(&in_layout, audio.channels);
    if (swr_alloc_set_opts2(&resampler, &a->ch_layout, a->sample_fmt, a->sample_rate, &in_layout,
                            AV_SAMPLE_FMT_FLT, audio.rate_hz, 0, nullptr) < 0 ||
        swr_init(resampler) < 0) {
        return fail("cannot set up the audio conversion", 0);
    }
    fifo = av_audio_fifo_alloc(a->sample_fmt, audio.channels, 8192);
    if (fifo == nullptr) {
        return fail("out of memory", 0);
    }
    return true;
}

bool MediaFile::State::write_header(const std::string& path)
{
    if (const int got = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE); got < 0) {
        return fail("", got);
    }
    if (const int got = avformat_write_header(format, nullptr); got < 0) {
        return fail("", got);
    }
    header_written = true;
    if (format->pb->error < 0) {
        return fail("", format->pb->error);
    }
    return true;
}

// The audio's thread, and with a video stream the encoding threads; they wait for work.
void MediaFile::State::start_encoders()
{
    audio_encoder = std::thread([this] { audio_thread(); });
    if (video_stream != nullptr) {
        for (unsigned index = 0; index < encoding_threads(); ++index) {
            encoders.emplace_back([this] { encoding_thread(); });
        }
    }
}

bool MediaFile::open(const std::string& path, CaptureKind kind, const VideoStreamFormat* video,
                     const AudioStreamFormat& audio, VideoPainter painter)
{
    State& s = *state;
    const MediaFormats formats = media_formats(kind, video != nullptr && video->lossless);
    if (!s.open_container(path, formats.container)) {
        return false;
    }
    if (video != nullptr && !s.add_video_stream(*video, std::move(painter), formats.video)) {
        return false;
    }
    if (!s.add_audio_stream(audio, formats.audio) || !s.write_header(path)) {
        return false;
    }
    s.start_encoders();
    return true;
}

bool MediaFile::write_video(const VideoPicture& picture)
{
    State& s = *state;
    if (s.failed()) {
        return false;
    }
    if (s.filling == nullptr) {
        s.filling = std::make_unique<VideoRun>();
        s.filling->first = s.frames_queued;
        s.filling->pictures.reserve(s.frames_a_run());
    }
    s.filling->pictures.push_back(picture);
    ++s.frames_queued;
    if (s.filling->pictures.size() == s.frames_a_run()) {
        return s.submit_run();
    }
    return true;
}

bool MediaFile::write_audio(const float* samples, std::size_t frames)
{
    State& s = *state;
    if (s.failed()) {
        return false;
    }
    if (frames == 0) {
        return true;
    }
    std::vector<float> copy(samples, samples + frames * static_cast<std::size_t>(s.channels));
    // Waits while some seconds are queued, so a slow encoder cannot gather the whole song.
    const auto most_frames = static_cast<std::size_t>(s.audio_codec->sample_rate) * 4;
    std::unique_lock lock(s.audio_mutex);
    s.audio_changed.wait(lock, [&] { return s.stopping || s.audio_queued_frames < most_frames; });
    if (s.stopping) {
        return false;
    }
    s.audio_queue.push_back(std::move(copy));
    s.audio_queued_frames += frames;
    s.audio_changed.notify_all();
    return true;
}

bool MediaFile::finish()
{
    State& s = *state;
    if (s.finished || s.failed() || !s.header_written) {
        return !s.failed() && s.finished;
    }
    s.finished = true;
    {
        const std::lock_guard lock(s.audio_mutex);
        s.audio_closing = true;
        s.audio_changed.notify_all();
    }
    s.audio_encoder.join();
    if (s.failed() || !s.submit_run()) {
        return false;
    }
    {
        const std::lock_guard lock(s.mutex);
        s.closing = true;
        s.changed.notify_all();
    }
    for (std::thread& thread : s.encoders) {
        thread.join();
    }
    s.encoders.clear();
    {
        const std::lock_guard lock(s.mutex);
        s.write_ready(true);
    }
    if (s.failed()) {
        return false;
    }
    if (const int got = av_write_trailer(s.format); got < 0) {
        return s.fail("", got);
    }
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) {
        return s.fail("", s.format->pb->error);
    }
    s.bytes_out = static_cast<std::uint64_t>(std::max<std::int64_t>(avio_tell(s.format->pb), 0));
    if (const int got = avio_closep(&s.format->pb); got < 0) {
        return s.fail("", got);
    }
    return true;
}

void MediaFile::abandon()
{
    state->stop_encoders();
    if (state->format != nullptr && state->format->pb != nullptr) {
        avio_closep(&state->format->pb);
    }
}

std::string MediaFile::error() const
{
    const std::lock_guard lock(state->error_mutex);
    return state->error;
}

bool MediaFile::reader_gone() const
{
    const std::lock_guard lock(state->error_mutex);
    return state->error_code == AVERROR(EPIPE);
}

std::uint64_t MediaFile::bytes_written() const
{
    return state->bytes_out;
}
