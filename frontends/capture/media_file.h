#pragma once
// frontends/capture/media_file.h: the capture's container, through FFmpeg's libraries: one file
// with a video and an audio stream, or the audio alone. Every call that writes says whether it
// could; the first failure is kept, with the reason, for the message that names the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frontends/capture/capture_formats.h"
#include "frontends/capture/video_picture.h"
#include "frontends/settings.h"

extern "C" {
struct AVFrame;
}

struct VideoStreamFormat {
    int width = 0; // even for the 4:2:0 codecs
    int height = 0;
    int rate_numerator = 70086; // frames a second, as a fraction
    int rate_denominator = 1000;
    bool lossless = false;                             // FFV1 in RGB (mkv only)
    CaptureQuality quality = CaptureQuality::balanced; // of the lossy codecs
};

struct AudioStreamFormat {
    int rate_hz = 44100; // of the samples handed in; Opus resamples to 48 kHz
    int channels = 2;
};

// The pixel layout the painter draws in.
enum class CapturePixels {
    yuv420, // BT.709 limited range, planes Y, Cb, Cr
    rgb32,  // one 0xFFRRGGBB word a dot (the lossless formats)
};

// Draws a picture into a writable frame in pixels()'s layout. Called on the encoding threads,
// several at once, so it keeps its scratch space to itself.
using VideoPainter = std::function<void(const VideoPicture&, CapturePixels, AVFrame*)>;

class MediaFile {
public:
    MediaFile();
    ~MediaFile();
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    // Creates `path` (or writes to FFmpeg's "pipe:N", file descriptor N) and writes the header.
    // `video` null: the audio alone; otherwise `painter` draws its frames.
    bool open(const std::string& path, CaptureKind kind, const VideoStreamFormat* video,
              const AudioStreamFormat& audio, VideoPainter painter = {});
    // Queues the next video frame (0, 1, ... in turn); it is drawn and encoded on the encoding
    // threads, and waits here only while they are far behind.
    bool write_video(const VideoPicture& picture);
    // Interleaved float frames, `channels` samples each.
    bool write_audio(const float* samples, std::size_t frames);
    // Encodes what is queued, drains the encoders and writes the trailer: the file is whole.
    bool finish();
    // Stops the encoding threads and closes without the trailer (after a failure).
    void abandon();

    std::string error() const; // the first failure's reason (on any thread), or empty
    // The first failure was a write to a pipe whose reader has gone (EPIPE).
    bool reader_gone() const;
    // The container's size, once finish() has closed it whole.
    std::uint64_t bytes_written() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
