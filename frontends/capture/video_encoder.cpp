// frontends/capture/video_encoder.cpp: the video's encoding threads. Each claims the next run,
// draws and encodes it whole with a fresh encoder set up as every other, and hands its packets to
// the container; the main flow fills the runs.

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

#include "frontends/capture/media_file_state.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

// A lossy quality's encoder settings.
struct LossySettings {
    const char* x264_preset;
    const char* x264_crf;
    const char* x264_tune;   // null: none
    const char* x264_params; // null: none; else "key=value:key=value"
    const char* vp9_deadline;
    int vp9_speed; // libvpx's cpu-used
    int vp9_crf;
    bool vp9_screen;          // libvpx's tuning for screen content
    std::size_t frames_a_run; // and so between key frames
};

// By CaptureQuality, chosen on whole 1440x1080 runs against the lossless capture (the README's
// performance section and docs/performance.md have the figures). Flat colours and hard edges: a
// low CRF keeps the dots sharp, and psychovisual tuning, which spends bits on texture the eye
// would miss, only blurs them (tune psnr, or no deblocking that softens the dots' edges). A key
// frame costs as much as dozens of the frames after it, so the smaller qualities start one every
// four seconds rather than every second. B-frames cost x264 a third of its time here for an eighth
// of the file: balanced goes without them, and without weighted prediction and deblocking, which
// leave its file as it was for less work. VP9's tuning for screen content (sharp edges, flat
// colours, areas that stand still) takes a third off its file at a higher PSNR; at libvpx's
// fastest speed it still leaves balanced 57 % of fast's file.
constexpr std::array<LossySettings, 3> lossy_table{{
    // fast: the fastest preset, no deblocking, at CRF 20; VP9's fastest speed.
    {"ultrafast", "20", nullptr, nullptr, "realtime", 8, 30, false, 70},
    // balanced: 57 % of fast's H.264 file for some twice its work; 57 % of its VP9 file at about
    // its speed.
    {"veryfast", "21", "psnr", "bframes=0:weightp=0:no-deblock=1", "realtime", 8, 32, true, 280},
    // small: 37 % of the H.264 file for some five times the work (no trellis quantisation and
    // one step less sub-pixel refinement than the preset: a tenth less work for 3 % more file);
    // 31 % of the VP9 file.
    {"fast", "23", "psnr", "trellis=0:subme=5", "realtime", 5, 37, true, 280},
}};

constexpr int lossy_encoder_threads = 2;

const LossySettings& lossy_settings(CaptureQuality quality)
{
    return lossy_table[static_cast<std::size_t>(quality)];
}

} // namespace

std::size_t MediaFile::State::frames_a_run() const
{
    return video.lossless ? lossless_run_frames : lossy_settings(video.quality).frames_a_run;
}

VideoRun::~VideoRun()
{
    for (AVPacket*& packet : packets) {
        av_packet_free(&packet);
    }
}

// A fresh video encoder, set up as every other of this file.
AVCodecContext* MediaFile::State::open_video_encoder()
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
    // The runs are the parallelism, but a lossy run's encoder also keeps two threads of its own
    // (x264's frame threads, libvpx's rows): while every core has a run they only share it, and at
    // the end, when fewer runs are left than cores, the last runs finish on twice the cores. The
    // count is fixed, not the machine's, so that every machine writes the same file.
    c->thread_count = video.lossless ? 1 : lossy_encoder_threads;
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
        c->gop_size = static_cast<int>(frames_a_run()); // no key frame forced inside a run
        const LossySettings& settings = lossy_settings(video.quality);
        if (video_encoder->id == AV_CODEC_ID_H264) {
            av_opt_set(c->priv_data, "preset", settings.x264_preset, 0);
            av_opt_set(c->priv_data, "crf", settings.x264_crf, 0);
            if (settings.x264_tune != nullptr) {
                av_opt_set(c->priv_data, "tune", settings.x264_tune, 0);
            }
            if (settings.x264_params != nullptr) {
                av_opt_set(c->priv_data, "x264-params", settings.x264_params, 0);
            }
        } else {
            av_opt_set(c->priv_data, "deadline", settings.vp9_deadline, 0);
            av_opt_set_int(c->priv_data, "cpu-used", settings.vp9_speed, 0);
            av_opt_set_int(c->priv_data, "crf", settings.vp9_crf, 0);
            av_opt_set_int(c->priv_data, "row-mt", 1, 0); // the threads share a tile's rows
            if (settings.vp9_screen) {
                av_opt_set(c->priv_data, "tune-content", "screen", 0);
            }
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

// On an encoding thread: draws and encodes one run whole.
bool MediaFile::State::encode_run(VideoRun& run)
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

void MediaFile::State::encoding_thread()
{
    for (;;) {
        VideoRun* run = nullptr;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || closing || runs_claimed < runs.size(); });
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
bool MediaFile::State::submit_run()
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
