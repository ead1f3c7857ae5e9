// machine/listener_audio.cpp: the separation and interpolation a listener changes while the music
// plays, as two atomic words the renderer reads, and the keys that step them.

#include "machine/listener_audio.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace {

// Written by the main flow at the music's start and by a frontend's key thread; read by the
// renderer. A key's change is a read and a store: two key threads at once do not exist.
std::atomic<int> stereo_separation{100};
std::atomic<int> interpolation{0};

// F7's order: the setup screens' order of the same choices.
constexpr std::array<int, 5> interpolation_cycle{0, 1, 2, 4, 8};

} // namespace

void listener_audio_reset(int stereo_separation_percent, int interpolation_taps)
{
    stereo_separation.store(std::clamp(stereo_separation_percent, 0, stereo_separation_most));
    interpolation.store(interpolation_taps);
}

int listener_stereo_separation()
{
    return stereo_separation.load();
}

int listener_interpolation()
{
    return interpolation.load();
}

const char* interpolation_note(int taps)
{
    switch (taps) {
    case 1:
        return "none";
    case 2:
        return "linear";
    case 4:
        return "cubic";
    case 8:
        return "windowed sinc, 8 taps";
    default:
        return "the player's default";
    }
}

bool listener_key(std::uint8_t code, bool extended, bool pressed, std::string& note)
{
    if (extended || code < listener_key_first || code > listener_key_first + 2) {
        return false;
    }
    if (!pressed) {
        return true;
    }
    if (code == listener_key_first + 2) {
        const auto at =
            std::find(interpolation_cycle.begin(), interpolation_cycle.end(), interpolation.load());
        const int next = at == interpolation_cycle.end() || at + 1 == interpolation_cycle.end()
                             ? interpolation_cycle.front()
                             : *(at + 1);
        interpolation.store(next);
        note = std::string("interpolation: ") + interpolation_note(next);
        return true;
    }
    const int step = code == listener_key_first ? -stereo_separation_step : stereo_separation_step;
    const int separation = std::clamp(stereo_separation.load() + step, 0, stereo_separation_most);
    stereo_separation.store(separation);
    note = "stereo separation " + std::to_string(separation) + " %";
    return true;
}
