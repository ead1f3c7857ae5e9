#pragma once
// sound/setup_file.h: setup.conf: the sound setup's accepted choices, kept between runs as "key =
// value" lines. setup_prepare reads it before the demo starts; the setup screens write it when
// accepted.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/audio_output.h"

// $XDG_CONFIG_HOME/textdemo/setup.conf, else ~/.config/textdemo/setup.conf; empty when there is
// no home to keep it in.
std::string setup_file_path();
// Strict: every line blank, a # comment or one known "key = value". On anything else, false with
// `error` naming the line, and `settings` untouched.
bool parse_setup_file(std::string_view text, AudioSettings& settings, std::string& error);
// The same, with the picture's look (`look = sharp` or `crt`) as well.
bool parse_setup_file(std::string_view text, AudioSettings& settings, bool& crt_look,
                      std::string& error);
// Reads the file at `path` (64 KiB at most) and parses it; false with `error`, `settings`
// untouched.
bool read_setup_file(const std::string& path, AudioSettings& settings, std::string& error);
bool read_setup_file(const std::string& path, AudioSettings& settings, bool& crt_look,
                     std::string& error);
std::string format_setup_file(const AudioSettings& settings, bool crt_look = false);
// Writes the file whole (a new file renamed over the old), making its folders; false with `error`.
bool save_setup_file(const std::string& path, const AudioSettings& settings, std::string& error,
                     bool crt_look = false);

// A device name we can keep on one line and show: no control characters, not too long.
bool plain_device_name(std::string_view name);

// The mixing rates on offer, the only ones the file accepts.
inline constexpr std::array<std::uint32_t, 3> mixing_rates{22050, 44100, 48000};

// The picture's offset against the sound the file and the screens accept, in milliseconds.
inline constexpr std::int32_t av_offset_limit_ms = 500;

// The interpolation choices, by filter taps (0 is the player's default), and their names.
struct InterpolationChoice {
    int taps;
    const char* word;  // in setup.conf
    const char* label; // on the screen
};
extern const std::vector<InterpolationChoice> interpolation_choices;
