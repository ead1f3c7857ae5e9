#pragma once
// frontends/capture/capture_formats.h: what a --record name asks for: the kind of file its
// extension (or --format, for standard output) names, and the container and codecs each kind is
// written with.

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

enum class CaptureKind {
    mp4,      // H.264 and AAC
    mkv,      // H.264 and FLAC, or with --lossless FFV1 (RGB) and FLAC
    webm,     // VP9 and Opus at 48 kHz
    nut,      // H.264 and FLAC, a container made for streams
    wav,      // the music alone, 16-bit
    pictures, // a folder of numbered PNG pictures and audio.wav
    sheet,    // one PNG: a grid of chosen refreshes
};

// The name --record takes for standard output.
inline constexpr const char* record_to_standard_output = "-";

// The kind a --record name asks for (its extension; a trailing / or an existing folder: pictures;
// "-": the --format given, which must be one that needs no seeking back); false with `error` for a
// name that gives none, or a --format (not empty) that names another kind than its extension.
bool capture_kind_of(const std::string& file, const std::string& format, CaptureKind& kind,
                     std::string& error);

// How a container file of a kind is written; pictures and the sheet keep their music in a WAV.
struct MediaFormats {
    const char* container = nullptr; // FFmpeg's name for the muxer
    AVCodecID video = AV_CODEC_ID_NONE;
    AVCodecID audio = AV_CODEC_ID_NONE;
};
// `lossless`: FFV1 in RGB for the video (mkv only).
MediaFormats media_formats(CaptureKind kind, bool lossless);
