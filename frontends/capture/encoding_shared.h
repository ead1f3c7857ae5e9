#pragma once
// frontends/capture/encoding_shared.h: what the capture's encoders share: FFmpeg's reason for a
// failure code, and how many threads encode at once.

#include <algorithm>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/error.h>
}

inline std::string av_reason(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// One a core, but no more than 32: a video encoder holds some 45 MB at 1440x1080.
inline unsigned encoding_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 32u);
}
