#pragma once
// content/s3m_writer.h: writes Scream Tracker 3 modules (S3M) from plain data: the generator's
// music and the tests' small fixture modules. Little-endian, 8-bit unsigned or 16-bit samples,
// 64-row patterns.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct S3mSample {
    std::string name;               // up to 27 characters
    std::string file_name;          // up to 12 characters
    std::vector<std::uint8_t> data; // unsigned 8-bit PCM (128 is silence)
    bool looped = false;
    std::uint32_t loop_begin = 0; // in sample frames
    std::uint32_t loop_end = 0;
    std::uint8_t volume = 64;      // 0..64
    std::uint32_t c2_speed = 8363; // rate at which middle C plays the data as stored
};

inline constexpr std::uint8_t s3m_no_note = 255;
inline constexpr std::uint8_t s3m_note_cut = 254;
inline constexpr std::uint8_t s3m_no_volume = 255;

struct S3mEvent {
    std::uint8_t channel = 0;
    std::uint8_t note = s3m_no_note; // (octave << 4) | semitone, or s3m_note_cut
    std::uint8_t instrument = 0;     // 1-based; 0 = none
    std::uint8_t volume = s3m_no_volume;
    std::uint8_t command = 0; // 1 = A (speed), 2 = B (position jump), 3 = C, ... 0 = none
    std::uint8_t info = 0;
};

struct S3mPattern {
    std::array<std::vector<S3mEvent>, 64> rows;
};

struct S3mModule {
    std::string title; // up to 27 characters
    std::uint8_t initial_speed = 6;
    std::uint8_t initial_tempo = 125;
    std::uint8_t global_volume = 64;
    std::uint8_t master_volume = 48;        // stereo flag is added by the writer
    int channel_count = 4;                  // 1..16, alternately left and right
    std::vector<std::uint8_t> channel_pans; // 0..15 per channel; empty or short: 3 left, 12 right
    std::vector<std::uint8_t> orders;       // pattern numbers; 254 "+++", 255 "---"
    std::vector<S3mSample> samples;
    std::vector<S3mPattern> patterns;
};

std::vector<std::uint8_t> write_s3m(const S3mModule& module);
