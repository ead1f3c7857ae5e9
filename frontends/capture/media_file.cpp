// frontends/capture/media_file.cpp: containers, encoders and the audio conversion over
// FFmpeg's libraries. Timestamps count frames (video) and samples (audio) from 0, so the video's
// frame n and the audio's sample floor(n x rate / frame rate) start together whatever the muxer
// rounds its times to.

#include "frontends/capture/media_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "machine/escaped_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

std::string av_reason(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// One a core, but no more than 32: a video encoder holds some 45 MB at 1440x1080.
unsigned encoding_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 32u);
}

bool ends_with(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

} // namespace

bool capture_kind_of(const std::string& file, CaptureKind& kind, std::string& error)
{
    struct stat info {};
    std::string lower = file;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ends_with(file, "/") || (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        kind = CaptureKind::pictures;
    } else if (ends_with(lower, ".mp4")) {
        kind = CaptureKind::mp4;
    } else if (ends_with(lower, ".mkv")) {
        kind = CaptureKind::mkv;
    } else if (ends_with(lower, ".webm")) {
        kind = CaptureKind::webm;
    } else if (ends_with(lower, ".wav")) {
        kind = CaptureKind::wav;
    } else if (ends_with(lower, ".png")) {
        kind = CaptureKind::sheet;
    } else {
        error = "--record writes .mp4, .mkv, .webm, .wav, .png or a folder (a name ending in /), "
                "not \"" +
                escaped_text(file) + "\"";
        return false;
    }
    return true;
}

// Video goes out in runs of frames, each run encoded whole by an encoder of its own on one of the
// encoding threads: a run starts with a key frame and needs nothing from the one before, so the
// runs share the machine's cores however few threads the codec itself would keep busy. Every
// run's encoder is set up alike, so their streams join into one. A run's packets enter the file
// once every earlier run's have; the audio, encoded on the main flow, is held until the video
// has caught up with it, so the file stays interleaved.
namespace {

constexpr std::size_t run_frames = 70; // a second; the lossless key interval

struct VideoRun {
    std::int64_t first = 0; // its first frame's number
    std::vector<VideoPicture> pictures;
    std::vector<AVPacket*> packets; // in the codec's time base
    bool done = false;
    ~VideoRun()
    {
        for (AVPacket*& packet : packets) {
            av_packet_free(&packet);
        }
    }
};

} // namespace

