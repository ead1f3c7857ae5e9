#pragma once
// The sound setup: screens on the adapter's 80x25 text mode that choose the audio output, the
// mixing rate, stereo or mono, the interpolation and the stereo separation with the arrow keys,
// and setup.conf, which remembers the accepted choices. Drawn on the virtual adapter, so every frontend shows them alike.

#include <string>
#include <string_view>
#include <vector>

#include "machine/audio_output.h"

// What the main flow decided before the demo starts.
struct SetupPlan {
    bool interactive = false; // the frontend has a keyboard: screens can run, setup.conf applies
    bool no_setup = false;    // --no-setup: accept the saved or default choices at once
    // Choices the command line fixed; setup.conf does not override them.
    bool output_given = false;
    bool rate_given = false;
    bool channels_given = false;
    bool separation_given = false;
};

// Main thread, before the frontend starts: applies the saved choices (a broken setup.conf is
// ignored with a warning on standard error) and arms the screens.
void setup_prepare(const SetupPlan& plan);
bool setup_screens_enabled();
// Main flow, from the sound setup: runs the screens. True when accepted (the choices are then in
// audio_settings() and saved), false when left with Esc.
bool run_setup_screens();

// ---- setup.conf ----

// $XDG_CONFIG_HOME/textdemo/setup.conf, else ~/.config/textdemo/setup.conf; empty when there is
// no home to keep it in.
std::string setup_file_path();
// Strict: every line blank, a # comment or one known "key = value". On anything else, false with
// `error` naming the line, and `settings` untouched.
bool parse_setup_file(std::string_view text, AudioSettings& settings, std::string& error);
std::string format_setup_file(const AudioSettings& settings);
// Writes the file whole (a new file renamed over the old), making its folders; false with `error`.
bool save_setup_file(const std::string& path, const AudioSettings& settings, std::string& error);

// The interpolation choices, by filter taps (0 is the player's default), and their names.
struct InterpolationChoice {
    int taps;
    const char* word;  // in setup.conf
    const char* label; // on the screen
};
extern const std::vector<InterpolationChoice> interpolation_choices;
