#pragma once
// frontends/capture/encoding_shared.h: what the capture's encoders share: FFmpeg's reason for a
// failure code, and how many threads encode at once.

#include <algorithm>
#include <string>
#include <thread>

#include <sched.h>

extern "C" {
#include <libavutil/error.h>
}

inline std::string av_reason(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// One a core this process may run on (taskset or a container may allow fewer than the machine
// has, and more encoders than cores only share their caches), but no more than 32: a video
// encoder holds some 70 MB at 1440x1080 at the fast quality, several times that at small.
inline unsigned encoding_threads()
{
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    return std::clamp(cores, 1u, 32u);
}
