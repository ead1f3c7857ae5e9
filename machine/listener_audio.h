#pragma once
// The listener's stereo separation and interpolation while the music plays. The sound system sets
// them from audio_settings() when the music starts and its renderer reads them before each piece
// it renders; a frontend's keys (F5 and F6 narrow and widen the separation, F7 steps to the next
// interpolation) change them from the frontend's own thread. Neither touches the music's timing.

#include <cstdint>
#include <string>

inline constexpr int stereo_separation_most = 200;       // per cent; 100 is the module's own
inline constexpr int stereo_separation_step = 25;        // a key press's change
inline constexpr std::uint8_t listener_key_first = 0x3F; // F5's make code; F6 and F7 follow

// The music's start (the main flow, before the renderer runs).
void listener_audio_reset(int stereo_separation_percent, int interpolation_taps);
// The renderer (the audio thread, or the main flow's wait on the virtual clock).
int listener_stereo_separation();
int listener_interpolation();

// A frontend's key by its make code (without the extended prefix): true for F5, F6 and F7, which
// the machine's keyboard never sees, press or release. A press changes the setting, and `note`
// says the new value ("stereo separation 75 %").
bool listener_key(std::uint8_t code, bool extended, bool pressed, std::string& note);

// The interpolation's name in the notes, by filter taps (0 is the player's default).
const char* interpolation_note(int taps);
