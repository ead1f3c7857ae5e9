// frontends/capture/capture_formats.cpp: the kind of file a --record name asks for, by its
// extension in any case (a folder for a name ending in / or one that exists) or, for standard
// output, by --format, and the container and codecs each kind is written with.

#include "frontends/capture/capture_formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include "machine/escaped_text.h"

namespace {

// Turns a --record name and an optional --format into one CaptureKind, and that kind into the
// container name and codec ids it is written with. capture_kind_of checks the format first and
// then takes one of two paths: standard output gets its kind from the format alone, while a file
// gets it from its name and the format may only agree. media_formats is a plain lookup on the
// kind. Nothing is created here; the file system is only asked whether a name is a folder.
bool ends_with(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Pictures and sheet have no case of their own, so they get the default's name too.
const char* container_name(CaptureKind kind)
{
    switch (kind) {
    case CaptureKind::mp4:
        return "mp4";
    case CaptureKind::mkv:
        return "matroska";
    case CaptureKind::webm:
        return "webm";
    case CaptureKind::nut:
        return "nut";
    default:
        return "wav";
    }
}

// The kind --format names; false for a name it does not take.
bool kind_of_format(const std::string& format, CaptureKind& kind)
{
    constexpr std::pair<const char*, CaptureKind> formats[] = {
        {"mp4", CaptureKind::mp4}, {"mkv", CaptureKind::mkv}, {"webm", CaptureKind::webm},
        {"nut", CaptureKind::nut}, {"wav", CaptureKind::wav},
    };
    // The match is exact, so "MKV" is refused here although a file name may end in .MKV.
    for (const auto& [name, named] : formats) {
        if (format == name) {
            kind = named;
            return true;
        }
    }
    return false;
}

bool kind_of_name(const std::string& file, CaptureKind& kind, std::string& error)
{
    struct stat info {};
    std::string lower = file;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Folders are tested first, so an existing folder named "old.wav" gives pictures.
    if (ends_with(file, "/") || (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        kind = CaptureKind::pictures;
    } else if (ends_with(lower, ".mp4")) {
        kind = CaptureKind::mp4;
    } else if (ends_with(lower, ".mkv")) {
        kind = CaptureKind::mkv;
    } else if (ends_with(lower, ".webm")) {
        kind = CaptureKind::webm;
    } else if (ends_with(lower, ".nut")) {
        kind = CaptureKind::nut;
    } else if (ends_with(lower, ".wav")) {
        kind = CaptureKind::wav;
    } else if (ends_with(lower, ".png")) {
        kind = CaptureKind::sheet;
    } else {
        error =
            "--record writes .mp4, .mkv, .webm, .nut, .wav, .png, a folder (a name ending in /) "
            "or - (standard output, with --format), not \"" +
            escaped_text(file) + "\"";
        return false;
    }
    return true;
}

} // namespace

bool capture_kind_of(const std::string& file, const std::string& format, CaptureKind& kind,
                     std::string& error)
{
    CaptureKind named{};
    // An empty format matches no entry, so it counts as not known without being an error. `named`
    // means something only when this is true.
    const bool format_known = kind_of_format(format, named);
    if (!format.empty() && !format_known) {
        error = "--format takes mp4, mkv, webm, nut or wav, not \"" + escaped_text(format) + "\"";
        return false;
    }
    // Handled before kind_of_name, which would look for an extension that this name does not have.
    if (file == record_to_standard_output) {
        if (format.empty()) {
            error = "--record - writes to standard output, where no file name says the container: "
                    "add --format mkv, webm, nut or wav";
            return false;
        }
        if (named == CaptureKind::mp4) {
            error = "--format mp4 cannot go to standard output: its index is written at the "
                    "file's start once the end is known; use mkv, webm, nut or wav";
            return false;
        }
        kind = named;
        return true;
    }
    if (!kind_of_name(file, kind, error)) {
        return false;
    }
    // "clip.mkv" with webm fails here, and with mkv it passes. No format names the pictures or
    // sheet kind, so a folder or a .png fails with any format.
    if (format_known && named != kind) {
        error = "--format " + format + " does not match " + escaped_text(file) +
                ": a file's extension names its container";
        return false;
    }
    return true;
}

MediaFormats media_formats(CaptureKind kind, bool lossless)
{
    MediaFormats formats;
    formats.container = container_name(kind);
    // Lossless decides before the kind does. The field is filled even for wav, which has no
    // pictures.
    formats.video = lossless                    ? AV_CODEC_ID_FFV1
                    : kind == CaptureKind::webm ? AV_CODEC_ID_VP9
                                                : AV_CODEC_ID_H264;
    formats.audio = kind == CaptureKind::mp4                               ? AV_CODEC_ID_AAC
                    : kind == CaptureKind::mkv || kind == CaptureKind::nut ? AV_CODEC_ID_FLAC
                    : kind == CaptureKind::webm                            ? AV_CODEC_ID_OPUS
                                                                           : AV_CODEC_ID_PCM_S16LE;
    return formats;
}
