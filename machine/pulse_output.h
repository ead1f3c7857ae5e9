#pragma once
// machine/pulse_output.h: the audio output through the sound server's own client library (its
// threaded main loop): it knows how long a frame takes from our write to the listener's ears, so it
// tells the heard clock (machine/heard_clock.h) which frame is heard now. Used first; SDL2 when no
// server answers.

#include <string>

#include "machine/audio_output.h"

// Connects to the sound server and starts a stream to `settings.device` (a sink's name or
// description; the server's default when empty, or, saying why in `device_problem`, when no sink
// has that name) that pulls from `source` on the main loop's thread. Empty on success, else why
// not (the caller falls back to SDL2).
std::string pulse_output_start(AudioSource source, const AudioSettings& settings,
                               std::string& device_problem);
// Stops and disconnects; when it returns the source is no longer called. Safe in any state.
void pulse_output_stop();
// Holds the stream where it is (true) or lets it play on (false); what it holds stays.
void pulse_output_cork(bool corked);
// Drops every frame the stream holds that is not yet heard; playing goes on with the next ones.
void pulse_output_flush();
// The viewer's hold: corks the stream and stops pulling from the source (true), or lets it go on
// (false). With `music_frame` set on the way out, what the stream holds is dropped first and the
// next frame pulled is the music's frame `music_frame`, which the heard clock is told from then.
void pulse_output_hold(bool held, const std::uint64_t* music_frame);
