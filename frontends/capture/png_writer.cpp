// frontends/capture/png_writer.cpp: PNG pictures through FFmpeg's PNG encoder, kept open while the
// pictures keep their size. A picture that could not be written whole is removed, unless a file
// of that name was there before.

#include "frontends/capture/png_writer.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "frontends/capture/encoding_shared.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

// Repacks 32-bit dots as RGB24, has FFmpeg compress them into one packet and writes that packet
// out as the file. The codec, frame and packet stay here from one write to the next. A null codec
// means no encoder is open: a failed setup leaves it null, so the next write starts over instead
// of using a half-made one. Nothing here locks, so one writer serves one thread at a time.
struct PngWriter::State {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::uint64_t bytes = 0;
    ~State()
    {
        // FFmpeg's free functions accept a null pointer, so a state that never opened an encoder
        // is destroyed the same way.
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
        if (png.codec == nullptr) {
            error = "out of memory";
            return false;
        }
        png.codec->width = width;
        png.codec->height = height;
        png.codec->pix_fmt = AV_PIX_FMT_RGB24;
        png.codec->time_base = {1, 1};
        // Level 1 of 9: nearly as small on pictures of flat colour, several times faster.
        png.codec->compression_level = 1;
        png.frame = av_frame_alloc();
        // The packet does not depend on the picture's size, so it outlives a reopening; the codec
        // and frame do not.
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
        // FFmpeg may pad a row for alignment, so rows start linesize bytes apart, which can exceed
        // 3 * width; the source rows are packed, width dots each.
        std::uint8_t* line =
            png.frame->data[0] + static_cast<std::ptrdiff_t>(y) * png.frame->linesize[0];
        const std::uint32_t* source = dots + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // The top byte is dropped: 0xFF336699 becomes the bytes 0x33, 0x66, 0x99.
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
    // Asked before fopen, which creates the file. lstat looks at a link itself, so even a dangling
    // one counts as already there.
    const bool existed = lstat(path.c_str(), &info) == 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        av_packet_unref(png.packet);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(png.packet->size);
    const bool written = std::fwrite(png.packet->data, 1, size, file) == size;
    // Kept now because fclose may change errno. The close can fail too, when the last buffered
    // bytes do not fit on the disk.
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
    // Reached only after a clean close, so failed pictures add nothing to the total.
    png.bytes += size;
    return true;
}

std::uint64_t PngWriter::bytes_written() const
{
    return state->bytes;
}
