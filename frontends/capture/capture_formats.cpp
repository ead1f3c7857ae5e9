// frontends/capture/capture_formats.cpp: the kind of file a --record name asks for, by its
// extension in any case (a folder for a name ending in / or one that exists), and the container
// and codecs each kind is written with.

#include "frontends/capture/capture_formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <sys/stat.h>

#include "machine/escaped_text.h"

namespace {

bool ends_with(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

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

MediaFormats media_formats(CaptureKind kind, bool lossless)
{
    MediaFormats formats;
    formats.container = container_name(kind);
    formats.video = lossless                    ? AV_CODEC_ID_FFV1
                    : kind == CaptureKind::webm ? AV_CODEC_ID_VP9
                                                : AV_CODEC_ID_H264;
    formats.audio = kind == CaptureKind::mp4    ? AV_CODEC_ID_AAC
                    : kind == CaptureKind::mkv  ? AV_CODEC_ID_FLAC
                    : kind == CaptureKind::webm ? AV_CODEC_ID_OPUS
                                                : AV_CODEC_ID_PCM_S16LE;
    return formats;
}