struct MediaFile::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* audio_codec = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    std::vector<std::uint8_t*> converted; // one plane per channel (planar) or one
    int converted_capacity = 0;
    std::int64_t audio_samples_sent = 0; // in the codec's rate
    int channels = 2;
    bool header_written = false;
    bool finished = false;

    // The video's encoders: how each is set up, and the threads that run them.
    CaptureKind kind = CaptureKind::mp4;
    VideoStreamFormat video{};
    bool global_header = false;
    const AVCodec* video_encoder = nullptr;
    AVRational video_time_base{1, 1};
    CapturePixels pixels = CapturePixels::yuv420;
    VideoPainter painter;
    std::vector<std::thread> encoders;
    std::unique_ptr<VideoRun> filling; // the run the main flow adds frames to
    std::int64_t frames_queued = 0;

    // Shared by the main flow and the encoding threads, under `mutex`: the container and what
    // waits to enter it.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<VideoRun>> runs; // in frame order, until written
    std::size_t runs_claimed = 0;               // of `runs`, from the front
    std::deque<AVPacket*> held_audio;           // in the stream's time base
    std::int64_t audio_reached = 0;             // the end of the audio encoded so far
    bool audio_complete = false;                // all of it encoded
    bool closing = false;                       // no more runs come
    std::atomic<bool> stopping{false}; // give up: a failure, or abandon (set under `mutex`)

    // The audio's own thread: FFmpeg's AAC encoder alone runs at some 15 times real time, too
    // slow to share the main flow with the demo. The main flow queues what the music rendered.
    std::thread audio_encoder;
    std::mutex audio_mutex;
    std::condition_variable audio_changed;
    std::deque<std::vector<float>> audio_queue;
    std::size_t audio_queued_frames = 0;
    bool audio_closing = false; // everything is queued: encode it, drain the encoder, end

    mutable std::mutex error_mutex; // taken inside `mutex`, never around it
    std::string error;

    bool fail(const std::string& what, int code)
    {
        const std::lock_guard lock(error_mutex);
        if (error.empty()) {
            const std::string reason = code != 0 ? av_reason(code) : std::string();
            error = what.empty() ? reason : reason.empty() ? what : what + ": " + reason;
        }
        return false;
    }

    bool failed() const
    {
        const std::lock_guard lock(error_mutex);
        return !error.empty();
    }

    // With `mutex` held.
    bool write_packet(AVPacket* out)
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
    void write_ready(bool video_complete)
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

    // A fresh video encoder, set up as every other of this file.
    AVCodecContext* open_video_encoder()
    {
        AVCodecContext* c = avcodec_alloc_context3(video_encoder);
        if (c == nullptr) {
            fail("out of memory", 0);
            return nullptr;
        }
        c->width = video.width;
        c->height = video.height;
        c->framerate = {video.rate_numerator, video.rate_denominator};
        c->time_base = {video.rate_denominator, video.rate_numerator};
        c->sample_aspect_ratio = {1, 1};
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = video.lossless ? AVCOL_TRC_IEC61966_2_1 : AVCOL_TRC_BT709;
        c->thread_count = 1; // the runs are the parallelism
        if (video.lossless) {
            c->pix_fmt = AV_PIX_FMT_0RGB32; // one native-endian word a dot: 0xXXRRGGBB
            c->colorspace = AVCOL_SPC_RGB;
            c->color_range = AVCOL_RANGE_JPEG;
            c->level = 3;     // version 3: every frame's slices checked by CRC
            c->gop_size = 70; // a key frame a second, so the file seeks
            av_opt_set_int(c->priv_data, "slicecrc", 1, 0);
        } else {
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            c->colorspace = AVCOL_SPC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
            if (video_encoder->id == AV_CODEC_ID_H264) {
                // Flat colours and hard edges: a low CRF keeps the dots sharp. The fastest
                // preset is also the truest here (no deblocking to soften the dots' edges), for
                // a file half as large again as the next preset's (see the README's figures).
                av_opt_set(c->priv_data, "preset", "ultrafast", 0);
                av_opt_set(c->priv_data, "crf", "20", 0);
            } else {
                av_opt_set(c->priv_data, "deadline", "realtime", 0);
                av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
                av_opt_set_int(c->priv_data, "crf", 30, 0);
                c->bit_rate = 0;
            }
        }
        if (global_header) {
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (const int got = avcodec_open2(c, video_encoder, nullptr); got < 0) {
            fail(std::string("cannot open the ") + video_encoder->name + " encoder", got);
            avcodec_free_context(&c);
        }
        return c;
    }

    // Moves every packet the codec has ready into `out`.
    bool collect(AVCodecContext* codec, AVPacket* scratch, std::vector<AVPacket*>& out)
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

    // On an encoding thread: draws and encodes one run whole.
    bool encode_run(VideoRun& run)
    {
        AVCodecContext* codec = open_video_encoder();
        AVFrame* frame = av_frame_alloc();
        AVPacket* scratch = av_packet_alloc();
        bool ok = codec != nullptr && frame != nullptr && scratch != nullptr;
        if (ok && (codec->extradata_size != video_stream->codecpar->extradata_size ||
                   (codec->extradata_size > 0 &&
                    std::memcmp(codec->extradata, video_stream->codecpar->extradata,
                                static_cast<std::size_t>(codec->extradata_size)) != 0))) {
            ok = fail("the video encoders disagree on the stream's header", 0);
        }
        if (ok) {
            frame->format = codec->pix_fmt;
            frame->width = codec->width;
            frame->height = codec->height;
            frame->color_primaries = codec->color_primaries;
            frame->color_trc = codec->color_trc;
            frame->colorspace = codec->colorspace;
            frame->color_range = codec->color_range;
            if (av_frame_get_buffer(frame, 0) < 0) {
                ok = fail("out of memory", 0);
            }
        }
        for (std::size_t index = 0; ok && index < run.pictures.size(); ++index) {
            if (stopping.load()) {
                ok = false;
                break;
            }
            // The encoder may still hold the last frame's buffer: then a fresh one.
            if (av_frame_make_writable(frame) < 0) {
                ok = fail("out of memory", 0);
                break;
            }
            painter(run.pictures[index], pixels, frame);
            frame->pts = run.first + static_cast<std::int64_t>(index);
            const int sent = avcodec_send_frame(codec, frame);
            ok = sent >= 0 ? collect(codec, scratch, run.packets) : fail("encoding failed", sent);
        }
        if (ok) {
            const int sent = avcodec_send_frame(codec, nullptr);
            ok = sent >= 0 ? collect(codec, scratch, run.packets) : fail("encoding failed", sent);
        }
        av_packet_free(&scratch);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        return ok;
    }

    void encoding_thread()
    {
        for (;;) {
            VideoRun* run = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock,
                             [&] { return stopping || closing || runs_claimed < runs.size(); });
                if (stopping || runs_claimed == runs.size()) {
                    return; // given up, or closing with nothing left to claim
                }
                run = runs[runs_claimed++].get();
            }
            if (!encode_run(*run)) {
                give_up();
                return;
            }
            const std::lock_guard lock(mutex);
            run->done = true;
            write_ready(false);
            changed.notify_all();
        }
    }

    // Hands the run being filled to the encoding threads, waiting while they are far behind.
    bool submit_run()
    {
        if (filling == nullptr) {
            return !failed();
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || runs.size() < 2 * encoders.size(); });
        if (stopping) {
            filling.reset();
            return false;
        }
        runs.push_back(std::move(filling));
        changed.notify_all();
        return true;
    }

    // After a failure, or to abandon the file: every thread stops at its next step, and nobody
    // waits for them.
    void give_up()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            changed.notify_all();
        }
        const std::lock_guard lock(audio_mutex);
        audio_changed.notify_all();
    }

    void stop_encoders()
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

    // Encodes interleaved float frames, in pieces the conversion's int counts hold.
    bool encode_samples(const float* samples, std::size_t frames)
    {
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

    void audio_thread()
    {
        for (;;) {
            std::vector<float> samples;
            {
                std::unique_lock lock(audio_mutex);
                audio_changed.wait(
                    lock, [&] { return stopping || audio_closing || !audio_queue.empty(); });
                if (stopping) {
                    return;
                }
                if (audio_queue.empty()) {
                    break; // closing, and all of it encoded
                }
                samples = std::move(audio_queue.front());
                audio_queue.pop_front();
                audio_queued_frames -= samples.size() / static_cast<std::size_t>(channels);
                audio_changed.notify_all();
            }
            if (!encode_samples(samples.data(),
                                samples.size() / static_cast<std::size_t>(channels))) {
                give_up();
                return;
            }
        }
        if (!convert_audio(nullptr, 0) || !encode_audio(true) || !encode_audio_frame(nullptr)) {
            give_up();
            return;
        }
        const std::lock_guard lock(mutex);
        audio_complete = true;
        write_ready(false);
    }

    // Moves every packet the audio codec has ready into the file (or into the hold).
    bool drain_audio()
    {
        std::vector<AVPacket*> ready;
        const bool ok = collect(audio_codec, packet, ready);
        const std::lock_guard lock(mutex);
        for (AVPacket* kept : ready) {
            av_packet_rescale_ts(kept, audio_codec->time_base, audio_stream->time_base);
            kept->stream_index = audio_stream->index;
            held_audio.push_back(kept);
            audio_reached = std::max(audio_reached, kept->pts + kept->duration);
        }
        write_ready(false);
        return ok;
    }

    bool encode_audio_frame(AVFrame* frame)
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
    bool encode_audio(bool all)
    {
        const int frame_size =
            audio_codec->frame_size > 0 ? audio_codec->frame_size : 4096; // 0: any size
        while (av_audio_fifo_size(fifo) >= frame_size || (all && av_audio_fifo_size(fifo) > 0)) {
            const int count = std::min(frame_size, av_audio_fifo_size(fifo));
            av_frame_unref(sound);
            sound->nb_samples = count;
            sound->format = audio_codec->sample_fmt;
            sound->sample_rate = audio_codec->sample_rate;
            av_channel_layout_copy(&sound->ch_layout, &audio_codec->ch_layout);
            if (const int got = av_frame_get_buffer(sound, 0); got < 0) {
                return fail("out of memory", got);
            }
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), count);
            sound->pts = audio_samples_sent;
            audio_samples_sent += count;
            if (!encode_audio_frame(sound)) {
                return false;
            }
        }
        return true;
    }

    bool convert_audio(const float* samples, int frames)
    {
        const int out_capacity = swr_get_out_samples(resampler, frames);
        if (out_capacity > converted_capacity) {
            if (!converted.empty()) {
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

    ~State()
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
};

MediaFile::MediaFile() : state(std::make_unique<State>()) {}
MediaFile::~MediaFile() = default;

namespace {

const char* container_name(CaptureKind kind)
{
    switch (kind) {
    case CaptureKind::mp4:
        return "mp4";
    case CaptureKind::mkv:
        return "matroska";
    case CaptureKind::webm:
        return "webm";
    default:
        return "wav";
    }
}

} // namespace

bool MediaFile::open(const std::string& path, CaptureKind kind, const VideoStreamFormat* video,
                     const AudioStreamFormat& audio, VideoPainter painter)
{
    State& s = *state;
    av_log_set_level(AV_LOG_ERROR);
    if (const int got =
            avformat_alloc_output_context2(&s.format, nullptr, container_name(kind), path.c_str());
        got < 0) {
        return s.fail("cannot set up the container", got);
    }
    s.packet = av_packet_alloc();
    s.sound = av_frame_alloc();
    if (s.packet == nullptr || s.sound == nullptr) {
        return s.fail("out of memory", 0);
    }
    s.global_header = (s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    if (video != nullptr) {
        s.kind = kind;
        s.video = *video;
        s.painter = std::move(painter);
        s.pixels = video->lossless ? CapturePixels::rgb32 : CapturePixels::yuv420;
        const AVCodecID id = video->lossless             ? AV_CODEC_ID_FFV1
                             : kind == CaptureKind::webm ? AV_CODEC_ID_VP9
                                                         : AV_CODEC_ID_H264;
        s.video_encoder = avcodec_find_encoder(id);
        if (s.video_encoder == nullptr) {
            return s.fail(std::string("this FFmpeg has no ") + avcodec_get_name(id) + " encoder",
                          0);
        }
        // One encoder opened here gives the stream its parameters and header; each run's is
        // checked against them.
        AVCodecContext* c = s.open_video_encoder();
        if (c == nullptr) {
            return false;
        }
        s.video_stream = avformat_new_stream(s.format, nullptr);
        if (s.video_stream == nullptr) {
            avcodec_free_context(&c);
            return s.fail("out of memory", 0);
        }
        s.video_time_base = c->time_base;
        s.video_stream->time_base = c->time_base;
        s.video_stream->avg_frame_rate = c->framerate;
        s.video_stream->r_frame_rate = c->framerate;
        avcodec_parameters_from_context(s.video_stream->codecpar, c);
        avcodec_free_context(&c);
    }

    const AVCodecID audio_id = kind == CaptureKind::mp4    ? AV_CODEC_ID_AAC
                               : kind == CaptureKind::mkv  ? AV_CODEC_ID_FLAC
                               : kind == CaptureKind::webm ? AV_CODEC_ID_OPUS
                                                           : AV_CODEC_ID_PCM_S16LE;
    // FFmpeg's own Opus encoder is experimental; the library's is the one to use.
    const AVCodec* audio_encoder = audio_id == AV_CODEC_ID_OPUS
                                       ? avcodec_find_encoder_by_name("libopus")
                                       : avcodec_find_encoder(audio_id);
    if (audio_encoder == nullptr) {
        return s.fail(std::string("this FFmpeg has no ") + avcodec_get_name(audio_id) + " encoder",
                      0);
    }
    s.audio_codec = avcodec_alloc_context3(audio_encoder);
    AVCodecContext* a = s.audio_codec;
    s.channels = audio.channels;
    av_channel_layout_default(&a->ch_layout, audio.channels);
    a->sample_rate = audio_id == AV_CODEC_ID_OPUS ? 48000 : audio.rate_hz;
    a->time_base = {1, a->sample_rate};
    switch (audio_id) {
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
    if (s.global_header) {
        a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int got = avcodec_open2(a, audio_encoder, nullptr); got < 0) {
        return s.fail(std::string("cannot open the ") + audio_encoder->name + " encoder", got);
    }
    s.audio_stream = avformat_new_stream(s.format, nullptr);
    if (s.audio_stream == nullptr) {
        return s.fail("out of memory", 0);
    }
    s.audio_stream->time_base = a->time_base;
    avcodec_parameters_from_context(s.audio_stream->codecpar, a);

    AVChannelLayout in_layout{};
    av_channel_layout_default(&in_layout, audio.channels);
    if (swr_alloc_set_opts2(&s.resampler, &a->ch_layout, a->sample_fmt, a->sample_rate, &in_layout,
                            AV_SAMPLE_FMT_FLT, audio.rate_hz, 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0) {
        return s.fail("cannot set up the audio conversion", 0);
    }
    s.fifo = av_audio_fifo_alloc(a->sample_fmt, audio.channels, 8192);
    if (s.fifo == nullptr) {
        return s.fail("out of memory", 0);
    }

    if (const int got = avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE); got < 0) {
        return s.fail("", got);
    }
    if (const int got = avformat_write_header(s.format, nullptr); got < 0) {
        return s.fail("", got);
    }
    s.header_written = true;
    if (s.format->pb->error < 0) {
        return s.fail("", s.format->pb->error);
    }
    s.audio_encoder = std::thread([&s] { s.audio_thread(); });
    if (s.video_stream != nullptr) {
        for (unsigned index = 0; index < encoding_threads(); ++index) {
            s.encoders.emplace_back([&s] { s.encoding_thread(); });
        }
    }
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
        s.filling->pictures.reserve(run_frames);
    }
    s.filling->pictures.push_back(picture);
    ++s.frames_queued;
    if (s.filling->pictures.size() == run_frames) {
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

struct PngWriter::State {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::uint64_t bytes = 0;
    ~State()
    {
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

PngWriter::PngWriter() : state(std::make_unique<State>()) {}
PngWriter::~PngWriter() = default;

bool PngWriter::write(const std::string& path, const std::uint32_t* dots, int width, int height,
                      std::string& error)
{
    State& png = *state;
    if (png.codec == nullptr || png.codec->width != width || png.codec->height != height) {
        avcodec_free_context(&png.codec);
        av_frame_free(&png.frame);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (codec == nullptr) {
            error = "this FFmpeg has no PNG encoder";
            return false;
        }
        png.codec = avcodec_alloc_context3(codec);
        png.codec->width = width;
        png.codec->height = height;
        png.codec->pix_fmt = AV_PIX_FMT_RGB24;
        png.codec->time_base = {1, 1};
        // Level 1 of 9: nearly as small on pictures of flat colour, several times faster.
        png.codec->compression_level = 1;
        png.frame = av_frame_alloc();
        png.packet = png.packet != nullptr ? png.packet : av_packet_alloc();
        if (avcodec_open2(png.codec, codec, nullptr) < 0 || png.frame == nullptr ||
            png.packet == nullptr) {
            avcodec_free_context(&png.codec);
            error = "cannot open the PNG encoder";
            return false;
        }
        png.frame->format = AV_PIX_FMT_RGB24;
        png.frame->width = width;
        png.frame->height = height;
        if (av_frame_get_buffer(png.frame, 0) < 0) {
            avcodec_free_context(&png.codec);
            error = "out of memory";
            return false;
        }
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line =
            png.frame->data[0] + static_cast<std::ptrdiff_t>(y) * png.frame->linesize[0];
        const std::uint32_t* source = dots + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            line[3 * x] = static_cast<std::uint8_t>(source[x] >> 16);
            line[3 * x + 1] = static_cast<std::uint8_t>(source[x] >> 8);
            line[3 * x + 2] = static_cast<std::uint8_t>(source[x]);
        }
    }
    int got = avcodec_send_frame(png.codec, png.frame);
    if (got >= 0) {
        got = avcodec_receive_packet(png.codec, png.packet);
    }
    if (got < 0) {
        error = "cannot encode the picture: " + av_reason(got);
        return false;
    }
    struct stat info {};
    const bool existed = lstat(path.c_str(), &info) == 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        av_packet_unref(png.packet);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(png.packet->size);
    const bool written = std::fwrite(png.packet->data, 1, size, file) == size;
    int failure = written ? 0 : errno;
    if (std::fclose(file) != 0 && failure == 0) {
        failure = errno;
    }
    av_packet_unref(png.packet);
    if (failure != 0) {
        error = std::strerror(failure);
        if (!existed && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            std::remove(path.c_str()); // a picture cut short is no picture
        }
        return false;
    }
    png.bytes += size;
    return true;
}

std::uint64_t PngWriter::bytes_written() const
{
    return state->bytes;
}

struct PictureFolder::State {
    std::string folder;
    int width = 0;
    int height = 0;
    Painter painter;
    std::vector<std::thread> threads;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::int64_t, VideoPicture>> queue;
    bool closing = false;  // no more pictures come
    bool stopping = false; // a failure, or abandon: leave the queue
    std::string failed_path;
    std::string error;
    std::uint64_t bytes = 0;

    void picture_thread()
    {
        PngWriter png;
        std::vector<std::uint32_t> dots(static_cast<std::size_t>(width) *
                                        static_cast<std::size_t>(height));
        std::uint64_t written_before = 0;
        for (;;) {
            std::pair<std::int64_t, VideoPicture> next;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || closing || !queue.empty(); });
                if (stopping || queue.empty()) {
                    return;
                }
                next = std::move(queue.front());
                queue.pop_front();
                changed.notify_all(); // room in the queue
            }
            painter(next.second, dots.data());
            char name[32];
            std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(next.first));
            std::string reason;
            const bool ok = png.write(folder + name, dots.data(), width, height, reason);
            const std::lock_guard lock(mutex);
            bytes += png.bytes_written() - written_before;
            written_before = png.bytes_written();
            if (!ok) {
                if (error.empty()) {
                    failed_path = folder + name;
                    error = reason;
                }
                stopping = true;
                changed.notify_all();
                return;
            }
        }
    }

    void join()
    {
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
};

PictureFolder::PictureFolder() : state(std::make_unique<State>()) {}

PictureFolder::~PictureFolder()
{
    abandon();
}

void PictureFolder::open(const std::string& folder, int width, int height, Painter painter)
{
    State& s = *state;
    s.folder = folder;
    s.width = width;
    s.height = height;
    s.painter = std::move(painter);
    for (unsigned index = 0; index < encoding_threads(); ++index) {
        s.threads.emplace_back([&s] { s.picture_thread(); });
    }
}

bool PictureFolder::write(const VideoPicture& picture, std::int64_t number)
{
    State& s = *state;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.stopping || s.queue.size() < 2 * s.threads.size(); });
    if (s.stopping) {
        return false;
    }
    s.queue.emplace_back(number, picture);
    s.changed.notify_all();
    return true;
}

bool PictureFolder::finish()
{
    State& s = *state;
    {
        const std::lock_guard lock(s.mutex);
        s.closing = true;
        s.changed.notify_all();
    }
    s.join();
    const std::lock_guard lock(s.mutex);
    return s.error.empty();
}

void PictureFolder::abandon()
{
    State& s = *state;
    {
        const std::lock_guard lock(s.mutex);
        s.stopping = true;
        s.changed.notify_all();
    }
    s.join();
}

std::string PictureFolder::failed_path() const
{
    const std::lock_guard lock(state->mutex);
    return state->failed_path;
}

std::string PictureFolder::error() const
{
    const std::lock_guard lock(state->mutex);
    return state->error;
}

std::uint64_t PictureFolder::bytes_written() const
{
    const std::lock_guard lock(state->mutex);
    return state->bytes;
}
