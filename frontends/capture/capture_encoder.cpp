// frontends/capture/capture_encoder.cpp: containers, encoders and the audio conversion over
// FFmpeg's libraries. Timestamps count frames (video) and samples (audio) from 0, so the video's
// frame n and the audio's sample floor(n x rate / frame rate) start together whatever the muxer
// rounds its times to.

#include "frontends/capture/capture_encoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "machine/outside_text.h"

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

// Encodes pictures and float audio into one container file through FFmpeg, and writes single
// pictures as PNG files. MediaFile::open sets up codecs, converter and queue before it creates the
// output. After that each picture is filled through video_frame and sent by write_video, while
// write_audio converts samples and queues them until they fill a codec frame. Both paths meet in
// encode and drain, which hand packets to the muxer. The first failure stays in the shared state
// and stops later encoding. finish empties each stage in order and closes the file; PngWriter
// works on its own and keeps its encoder between pictures of one size.
std::string av_reason(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The size test must come first: with a text shorter than the suffix, the subtraction would wrap
// round and compare would throw. For "a.png" and ".png" the comparison starts at 5 - 4 = 1.
bool ends_with(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

} // namespace

// Finds the kind from the name, and for a folder from the file system too. On false, `kind` is
// left as it was and `error` holds the message.
bool capture_kind_of(const std::string& file, CaptureKind& kind, std::string& error)
{
    struct stat info {};
    std::string lower = file;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The folder test goes before the extensions, so an existing folder called "takes.mp4" gives
    // pictures and not mp4. stat follows symbolic links, so a link to a folder counts as one. The
    // extensions are compared in lower case: "A.MKV" is mkv.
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

// Owns each FFmpeg object of one output file. Pointers start out null and the destructor copes
// with null, so open may return at any step and leave the cleanup to it.
struct MediaFile::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* video_codec = nullptr;
    AVCodecContext* audio_codec = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    // One frame reused for each picture; its buffer is allocated only when open is given a video
    // format.
    AVFrame* picture = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* resampler = nullptr;
    // Holds converted samples between calls, because callers hand over any number of samples while
    // a codec may want frames of a fixed size.
    AVAudioFifo* fifo = nullptr;
    std::vector<std::uint8_t*> converted; // one plane per channel (planar) or one
    // Counted in samples per channel, and only raised, so the buffer is reallocated just when a
    // larger piece comes.
    int converted_capacity = 0;
    // Serves as the next audio frame's timestamp, so it must grow by exactly the samples sent.
    std::int64_t audio_samples_sent = 0; // in the codec's rate
    int channels = 2;
    CapturePixels pixels = CapturePixels::yuv420;
    bool header_written = false;
    bool finished = false;
    std::string error;

    // Keeps the first failure only, since later ones are mostly its consequences, and returns
    // false so that callers can write `return fail(...)`. A code of 0 leaves just `what`; an empty
    // `what` leaves just FFmpeg's reason; with both, the text is "what: reason".
    bool fail(const std::string& what, int code)
    {
        if (error.empty()) {
            const std::string reason = code != 0 ? av_reason(code) : std::string();
            error = what.empty() ? reason : reason.empty() ? what : what + ": " + reason;
        }
        return false;
    }

    // Moves every packet the codec has ready into the file.
    bool drain(AVCodecContext* codec, AVStream* stream)
    {
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet);
            // EAGAIN means the codec wants more input first, EOF that it has been flushed and is
            // empty. Both are the normal end of this loop.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return true;
            }
            if (got < 0) {
                return fail("encoding failed", got);
            }
            // The codec counts in its own time base, but the muxer may have chosen another for the
            // stream when the header was written. At 50 frames a second, frame 3 becomes 60 in a
            // stream that counts milliseconds.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves the packet blank, so the same one
            // serves the next round. It also orders audio and video packets by time, which lets
            // the two streams be encoded at different paces.
            const int written = av_interleaved_write_frame(format, packet);
            if (written < 0) {
                return fail("", written);
            }
            // Output is buffered, so a failed write to disk may show only in the I/O context's
            // error and not in the muxer's result.
            if (format->pb != nullptr && format->pb->error < 0) {
                return fail("", format->pb->error);
            }
        }
    }

    // Sends one frame and then collects all packets that are ready, so the codec has room for the
    // next send. A null `frame` starts the flush: the codec gives up what it holds back and takes
    // no more input.
    bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame)
    {
        if (!error.empty()) {
            return false;
        }
        const int sent = avcodec_send_frame(codec, frame);
        // EOF here means the codec was already flushed, which is not counted as a failure.
        if (sent < 0 && sent != AVERROR_EOF) {
            return fail("encoding failed", sent);
        }
        return drain(codec, stream);
    }

    // Encodes whole codec frames from the queue; with `all`, what is left too.
    bool encode_audio(bool all)
    {
        const int frame_size =
            audio_codec->frame_size > 0 ? audio_codec->frame_size : 4096; // 0: any size
        // With a frame size of 1024 and 2500 samples queued, two frames go out and 452 samples
        // wait for the next call. With `all`, those 452 go out as a short third frame. FFmpeg
        // accepts a short frame from a fixed-size codec only as the last, so `all` belongs to the
        // end of the file.
        while (av_audio_fifo_size(fifo) >= frame_size || (all && av_audio_fifo_size(fifo) > 0)) {
            const int count = std::min(frame_size, av_audio_fifo_size(fifo));
            // The encoder may still hold a reference to the previous buffer, so each round drops
            // ours and allocates a new one instead of writing over it. Unref also clears the
            // fields, which is why format, rate and layout are set again.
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
            if (!encode(audio_codec, audio_stream, sound)) {
                return false;
            }
        }
        return true;
    }

    // Converts `frames` samples per channel of interleaved floats to the codec's format and rate
    // and adds them to the queue. A null `samples` with 0 frames draws out what the resampler
    // still holds.
    bool convert_audio(const float* samples, int frames)
    {
        // An upper bound that includes samples kept back from earlier calls, so the output can be
        // longer than the input even at equal rates.
        const int out_capacity = swr_get_out_samples(resampler, frames);
        if (out_capacity > converted_capacity) {
            if (!converted.empty()) {
                // av_samples_alloc makes one block for all planes and puts its start in the first
                // entry, so freeing that entry frees them all.
                av_freep(&converted[0]);
            }
            converted.assign(static_cast<std::size_t>(channels), nullptr);
            if (av_samples_alloc(converted.data(), nullptr, channels, out_capacity,
                                 audio_codec->sample_fmt, 0) < 0) {
                // Forgetting the null planes and the old capacity keeps the state consistent: a
                // later call would allocate again and not write to freed memory.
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
        // The queue grows by itself when it is full, so a short write means that memory ran out.
        if (got > 0 &&
            av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted.data()), got) < got) {
            return fail("out of memory", 0);
        }
        return true;
    }

    ~State()
    {
        // Freeing the format context does not close its output, so that comes first. After finish
        // or abandon the pointer is already null and this is skipped.
        if (format != nullptr && format->pb != nullptr) {
            avio_closep(&format->pb);
        }
        avformat_free_context(format);
        avcodec_free_context(&video_codec);
        avcodec_free_context(&audio_codec);
        av_frame_free(&picture);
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
// Defined here and not where the class is declared, because destroying the state needs the
// complete State type.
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

// Sets up the container, the optional video stream, the audio stream and its converter, and then
// creates the file and writes the header. A null `video` makes a file with sound only. On false
// the reason is in error(), and the object cannot be used for writing.
bool MediaFile::open(const std::string& path, CaptureKind kind, const VideoStreamFormat* video,
                     const AudioStreamFormat& audio)
{
    State& s = *state;
    av_log_set_level(AV_LOG_ERROR);
    if (const int got =
            avformat_alloc_output_context2(&s.format, nullptr, container_name(kind), path.c_str());
        got < 0) {
        return s.fail("cannot set up the container", got);
    }
    s.packet = av_packet_alloc();
    s.picture = av_frame_alloc();
    s.sound = av_frame_alloc();
    if (s.packet == nullptr || s.picture == nullptr || s.sound == nullptr) {
        return s.fail("out of memory", 0);
    }
    // Such containers keep the codec's setup data once in the header instead of in the stream. The
    // codec must know this before it is opened, as it produces that data while opening.
    const bool global_header = (s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    if (video != nullptr) {
        const bool lossless = video->lossless;
        // Lossless wins over the container: it selects FFV1 whatever `kind` is.
        const AVCodecID id = lossless                    ? AV_CODEC_ID_FFV1
                             : kind == CaptureKind::webm ? AV_CODEC_ID_VP9
                                                         : AV_CODEC_ID_H264;
        const AVCodec* codec = avcodec_find_encoder(id);
        if (codec == nullptr) {
            return s.fail(std::string("this FFmpeg has no ") + avcodec_get_name(id) + " encoder",
                          0);
        }
        s.video_codec = avcodec_alloc_context3(codec);
        AVCodecContext* c = s.video_codec;
        c->width = video->width;
        c->height = video->height;
        c->framerate = {video->rate_numerator, video->rate_denominator};
        // The inverse of the frame rate, so one tick is one frame and a frame's index is its
        // timestamp. A rate of 60/1 gives a time base of 1/60.
        c->time_base = {video->rate_denominator, video->rate_numerator};
        c->sample_aspect_ratio = {1, 1};
        c->color_primaries = AVCOL_PRI_BT709;
        // Lossless keeps the RGB values as they are and so is tagged with the sRGB curve; the YUV
        // encodings are tagged as BT.709 video.
        c->color_trc = lossless ? AVCOL_TRC_IEC61966_2_1 : AVCOL_TRC_BT709;
        if (lossless) {
            c->pix_fmt = AV_PIX_FMT_0RGB32; // one native-endian word a dot: 0xXXRRGGBB
            c->colorspace = AVCOL_SPC_RGB;
            c->color_range = AVCOL_RANGE_JPEG;
            c->level = 3;        // version 3: slices, so the threads share a frame
            c->thread_count = 0; // as many as the machine has
            c->gop_size = 70;    // a key frame a second, so the file seeks
            av_opt_set_int(c->priv_data, "slicecrc", 1, 0);
            s.pixels = CapturePixels::rgb32;
        } else {
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            c->colorspace = AVCOL_SPC_BT709;
            c->color_range = AVCOL_RANGE_MPEG;
            c->thread_count = 0;
            if (id == AV_CODEC_ID_H264) {
                // Flat colours and hard edges: a low CRF keeps the dots sharp, and the fast
                // presets lose little on pictures this simple (see the README's figures).
                av_opt_set(c->priv_data, "preset", "superfast", 0);
                av_opt_set(c->priv_data, "tune", "animation", 0);
                av_opt_set(c->priv_data, "crf", "18", 0);
            } else {
                av_opt_set(c->priv_data, "deadline", "realtime", 0);
                av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
                av_opt_set_int(c->priv_data, "row-mt", 1, 0);
                av_opt_set_int(c->priv_data, "crf", 30, 0);
                // For VP9, a bit rate of 0 makes crf a pure quality target; any other value would
                // also cap the rate.
                c->bit_rate = 0;
            }
            s.pixels = CapturePixels::yuv420;
        }
        if (global_header) {
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (const int got = avcodec_open2(c, codec, nullptr); got < 0) {
            return s.fail(std::string("cannot open the ") + codec->name + " encoder", got);
        }
        s.video_stream = avformat_new_stream(s.format, nullptr);
        if (s.video_stream == nullptr) {
            return s.fail("out of memory", 0);
        }
        s.video_stream->time_base = c->time_base;
        s.video_stream->avg_frame_rate = c->framerate;
        s.video_stream->r_frame_rate = c->framerate;
        // Copied only after the codec is open, because the setup data the header needs exists only
        // from then on.
        avcodec_parameters_from_context(s.video_stream->codecpar, c);
        s.picture->format = c->pix_fmt;
        s.picture->width = c->width;
        s.picture->height = c->height;
        s.picture->color_primaries = c->color_primaries;
        s.picture->color_trc = c->color_trc;
        s.picture->colorspace = c->colorspace;
        s.picture->color_range = c->color_range;
        if (const int got = av_frame_get_buffer(s.picture, 0); got < 0) {
            return s.fail("out of memory", got);
        }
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
    // Opus does not take rates such as 44100, so its sound is resampled to 48000; the other codecs
    // keep the source's rate.
    a->sample_rate = audio_id == AV_CODEC_ID_OPUS ? 48000 : audio.rate_hz;
    a->time_base = {1, a->sample_rate};
    switch (audio_id) {
    case AV_CODEC_ID_AAC:
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // The rate is per channel: stereo gets 192000 bits a second.
        a->bit_rate = 96000 * audio.channels;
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
    // Both sides use the default layout for the same channel count, so only sample format and rate
    // change and no channels are mixed.
    if (swr_alloc_set_opts2(&s.resampler, &a->ch_layout, a->sample_fmt, a->sample_rate, &in_layout,
                            AV_SAMPLE_FMT_FLT, audio.rate_hz, 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0) {
        return s.fail("cannot set up the audio conversion", 0);
    }
    s.fifo = av_audio_fifo_alloc(a->sample_fmt, audio.channels, 8192);
    if (s.fifo == nullptr) {
        return s.fail("out of memory", 0);
    }

    // The file is created this late on purpose of order: a missing encoder or a refused setting
    // has returned by now, so an existing file of that name is not emptied for nothing.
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
    return true;
}

// Tells the caller which layout to fill video_frame's picture with. Ask after open, which makes
// the choice: rgb32 for lossless, yuv420 otherwise.
CapturePixels MediaFile::pixels() const
{
    return state->pixels;
}

AVFrame* MediaFile::video_frame()
{
    // The encoder may still hold the last frame's buffer (frame threads): then a fresh one.
    if (av_frame_make_writable(state->picture) < 0) {
        // The failure is only recorded here; the write_video that follows sees it in encode and
        // returns false.
        state->fail("out of memory", 0);
    }
    return state->picture;
}

// Sends the picture last filled through video_frame. `index` is the frame's time in frames and
// must rise from call to call, as the muxer expects increasing times.
bool MediaFile::write_video(std::int64_t index)
{
    State& s = *state;
    s.picture->pts = index;
    return s.encode(s.video_codec, s.video_stream, s.picture);
}

bool MediaFile::write_audio(const float* samples, std::size_t frames)
{
    State& s = *state;
    if (!s.error.empty()) {
        return false;
    }
    // In pieces the conversion's int counts hold.
    while (frames > 0) {
        // A call with 150000 frames runs as 65536, 65536 and 18928. `samples` is interleaved, so
        // for stereo each full piece moves it on by 131072 floats.
        const std::size_t piece = std::min<std::size_t>(frames, 65536);
        if (!s.convert_audio(samples, static_cast<int>(piece)) || !s.encode_audio(false)) {
            return false;
        }
        samples += piece * static_cast<std::size_t>(s.channels);
        frames -= piece;
    }
    return true;
}

// Returns true again if called after a success, and false after a failure or when no header was
// written.
bool MediaFile::finish()
{
    State& s = *state;
    if (s.finished || !s.error.empty() || !s.header_written) {
        return s.error.empty() && s.finished;
    }
    s.finished = true;
    // The order follows the data: the resampler's tail goes to the queue, the queue with its short
    // last frame to the encoder, and only then is the encoder flushed. Flushing it earlier would
    // shut out the remaining samples.
    if (!s.convert_audio(nullptr, 0) || !s.encode_audio(true) ||
        !s.encode(s.audio_codec, s.audio_stream, nullptr)) {
        return false;
    }
    if (s.video_codec != nullptr && !s.encode(s.video_codec, s.video_stream, nullptr)) {
        return false;
    }
    // The trailer comes after both streams' last packets, since it writes out what the muxer still
    // queues and completes the container's index.
    if (const int got = av_write_trailer(s.format); got < 0) {
        return s.fail("", got);
    }
    // Pushes the buffered bytes out so that a late write error, such as a full disk, is reported
    // and not lost at closing.
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) {
        return s.fail("", s.format->pb->error);
    }
    if (const int got = avio_closep(&s.format->pb); got < 0) {
        return s.fail("", got);
    }
    return true;
}

// Closes the output without flushing the codecs or writing a trailer; the file stays on disk as it
// is.
void MediaFile::abandon()
{
    if (state->format != nullptr && state->format->pb != nullptr) {
        avio_closep(&state->format->pb);
    }
}

const std::string& MediaFile::error() const
{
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
    // Encoder and frame are fixed to one size, so they are rebuilt only for the first picture or
    // when the size changes.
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
            // Leaves the codec null, so the next call sets everything up again and does not use a
            // half-made encoder.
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
        // Rows of the frame may be padded, so they are linesize bytes apart and not 3 x width; the
        // rows of `dots` follow each other without gaps.
        std::uint8_t* line =
            png.frame->data[0] + static_cast<std::ptrdiff_t>(y) * png.frame->linesize[0];
        const std::uint32_t* source = dots + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // Drops the top byte and stores red, green, blue: 0x00112233 becomes 11, 22, 33.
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
    // lstat sees a symbolic link itself, even one whose target is missing, so a name that was
    // already there in any form counts as existing and is not removed later.
    const bool existed = lstat(path.c_str(), &info) == 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        av_packet_unref(png.packet);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(png.packet->size);
    const bool written = std::fwrite(png.packet->data, 1, size, file) == size;
    // errno is saved before fclose can change it. fclose is checked as well, because the last
    // buffered bytes reach the file only there.
    int failure = written ? 0 : errno;
    if (std::fclose(file) != 0 && failure == 0) {
        failure = errno;
    }
    av_packet_unref(png.packet);
    if (failure != 0) {
        error = std::strerror(failure);
        // Only a regular file that this call created is removed, so a device or an earlier file
        // keeps its name.
        if (!existed && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            std::remove(path.c_str()); // a picture cut short is no picture
        }
        return false;
    }
    // Counts only pictures that were written whole.
    png.bytes += size;
    return true;
}

std::uint64_t PngWriter::bytes_written() const
{
    return state->bytes;
}
