#pragma once
// sound/setup.h: the setup: screens on the adapter's 80x25 text mode that choose the picture's
// look, the audio output, the A/V offset, the mixing rate, stereo or mono, the interpolation and
// the stereo separation with the arrow keys; setup.conf (sound/setup_file.h) remembers the
// accepted choices. Drawn on the virtual adapter, so every frontend shows them alike.

// What the main flow decided before the demo starts.
struct SetupPlan {
    bool interactive = false; // the frontend has a keyboard: screens can run, setup.conf applies
    bool no_setup = false;    // --no-setup: accept the saved or default choices at once
    // Choices the command line fixed; setup.conf does not override them.
    bool output_given = false;
    bool rate_given = false;
    bool channels_given = false;
    bool crt_given = false; // --crt: the saved picture look does not replace it
    bool av_offset_given = false;
    bool separation_given = false;
};

// Main thread, before the frontend starts: applies the saved choices (a broken setup.conf is
// ignored with a warning on standard error) and arms the screens.
void setup_prepare(const SetupPlan& plan);
bool setup_screens_enabled();
// Main flow, from the sound setup: runs the screens. True when accepted (the choices are then in
// audio_settings() and saved), false when left with Esc.
bool run_setup_screens();
