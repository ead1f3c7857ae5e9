#pragma once
// The capture's files, through FFmpeg's libraries: one container with a video and an audio stream
// (or the audio alone), and single PNG pictures. Every call that writes says whether it could;
// the first failure is kept, with the reason, for the message that names the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "machine/vga.h"

extern "C" {
struct AVFrame;
}

enum class CaptureKind {
    mp4,      // H.264 and AAC
    mkv,      // H.264 and FLAC, or with --lossless FFV1 (RGB) and FLAC
    webm,     // VP9 and Opus at 48 kHz
    wav,      // the music alone, 16-bit
    pictures, // a folder of numbered PNG pictures and audio.wav
    sheet,    // one PNG: a grid of chosen refreshes
};

// The kind a --record name asks for (its extension; a trailing / or an existing folder: pictures);
// false with `error` for a name that gives none.
bool capture_kind_of(const std::string& file, CaptureKind& kind, std::string& error);

struct VideoStreamFormat {
    int width = 0; // even for the 4:2:0 codecs
    int height = 0;
    int rate_numerator = 70086; // frames a second, as a fraction
    int rate_denominator = 1000;
    bool lossless = false; // FFV1 in RGB (mkv only)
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

// What one video frame is drawn from, copied at its refresh.
struct VideoPicture {
    VgaSnapshot snapshot;
    bool blink_visible = true;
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

    // Creates `path` and writes the header. `video` null: the audio alone; otherwise `painter`
    // draws its frames.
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

private:
    struct State;
    std::unique_ptr<State> state;
};

// PNG pictures from rgb32 dots, one encoder for every picture of a run (opening it is most of a
// small picture's cost).
class PngWriter {
public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    // Writes `path` whole; false with the reason in `error` (a picture cut short is removed).
    bool write(const std::string& path, const std::uint32_t* dots, int width, int height,
               std::string& error);
    std::uint64_t bytes_written() const; // by every picture so far

private:
    struct State;
    std::unique_ptr<State> state;
};

// A folder of numbered PNG pictures ("000001.png", ...), each drawn and encoded whole on one of
// as many threads as there are cores: the pictures need nothing from each other.
class PictureFolder {
public:
    // Draws a picture's 0xFFRRGGBB dots, width x height, on the threads, several at once.
    using Painter = std::function<void(const VideoPicture&, std::uint32_t* dots)>;

    PictureFolder();
    ~PictureFolder();
    PictureFolder(const PictureFolder&) = delete;
    PictureFolder& operator=(const PictureFolder&) = delete;

    // `folder` ends in "/".
    void open(const std::string& folder, int width, int height, Painter painter);
    // Queues picture `number`; waits only while the threads are far behind. False once a
    // picture could not be written.
    bool write(const VideoPicture& picture, std::int64_t number);
    // Writes every queued picture.
    bool finish();
    // Stops at the pictures being written, leaving the rest of the queue.
    void abandon();

    // The first picture that could not be written and why; empty while none.
    std::string failed_path() const;
    std::string error() const;
    std::uint64_t bytes_written() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
