// content/music.cpp: composes ppp.s3m: a late-90s demo tune in A minor whose instruments are
// synthesised here and whose sections follow the demo's parts (intro hits on rows 21, 42 and 60, a
// water beat every 8 rows, a credit accent every 16). The synthesis uses only + - * /, floor and
// our own sine and exponential (no libm), so the bytes come out the same on every machine and
// compiler.

// ---- contents ----
// arithmetic that rounds alike everywhere; the samples; the song's building blocks; the sections.

#include "content/music.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "content/s3m_writer.h"
#include "parts/part_sequence.h"

// Clang may fuse a * b + c into one rounding where the machine has FMA; GCC does not in ISO mode.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace {

// ---- arithmetic that rounds alike everywhere ----

constexpr double pi = 3.14159265358979323846;
constexpr double middle_c_hz = 261.6255653; // ST3's C-4

// sin(2 pi turns): folded to a quarter turn, then the Taylor series to x^17 (error below 1e-11).
double sine_turns(double turns)
{
    double t = turns - std::floor(turns + 0.5); // -0.5..0.5
    if (t > 0.25) {
        t = 0.5 - t;
    } else if (t < -0.25) {
        t = -0.5 - t;
    }
    const double x = 2 * pi * t;
    const double x2 = x * x;
    double sum = 1.0;
    for (int n = 17; n >= 3; n -= 2) {
        sum = 1.0 - x2 / double((n - 1) * n) * sum;
    }
    return x * sum;
}

// e^x: halved until small, a Taylor series, squared back.
double exp_series(double x)
{
    int halvings = 0;
    while (x > 0.5 || x < -0.5) {
        x *= 0.5;
        ++halvings;
    }
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 14; ++n) {
        term *= x / n;
        sum += term;
    }
    for (int i = 0; i < halvings; ++i) {
        sum *= sum;
    }
    return sum;
}

// The factor that, applied once per frame, makes a level fall to 1/e in `seconds`.
double decay_per_frame(double seconds, double rate_hz)
{
    return exp_series(-1.0 / (seconds * rate_hz));
}

// A smooth saturation close to tanh, for the kick's punch.
double soft_clip(double x)
{
    if (x > 3.0) {
        return 1.0;
    }
    if (x < -3.0) {
        return -1.0;
    }
    return x * (27.0 + x * x) / (27.0 + 9.0 * x * x);
}

// Our own noise: a 32-bit linear congruential generator from a fixed seed per instrument.
struct Lcg {
    std::uint32_t state;
};

double next_noise(Lcg& lcg)
{
    lcg.state = lcg.state * 1664525u + 1013904223u;
    return double(lcg.state >> 8) / 8388608.0 - 1.0; // -1..1
}

// One-pole low-pass; the high-pass is the input minus it.
struct OnePole {
    double coefficient;
    double state = 0.0;
};

double low_pass(OnePole& filter, double x)
{
    filter.state += filter.coefficient * (x - filter.state);
    return filter.state;
}

// A two-pole low-pass (the usual bilinear-transform design) at `cutoff_hz`, with quality `q`.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

Biquad low_pass_biquad(double cutoff_hz, double q, double rate_hz)
{
    const double turns = cutoff_hz / rate_hz;
    const double cosine = sine_turns(turns + 0.25);
    const double alpha = sine_turns(turns) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return {(1.0 - cosine) / 2.0 / a0, (1.0 - cosine) / a0, (1.0 - cosine) / 2.0 / a0,
            -2.0 * cosine / a0, (1.0 - alpha) / a0};
}

double filter(Biquad& f, double x)
{
    const double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    return y;
}

// Sum over h = 1.. of amplitudes[h - 1] x sin(2 pi h phase), by the Chebyshev recurrence.
double harmonic_sum(double phase_turns, std::span<const double> amplitudes)
{
    const double s1 = sine_turns(phase_turns);
    const double c1 = sine_turns(phase_turns + 0.25);
    double previous = 0.0;
    double current = s1;
    double sum = 0.0;
    for (const double amplitude : amplitudes) {
        sum += amplitude * current;
        const double next = 2.0 * c1 * current - previous;
        previous = current;
        current = next;
    }
    return sum;
}

// ---- the samples ----

enum Instrument : std::uint8_t {
    kick = 1,
    snare,
    clap,
    closed_hat,
    open_hat,
    crash,
    reverse_crash,
    bass,
    sub_bass,
    pad,
    lead,
    pluck,
    bell,
    stab,
    drop,
};

// Normalises to full scale and stores as unsigned 8-bit.
std::vector<std::uint8_t> to_unsigned_8bit(const std::vector<double>& wave)
{
    double peak = 1e-9;
    for (const double x : wave) {
        peak = std::max(peak, std::fabs(x));
    }
    std::vector<std::uint8_t> data(wave.size());
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double level = std::floor(wave[i] / peak * 126.0 + 0.5);
        data[i] = std::uint8_t(128 + int(level));
    }
    return data;
}

S3mSample make_sample(const char* name, const char* file_name, const std::vector<double>& wave,
                      double c2_speed)
{
    S3mSample sample;
    sample.name = name;
    sample.file_name = file_name;
    sample.data = to_unsigned_8bit(wave);
    sample.c2_speed = std::uint32_t(std::floor(c2_speed + 0.5));
    return sample;
}

void fade_out_tail(std::vector<double>& wave, std::size_t frames)
{
    frames = std::min(frames, wave.size());
    for (std::size_t i = 0; i < frames; ++i) {
        wave[wave.size() - 1 - i] *= double(i) / double(frames);
    }
}

// Tonal samples hold `cycle_frames` frames per cycle of their pitch, so middle C plays at
// cycle_frames x 261.6 Hz; `base_hz` is the pitch whose time scale the envelopes are written in.
struct Tone {
    int cycle_frames;
    double base_hz;
    constexpr double rate_hz() const { return cycle_frames * base_hz; }
    constexpr double c2_speed() const { return cycle_frames * middle_c_hz; }
};

// The lead is stored at 32 frames a cycle, half the others' rate: the player's vibrato moves the
// period in whole units, and at the others' rate a high note's period is so short that its
// smallest vibrato jumps 20 cents in one hard step instead of swinging through several.
constexpr Tone lead_tone{32, 523.2511}; // designed at C-5

// The kick's body settles on A-1, the key's root, rather than between F and F# under the bass.
constexpr double kick_tail_hz = 55.0;

S3mSample make_kick()
{
    constexpr double rate = 22050;
    std::vector<double> wave(std::size_t(0.42 * rate));
    Lcg lcg{0x4B1C};
    double phase = 0.0;
    double pitch_env = 1.0;
    double amp_env = 1.0;
    double click_env = 1.0;
    const double pitch_decay = decay_per_frame(0.032, rate);
    const double amp_decay = decay_per_frame(0.15, rate);
    const double click_decay = decay_per_frame(0.0025, rate);
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double t = double(i) / rate;
        phase += (kick_tail_hz + (200.0 - kick_tail_hz) * pitch_env) / rate;
        pitch_env *= pitch_decay;
        if (t > 0.025) {
            amp_env *= amp_decay;
        }
        const double body = soft_clip(1.9 * sine_turns(phase) * amp_env);
        wave[i] = body + 0.35 * next_noise(lcg) * click_env;
        click_env *= click_decay;
    }
    fade_out_tail(wave, 200);
    return make_sample("kick", "KICK.SMP", wave, rate);
}

S3mSample make_snare()
{
    constexpr double rate = 22050;
    std::vector<double> wave(std::size_t(0.28 * rate));
    Lcg lcg{0x5E7A};
    OnePole body{0.3};
    double tone_env = 1.0;
    double noise_env = 1.0;
    const double tone_decay = decay_per_frame(0.045, rate);
    const double noise_decay = decay_per_frame(0.08, rate);
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double t = double(i) / rate;
        const double tone = 0.65 * sine_turns(185.0 * t) + 0.3 * sine_turns(332.0 * t);
        const double noise = next_noise(lcg);
        const double bright = noise - low_pass(body, noise);
        wave[i] = tone * tone_env + 0.85 * bright * noise_env;
        tone_env *= tone_decay;
        noise_env *= noise_decay;
    }
    fade_out_tail(wave, 300);
    return make_sample("snare", "SNARE.SMP", wave, rate);
}

S3mSample make_clap()
{
    constexpr double rate = 22050;
    std::vector<double> wave(std::size_t(0.32 * rate));
    Lcg lcg{0xC1A9};
    OnePole top{0.55};
    OnePole bottom{0.09};
    constexpr std::array<double, 3> bursts_s{0.0, 0.011, 0.022};
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double t = double(i) / rate;
        const double lowered = low_pass(top, next_noise(lcg));
        const double band = lowered - low_pass(bottom, lowered);
        double env = 0.0;
        for (const double start : bursts_s) {
            if (t >= start) {
                env += exp_series(-(t - start) / 0.0035);
            }
        }
        if (t >= 0.033) {
            env += 0.9 * exp_series(-(t - 0.033) / 0.075);
        }
        wave[i] = band * env;
    }
    fade_out_tail(wave, 300);
    return make_sample("clap", "CLAP.SMP", wave, rate);
}

// Six detuned square waves and noise, high-passed twice, then a fourth-order low-pass: the metal
// of hats and cymbals, bright up to 10 kHz but without the fizz of white noise above it.
constexpr double metal_cutoff_hz = 10000.0;

std::vector<double> metal(double seconds, double rate, double spread, std::uint32_t seed,
                          double decay_s, double attack_s)
{
    constexpr std::array<double, 6> squares_hz{205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    std::vector<double> wave(std::size_t(seconds * rate));
    Lcg lcg{seed};
    OnePole first{0.32};
    OnePole second{0.32};
    // Two Butterworth sections: together flat to the cutoff, 24 dB an octave above it.
    std::array<Biquad, 2> top{low_pass_biquad(metal_cutoff_hz, 0.5411961, rate),
                              low_pass_biquad(metal_cutoff_hz, 1.3065630, rate)};
    double env = 1.0;
    const double decay = decay_per_frame(decay_s, rate);
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double t = double(i) / rate;
        double squares = 0.0;
        for (const double hz : squares_hz) {
            squares += sine_turns(hz * spread * t) >= 0.0 ? 1.0 : -1.0;
        }
        const double source = 0.09 * squares + 0.6 * next_noise(lcg);
        const double once = source - low_pass(first, source);
        const double twice = filter(top[1], filter(top[0], once - low_pass(second, once)));
        const double attack = t < attack_s ? t / attack_s : 1.0;
        wave[i] = twice * env * attack;
        env *= decay;
    }
    return wave;
}

S3mSample make_closed_hat()
{
    std::vector<double> wave = metal(0.09, 44100, 2.9, 0x4A71, 0.018, 0.0005);
    fade_out_tail(wave, 400);
    return make_sample("closed hat", "CHAT.SMP", wave, 44100);
}

S3mSample make_open_hat()
{
    std::vector<double> wave = metal(0.5, 44100, 2.9, 0x0BE7, 0.13, 0.0008);
    fade_out_tail(wave, 2000);
    return make_sample("open hat", "OHAT.SMP", wave, 44100);
}

S3mSample make_crash()
{
    std::vector<double> wave = metal(2.0, 44100, 4.1, 0xC7A5, 0.55, 0.002);
    fade_out_tail(wave, 8000);
    return make_sample("crash", "CRASH.SMP", wave, 44100);
}

// A cymbal played backwards that swells for exactly 8 rows at speed 6, tempo 112 (libopenmpt's
// ticks are whole frames: 984 at 44.1 kHz), so it peaks on the row 8 rows after its start.
S3mSample make_reverse_crash()
{
    constexpr std::size_t frames = 8 * 6 * 984;
    std::vector<double> forward = metal(double(frames) / 44100.0, 44100, 4.1, 0x5EC0, 0.35, 0.001);
    forward.resize(frames, 0.0);
    std::vector<double> wave(forward.rbegin(), forward.rend());
    fade_out_tail(wave, 120);
    return make_sample("reverse cymbal", "REVCYM.SMP", wave, 44100);
}

// A looped tone: some cycles of onset, then the loop, whole cycles that repeat seamlessly.
struct LoopedTone {
    std::vector<double> wave;
    std::uint32_t loop_begin;
    std::uint32_t loop_end;
};

S3mSample looped_sample(const char* name, const char* file_name, const Tone& tone,
                        const LoopedTone& looped)
{
    S3mSample sample = make_sample(name, file_name, looped.wave, tone.c2_speed());
    sample.looped = true;
    sample.loop_begin = looped.loop_begin;
    sample.loop_end = looped.loop_end;
    return sample;
}

// Bass: between a saw and a square, a low-pass that closes over the attack and stays.
S3mSample make_bass()
{
    const Tone tone{128, 65.40639}; // designed at C-2
    constexpr int attack_cycles = 36;
    constexpr int loop_cycles = 4;
    const std::size_t loop_begin = std::size_t(attack_cycles * tone.cycle_frames);
    const std::size_t frames = std::size_t((attack_cycles + loop_cycles) * tone.cycle_frames);
    std::vector<double> wave(frames);
    std::array<double, 60> amplitudes{};
    for (std::size_t i = 0; i < frames; ++i) {
        const double s = i < loop_begin ? double(i) / double(loop_begin) : 1.0;
        const double open = (1.0 - s) * (1.0 - s) * (1.0 - s);
        const double cutoff_hz = 240.0 + 1900.0 * open;
        for (std::size_t h = 1; h <= amplitudes.size(); ++h) {
            const double ratio = double(h) * tone.base_hz / cutoff_hz;
            const double shape = (h % 2 == 1 ? 1.0 : 0.55) / double(h);
            amplitudes[h - 1] =
                shape / (1.0 + ratio * ratio * ratio * ratio) * (h == 1 ? 1.4 : 1.0);
        }
        const double attack = i < 40 ? double(i) / 40.0 : 1.0;
        wave[i] = attack * harmonic_sum(double(i) / tone.cycle_frames, amplitudes);
    }
    return looped_sample("bass", "BASS.SMP", tone,
                         {wave, std::uint32_t(loop_begin), std::uint32_t(frames)});
}

S3mSample make_sub_bass()
{
    const Tone tone{128, 65.40639};
    constexpr std::array<double, 3> amplitudes{1.0, 0.22, 0.07};
    const std::size_t loop_begin = std::size_t(4 * tone.cycle_frames);
    const std::size_t frames = loop_begin + std::size_t(tone.cycle_frames);
    std::vector<double> wave(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double attack =
            i < 2 * std::size_t(tone.cycle_frames) ? double(i) / (2.0 * tone.cycle_frames) : 1.0;
        wave[i] = attack * harmonic_sum(double(i) / tone.cycle_frames, amplitudes);
    }
    return looped_sample("sub bass", "SUB.SMP", tone,
                         {wave, std::uint32_t(loop_begin), std::uint32_t(frames)});
}

// Detuned oscillators whose cycle counts over the loop are whole numbers, so the chorus loops.
// The voice in tune alone carries the fundamental, the loudest harmonic, so the level stays
// steady; each detuned voice starts every harmonic at its own phase, so the harmonics beat at
// different moments and the sum breathes instead of pulsing.
struct Voice {
    int detune_cycles; // extra cycles over the loop
    double weight;
    bool square;        // odd harmonics only
    std::uint32_t seed; // of the harmonics' starting phases; 0: all start at zero
};

// Sum over h = 1.. of sines[h - 1] x sin(2 pi h phase) + cosines[h - 1] x cos(2 pi h phase).
double phased_harmonic_sum(double phase_turns, std::span<const double> sines,
                           std::span<const double> cosines)
{
    const double s1 = sine_turns(phase_turns);
    const double c1 = sine_turns(phase_turns + 0.25);
    double sine_previous = 0.0, sine_current = s1;
    double cosine_previous = 1.0, cosine_current = c1;
    double sum = 0.0;
    for (std::size_t h = 0; h < sines.size(); ++h) {
        sum += sines[h] * sine_current + cosines[h] * cosine_current;
        const double sine_next = 2.0 * c1 * sine_current - sine_previous;
        const double cosine_next = 2.0 * c1 * cosine_current - cosine_previous;
        sine_previous = sine_current;
        sine_current = sine_next;
        cosine_previous = cosine_current;
        cosine_current = cosine_next;
    }
    return sum;
}

LoopedTone detuned_tone(const Tone& tone, int attack_cycles, int loop_cycles,
                        std::span<const Voice> voices, int harmonics, double softness,
                        double attack_s, double overshoot)
{
    const std::size_t loop_begin = std::size_t(attack_cycles * tone.cycle_frames);
    const std::size_t frames = std::size_t((attack_cycles + loop_cycles) * tone.cycle_frames);
    struct Partials {
        std::vector<double> sines, cosines;
    };
    std::vector<Partials> partials;
    for (const Voice& voice : voices) {
        Partials p{std::vector<double>(std::size_t(harmonics)),
                   std::vector<double>(std::size_t(harmonics))};
        Lcg lcg{voice.seed};
        for (std::size_t h = 1; h <= p.sines.size(); ++h) {
            const double rolloff = 1.0 / (1.0 + (double(h) / softness) * (double(h) / softness));
            const bool silent =
                (voice.square && h % 2 == 0) || (voice.detune_cycles != 0 && h == 1);
            const double amplitude = silent ? 0.0 : voice.weight * rolloff / double(h);
            const double start = voice.seed == 0 ? 0.0 : 0.5 + 0.5 * next_noise(lcg); // turns
            p.sines[h - 1] = amplitude * sine_turns(start + 0.25);
            p.cosines[h - 1] = amplitude * sine_turns(start);
        }
        partials.push_back(std::move(p));
    }
    std::vector<double> wave(frames);
    const double rate = tone.rate_hz();
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (std::size_t v = 0; v < voices.size(); ++v) {
            const double cycles = double(i) / tone.cycle_frames *
                                  double(loop_cycles + voices[v].detune_cycles) /
                                  double(loop_cycles);
            sum += phased_harmonic_sum(cycles, partials[v].sines, partials[v].cosines);
        }
        const double t = double(i) / rate;
        const double rise = t < attack_s ? t / attack_s : 1.0;
        const double s = i < loop_begin ? double(i) / double(loop_begin) : 1.0;
        wave[i] =
            sum * rise * rise * (3.0 - 2.0 * rise) * (1.0 + overshoot * (1.0 - s) * (1.0 - s));
    }
    return {wave, std::uint32_t(loop_begin), std::uint32_t(frames)};
}

S3mSample make_pad()
{
    const Tone tone{64, middle_c_hz};
    constexpr std::array<Voice, 5> voices{{{0, 1.0, false, 0},
                                           {-2, 0.3, false, 0x9AD1},
                                           {3, 0.25, false, 0x9AD2},
                                           {5, 0.2, false, 0x9AD3},
                                           {-7, 0.15, false, 0x9AD4}}};
    return looped_sample("pad", "PAD.SMP", tone,
                         detuned_tone(tone, 64, 400, voices, 24, 7.0, 0.22, 0.0));
}

S3mSample make_lead()
{
    const Tone tone = lead_tone;
    constexpr std::array<Voice, 4> voices{{{0, 1.0, false, 0},
                                           {2, 0.4, false, 0x1EA1},
                                           {-3, 0.35, true, 0x1EA2},
                                           {5, 0.25, false, 0x1EA3}}};
    return looped_sample("lead", "LEAD.SMP", tone,
                         detuned_tone(tone, 32, 256, voices, 15, 10.0, 0.002, 0.3));
}

// Pluck: every harmonic dies away, the higher ones faster.
S3mSample make_pluck()
{
    const Tone tone{64, 523.2511};
    const double rate = tone.rate_hz();
    std::vector<double> wave(std::size_t(0.55 * rate));
    std::array<double, 20> amplitudes{};
    std::array<double, 20> decays{};
    for (std::size_t h = 1; h <= amplitudes.size(); ++h) {
        amplitudes[h - 1] = (h % 2 == 1 ? 1.0 : 0.7) / double(h);
        decays[h - 1] = exp_series(-(4.0 + 1.8 * double(h)) / rate);
    }
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double attack = i < 60 ? double(i) / 60.0 : 1.0;
        wave[i] = attack * harmonic_sum(double(i) / tone.cycle_frames, amplitudes);
        for (std::size_t h = 0; h < amplitudes.size(); ++h) {
            amplitudes[h] *= decays[h];
        }
    }
    fade_out_tail(wave, 1500);
    return make_sample("pluck", "PLUCK.SMP", wave, tone.c2_speed());
}

// Bell: two-operator FM, a modulator at 3.5 times the carrier whose depth falls away.
S3mSample make_bell()
{
    const Tone tone{64, 1046.502};
    const double rate = tone.rate_hz();
    std::vector<double> wave(std::size_t(1.3 * rate));
    double amp_env = 1.0;
    double index_env = 1.0;
    const double amp_decay = decay_per_frame(0.75, rate);
    const double index_decay = decay_per_frame(0.2, rate);
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double carrier = double(i) / tone.cycle_frames;
        const double index = 0.35 + 1.9 * index_env;
        const double attack = i < 100 ? double(i) / 100.0 : 1.0;
        wave[i] = attack * amp_env *
                  (sine_turns(carrier + index / (2 * pi) * sine_turns(3.5 * carrier)) +
                   0.25 * sine_turns(2.0 * carrier));
        amp_env *= amp_decay;
        index_env *= index_decay;
    }
    fade_out_tail(wave, 3000);
    return make_sample("bell", "BELL.SMP", wave, tone.c2_speed());
}

// Stab: root, fifth, octave and sub-octave saws through a closing filter, over a noise burst.
S3mSample make_stab()
{
    const Tone tone{64, middle_c_hz};
    const double rate = tone.rate_hz();
    std::vector<double> wave(std::size_t(1.0 * rate));
    constexpr std::array<double, 4> ratios{1.0, 1.4983071, 2.0, 0.5};
    constexpr std::array<double, 4> weights{1.0, 0.8, 0.5, 0.7};
    Lcg lcg{0x57AB};
    OnePole dull{0.2};
    std::array<double, 32> amplitudes{};
    double amp_env = 1.0;
    double filter_env = 1.0;
    double noise_env = 1.0;
    const double amp_decay = decay_per_frame(0.32, rate);
    const double filter_decay = decay_per_frame(0.12, rate);
    const double noise_decay = decay_per_frame(0.02, rate);
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double cutoff = 3.0 + 26.0 * filter_env; // in harmonics of the root
        double sum = 0.0;
        for (std::size_t v = 0; v < ratios.size(); ++v) {
            std::size_t count = 0;
            for (std::size_t h = 1; h <= amplitudes.size() && double(h) * ratios[v] <= 30.0; ++h) {
                const double x = double(h) * ratios[v] / cutoff;
                amplitudes[h - 1] = 1.0 / double(h) / (1.0 + x * x * x * x);
                count = h;
            }
            sum += weights[v] * harmonic_sum(double(i) / tone.cycle_frames * ratios[v],
                                             std::span<const double>(amplitudes.data(), count));
        }
        const double attack = i < 30 ? double(i) / 30.0 : 1.0;
        wave[i] = attack * (sum * amp_env + 0.5 * low_pass(dull, next_noise(lcg)) * noise_env);
        amp_env *= amp_decay;
        filter_env *= filter_decay;
        noise_env *= noise_decay;
    }
    fade_out_tail(wave, 1500);
    return make_sample("stab", "STAB.SMP", wave, tone.c2_speed());
}

// Drop: a sine whose pitch springs up, as a drop sounds when it meets water.
S3mSample make_drop()
{
    const Tone tone{64, 1046.502};
    const double rate = tone.rate_hz();
    std::vector<double> wave(std::size_t(0.22 * rate));
    double phase = 0.0;
    double spring = 1.0;
    double amp_env = 1.0;
    const double spring_decay = decay_per_frame(0.018, rate);
    const double amp_decay = decay_per_frame(0.05, rate);
    for (std::size_t i = 0; i < wave.size(); ++i) {
        phase += (1.0 + 1.3 * (1.0 - spring)) / tone.cycle_frames;
        const double attack = i < 70 ? double(i) / 70.0 : 1.0;
        wave[i] = attack * amp_env * (sine_turns(phase) + 0.15 * sine_turns(2.0 * phase));
        spring *= spring_decay;
        amp_env *= amp_decay;
    }
    fade_out_tail(wave, 800);
    return make_sample("water drop", "DROP.SMP", wave, tone.c2_speed());
}

// ---- the song's building blocks ----

constexpr int rows_per_order = 64;
constexpr int order_count = 24;

// The orders a section fills, first to end: those of its part in the part sequence, so that every
// part's end is where its music turns.
struct Section {
    int first;
    int end;
};

consteval Section section_of(std::string_view part)
{
    const OrderSpan orders = part_orders(part_index(part));
    return {int(orders.first), int(orders.end)};
}

constexpr Section intro_orders = section_of("intro");
constexpr Section wobble_orders = section_of("wobble");
constexpr Section water_orders = section_of("water");
// One section for the three tunnels; tunnel-1 draws no frame, so it has no orders of its own.
constexpr Section far_tunnel_orders = section_of("tunnel-2");
constexpr Section near_tunnel_orders = section_of("tunnel-0");
constexpr Section tunnel_orders{far_tunnel_orders.first, near_tunnel_orders.end};
constexpr Section landscape_orders = section_of("landscape");
constexpr Section credits_orders = section_of("fire");
constexpr int outro_order = credits_orders.end; // while the demo waits for its last key

static_assert(intro_orders.first == 0 && intro_orders.end == wobble_orders.first &&
                  wobble_orders.end == water_orders.first &&
                  water_orders.end == far_tunnel_orders.first &&
                  far_tunnel_orders.end == near_tunnel_orders.first &&
                  near_tunnel_orders.end == landscape_orders.first &&
                  landscape_orders.end == credits_orders.first && outro_order < order_count,
              "the sections follow each other without a gap");

enum Channel : std::uint8_t {
    ch_kick,
    ch_snare,
    ch_hats,
    ch_perc,
    ch_bass,
    ch_lead,
    ch_echo,
    ch_arp,
    ch_arp_echo,
    ch_pad_a,
    ch_pad_b,
    ch_pad_c,
    ch_stab,
    ch_cymbal,
    ch_bell,
    ch_control,
    channel_count,
};

// Pan 0..15 per channel: drums and bass in the middle, the echoes opposite their voices.
constexpr std::array<std::uint8_t, channel_count> channel_pans{7,  8, 10, 5, 7, 6, 11, 3,
                                                               12, 2, 13, 8, 7, 9, 4,  8};

// MIDI-style pitch: 60 is ST3's C-4 (middle C).
std::uint8_t note_byte(int pitch)
{
    return std::uint8_t(((pitch / 12 - 1) << 4) | (pitch % 12));
}

// The lowest pitch of pitch class `pitch_class` at or above `lowest`.
int voice(int pitch_class, int lowest)
{
    return lowest + ((pitch_class - lowest) % 12 + 12) % 12;
}

S3mEvent& cell(S3mModule& module, int row, Channel channel)
{
    std::vector<S3mEvent>& events =
        module.patterns[std::size_t(row / rows_per_order)].rows[std::size_t(row % rows_per_order)];
    for (S3mEvent& event : events) {
        if (event.channel == channel) {
            return event;
        }
    }
    events.push_back(S3mEvent{});
    events.back().channel = channel;
    return events.back();
}

bool inside_song(int row)
{
    return row >= 0 && row < order_count * rows_per_order;
}

// Every volume is written at 85 per cent: xmp ignores the master and global volume, and this keeps
// its loudest bar clear of clipping too; libopenmpt gets the level back from the master volume.
constexpr int mix_percent = 85;

// The shape of the whole, as a level per order on top of the volumes the sections write: the
// wobble builds, the water is the calm before the tunnel, the tunnel climbs to the landscape's
// peak, the credits sit a little below it, and the outro is quiet.
constexpr std::array<int, order_count> order_level_percent{
    84,                                // intro
    72,  83,  81,                      // wobble
    64,  60,                           // water
    100, 100, 106, 112,                // tunnel
    100, 100, 100, 100, 100, 100, 100, // landscape
    98,  91,  91,  91,                 // fire credits
    65,  63,  64,                      // outro
};

// Rows are counted from the start of the song: order x 64 + row.
void play(S3mModule& module, int row, Channel channel, int pitch, Instrument instrument, int volume)
{
    if (!inside_song(row)) {
        return;
    }
    S3mEvent& event = cell(module, row, channel);
    event.note = note_byte(pitch);
    event.instrument = instrument;
    const int level = order_level_percent[std::size_t(row / rows_per_order)];
    event.volume = std::uint8_t(std::clamp((volume * mix_percent * level + 5000) / 10000, 0, 64));
}

void cut(S3mModule& module, int row, Channel channel)
{
    if (!inside_song(row)) {
        return;
    }
    S3mEvent& event = cell(module, row, channel);
    event.note = s3m_note_cut;
    event.instrument = 0;
    event.volume = s3m_no_volume;
}

// Takes back whatever an earlier layer put on the channel at this row.
void clear(S3mModule& module, int row, Channel channel)
{
    if (!inside_song(row)) {
        return;
    }
    std::vector<S3mEvent>& events =
        module.patterns[std::size_t(row / rows_per_order)].rows[std::size_t(row % rows_per_order)];
    std::erase_if(events, [channel](const S3mEvent& event) { return event.channel == channel; });
}

void command(S3mModule& module, int row, Channel channel, char letter, int info)
{
    if (!inside_song(row)) {
        return;
    }
    S3mEvent& event = cell(module, row, channel);
    event.command = std::uint8_t(letter - 'A' + 1);
    event.info = std::uint8_t(info);
}

int order_start(int order)
{
    return order * rows_per_order;
}

// A chord: its root and the three pitch classes the pads and arpeggios play.
struct Chord {
    int root;
    std::array<int, 3> tones;
    bool raised_seventh = false; // the dominant, E major: melodies over it take G#
};

constexpr int pc_c = 0, pc_d = 2, pc_e = 4, pc_f = 5, pc_g = 7, pc_gs = 8, pc_a = 9, pc_b = 11;
constexpr Chord a_minor{pc_a, {pc_a, pc_c, pc_e}};
constexpr Chord f_major{pc_f, {pc_f, pc_a, pc_c}};
constexpr Chord c_major{pc_c, {pc_c, pc_e, pc_g}};
constexpr Chord g_major{pc_g, {pc_g, pc_b, pc_d}};
constexpr Chord e_minor{pc_e, {pc_e, pc_g, pc_b}};
constexpr Chord d_minor{pc_d, {pc_d, pc_f, pc_a}};
constexpr Chord e_major{pc_e, {pc_e, pc_gs, pc_b}, true};
constexpr Chord a_minor9{pc_a, {pc_c, pc_g, pc_b}};
constexpr Chord f_major7{pc_f, {pc_a, pc_c, pc_e}};
constexpr Chord c_major7{pc_c, {pc_e, pc_g, pc_b}};
constexpr Chord e_minor7{pc_e, {pc_g, pc_b, pc_d}};

// One chord per bar of 16 rows, four bars per order.
using Progression = std::array<Chord, 4>;
constexpr Progression main_changes{a_minor, f_major, c_major, g_major};
constexpr Progression turn_changes{f_major, g_major, e_minor, a_minor};
constexpr Progression water_changes{a_minor9, f_major7, c_major7, e_minor7};
constexpr Progression build_changes{f_major, g_major, e_minor, e_major};
constexpr Progression climax_changes{f_major, g_major, e_major, e_major};
constexpr Progression credits_changes{a_minor, f_major, d_minor, e_major};

// The three pad voices, close-voiced between G-3 and F#4 so the chords move by small steps.
void pads(S3mModule& module, int row, const Chord& chord, int volume)
{
    constexpr std::array<Channel, 3> voices{ch_pad_a, ch_pad_b, ch_pad_c};
    for (std::size_t i = 0; i < voices.size(); ++i) {
        play(module, row, voices[i], voice(chord.tones[i], 55), pad, volume);
    }
}

void pad_bars(S3mModule& module, int order, const Progression& changes, int volume)
{
    for (int bar = 0; bar < 4; ++bar) {
        pads(module, order_start(order) + 16 * bar, changes[std::size_t(bar)], volume);
    }
}

// A drum or bass line written as a tracker would show it, 16 or 64 characters a pattern (16
// repeat for each bar). Each symbol names an instrument and its volume; '-' cuts the note.
struct Hit {
    char symbol;
    Instrument instrument;
    int volume;
};

void beat(S3mModule& module, int order, Channel channel, std::string_view line,
          std::initializer_list<Hit> hits)
{
    for (int row = 0; row < rows_per_order; ++row) {
        const char symbol = line[std::size_t(row) % line.size()];
        if (symbol == '-') {
            cut(module, order_start(order) + row, channel);
        }
        for (const Hit& hit : hits) {
            if (hit.symbol == symbol) {
                play(module, order_start(order) + row, channel, 60, hit.instrument, hit.volume);
            }
        }
    }
}

// Bass line over the chords: R root, O octave up, F fifth (upper case loud, lower case soft).
void bass_line(S3mModule& module, int order, const Progression& changes, std::string_view line,
               Instrument instrument, int volume)
{
    for (int row = 0; row < rows_per_order; ++row) {
        const char symbol = line[std::size_t(row) % line.size()];
        const int root = voice(changes[std::size_t(row / 16)].root, 33); // A-1..G#2
        const int at = order_start(order) + row;
        const int loud = (symbol >= 'A' && symbol <= 'Z') ? volume : volume * 3 / 4;
        switch (symbol) {
        case 'R':
        case 'r':
            play(module, at, ch_bass, root, instrument, loud);
            break;
        case 'O':
        case 'o':
            play(module, at, ch_bass, root + 12, instrument, loud);
            break;
        case 'F':
        case 'f':
            play(module, at, ch_bass, root + 7, instrument, loud);
            break;
        case '-':
            cut(module, at, ch_bass);
            break;
        default:
            break;
        }
    }
}

// Arpeggio over the chords: digits index the chord's tones upward from `lowest` (3 = the lowest
// an octave up), with an echo three rows later on the opposite side. Under a lead it stays below
// the tune (from A-3); alone it plays where the tune would be (from A-4).
constexpr int arp_under_lead = 57;
constexpr int arp_alone = 69;
constexpr int arp_above = 81;

void arpeggio(S3mModule& module, int order, const Progression& changes, std::string_view line,
              int lowest, int volume)
{
    for (int row = 0; row < rows_per_order; ++row) {
        const char symbol = line[std::size_t(row) % line.size()];
        if (symbol < '0' || symbol > '3') {
            continue;
        }
        const Chord& chord = changes[std::size_t(row / 16)];
        std::array<int, 4> notes{voice(chord.tones[0], lowest), voice(chord.tones[1], lowest),
                                 voice(chord.tones[2], lowest), 0};
        std::sort(notes.begin(), notes.begin() + 3);
        notes[3] = notes[0] + 12;
        const int pitch = notes[std::size_t(symbol - '0')];
        const int accent = row % 4 == 0 ? 6 : 0;
        play(module, order_start(order) + row, ch_arp, pitch, pluck, volume + accent);
        play(module, order_start(order) + row + 3, ch_arp_echo, pitch, pluck, volume * 2 / 5);
    }
}

// A melody in note names and lengths in rows: "A4:3 C5:3 ... r:4" (r is a rest), 64 rows.
struct MelodyNote {
    int start;
    int pitch; // -1: rest
    int length;
};

std::vector<MelodyNote> parse_melody(std::string_view text)
{
    constexpr std::string_view letters = "C D EF G A B";
    std::vector<MelodyNote> notes;
    int row = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t colon = text.find(':', at);
        std::size_t end = text.find(' ', colon);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view name = text.substr(at, colon - at);
        const int length = std::stoi(std::string(text.substr(colon + 1, end - colon - 1)));
        int pitch = -1;
        if (name != "r") {
            const std::size_t letter = letters.find(name[0]);
            const bool sharp = name.size() == 3 && name[1] == '#';
            const int octave = name.back() - '0';
            if (letter == std::string_view::npos || name.size() < 2) {
                throw std::logic_error("bad note in melody: " + std::string(name));
            }
            pitch = 12 * (octave + 1) + int(letter) + (sharp ? 1 : 0);
        }
        notes.push_back({row, pitch, length});
        row += length;
        at = end;
    }
    if (row != rows_per_order) {
        throw std::logic_error("melody is not 64 rows: " + std::string(text));
    }
    return notes;
}

// Moves a pitch by `steps` degrees of A minor, natural or, over the E major chord, harmonic (G#).
int diatonic_shift(int pitch, int steps, bool raised_seventh)
{
    constexpr std::array<int, 7> natural{pc_c, pc_d, pc_e, pc_f, pc_g, pc_a, pc_b};
    constexpr std::array<int, 7> harmonic{pc_c, pc_d, pc_e, pc_f, pc_gs, pc_a, pc_b};
    const std::array<int, 7>& scale = raised_seventh ? harmonic : natural;
    int pitch_class = pitch % 12;
    if (pitch_class == pc_g || pitch_class == pc_gs) {
        pitch_class = scale[4];
    }
    int degree = 0;
    while (degree < 6 && scale[std::size_t(degree)] != pitch_class) {
        ++degree;
    }
    const int total = pitch / 12 * 7 + degree + steps;
    return total / 7 * 12 + scale[std::size_t(total % 7)];
}

// The nearest tone of the chord at least a minor third below (direction -1) or above (+1).
int chord_harmony(int pitch, const Chord& chord, int direction)
{
    for (int candidate = pitch + 3 * direction;; candidate += direction) {
        for (const int tone : chord.tones) {
            if (candidate % 12 == tone) {
                return candidate;
            }
        }
    }
}

struct Voicing {
    Channel channel;
    Instrument instrument;
    int volume;
    int transpose = 0; // semitones
    int harmony = 0;   // -1 or +1: play the chord tone below or above the tune instead
    bool vibrato = false;
    int echo_volume = 0; // 0: no echo
};

// The fine vibrato depth that swings `pitch` by about 20 cents either way. The player swings the
// period by about 4 of its units a step of depth (measured), and a period is 3424 units at C-4 for
// a sample at 8363 Hz, halving each octave up and as the sample's rate doubles: one depth for
// every note would swing the high notes several times wider than the low ones.
int fine_vibrato_depth(int pitch, double c2_speed)
{
    const double period =
        3424.0 * exp_series(0.6931471805599453 * double(60 - pitch) / 12.0) * 8363.0 / c2_speed;
    const double cents_per_step = 1731.23 * 4.0 / period;
    return std::clamp(int(std::floor(20.0 / cents_per_step + 0.5)), 1, 15);
}

void melody(S3mModule& module, int order, const Progression& changes, std::string_view text,
            const Voicing& voicing)
{
    for (const MelodyNote& note : parse_melody(text)) {
        const int at = order_start(order) + note.start;
        if (note.pitch < 0) {
            cut(module, at, voicing.channel);
            if (voicing.echo_volume > 0) {
                cut(module, at + 3, ch_echo);
            }
            continue;
        }
        int pitch = note.pitch + voicing.transpose;
        if (voicing.harmony != 0) {
            pitch = chord_harmony(pitch, changes[std::size_t(note.start / 16)], voicing.harmony);
        }
        play(module, at, voicing.channel, pitch, voicing.instrument, voicing.volume);
        if (voicing.vibrato && note.length >= 6) {
            if (voicing.instrument != lead) {
                throw std::logic_error("only the lead sings with vibrato");
            }
            const int depth = fine_vibrato_depth(pitch, lead_tone.c2_speed());
            for (int row = 3; row < note.length; ++row) {
                command(module, at + row, voicing.channel, 'U', 0x90 | depth); // 5.2 Hz
            }
        }
        if (voicing.echo_volume > 0) {
            play(module, at + 3, ch_echo, pitch, voicing.instrument, voicing.echo_volume);
        }
    }
}

void crash_at(S3mModule& module, int row, int volume)
{
    play(module, row, ch_cymbal, 60, crash, volume);
}

// The cymbal that swells into `row`, started 8 rows before it.
void swell_into(S3mModule& module, int row, int volume)
{
    play(module, row - 8, ch_cymbal, 60, reverse_crash, volume);
}

// A snare roll over the last `rows` rows of the order, growing louder, in 32nds at the very end.
void snare_roll(S3mModule& module, int order, int rows)
{
    const int first = rows_per_order - rows;
    for (int row = first; row < rows_per_order; ++row) {
        const int volume = 24 + (row - first) * 40 / rows;
        play(module, order_start(order) + row, ch_snare, 60, snare, volume);
        if (row >= rows_per_order - 4) {
            // Retrigger every 3 ticks at the same volume.
            command(module, order_start(order) + row, ch_snare, 'Q', 0x03);
        }
    }
}

void stab_on(S3mModule& module, int row, const Chord& chord, int volume)
{
    play(module, row, ch_stab, voice(chord.root, 55), stab, volume);
}

// ---- the drum kit's lines ----

constexpr std::string_view four_on_the_floor = "x...x...x...x...";
constexpr std::string_view claps_on_two_and_four = "....x.......x...";
constexpr std::string_view offbeat_hats = "..h...h...h...h.";
constexpr std::string_view running_hats = "hhchhhchhhchhhch";
constexpr std::string_view open_offbeat_hats = "hhohhhohhhohhhoh";

void kit(S3mModule& module, int order, std::string_view kicks, std::string_view snares,
         std::string_view hats, int hat_volume)
{
    beat(module, order, ch_kick, kicks, {{'x', kick, 56}, {'o', kick, 40}});
    beat(module, order, ch_snare, snares, {{'x', clap, 64}, {'s', snare, 60}});
    beat(module, order, ch_hats, hats,
         {{'h', closed_hat, hat_volume * 2 / 3},
          {'c', closed_hat, hat_volume},
          {'o', open_hat, hat_volume}});
}

// ---- the melodies ----

// The main theme, over Am F C G, and its answer, over F G Em Am.
constexpr std::string_view theme_a = "A4:3 C5:3 E5:2 D5:2 C5:2 D5:2 E5:2  F5:3 E5:3 C5:6 A4:2 C5:2 "
                                     "G5:3 E5:3 C5:2 D5:2 E5:2 G5:2 E5:2  D5:6 B4:4 G4:2 A4:2 B4:2";
constexpr std::string_view theme_b = "A5:3 G5:3 F5:2 E5:4 C5:4  D5:3 E5:3 G5:6 B4:2 D5:2 "
                                     "E5:3 G5:3 B5:2 A5:2 G5:4 E5:2  A5:8 C6:2 B5:2 A5:2 E5:2";
constexpr std::string_view climax = "C6:4 A5:4 F5:4 A5:4  D6:4 B5:4 G5:4 B5:4 "
                                    "B5:8 G#5:4 E5:4  E6:12 r:4";
// The bell's tune over Am F C G, first heard in the wobble and last in the outro.
constexpr std::string_view bell_tune =
    "E6:8 C6:4 A5:4  F6:8 C6:4 A5:4  E6:8 C6:4 G5:4  D6:8 B5:4 G5:4";
constexpr std::string_view bell_answer = "A5:8 E5:8  C6:8 A5:8  G5:8 E5:8  D6:8 B5:8";
constexpr std::string_view water_tune =
    "B5:8 A5:4 E5:4  C6:8 A5:4 E5:4  B5:8 G5:4 E5:4  D6:6 B5:6 G5:4";
constexpr std::string_view credits_bells = "E6:8 C6:8  A5:8 F5:8  F5:8 A5:8  G#5:8 B5:8";
constexpr std::array<std::string_view, 3> credits_tunes{
    "C5:6 B4:2 A4:4 E5:4  F5:6 E5:2 C5:4 A4:4  D5:6 E5:2 F5:4 A5:4  G#5:8 B5:4 E5:4",
    "E5:6 D5:2 C5:4 A5:4  A5:6 G5:2 F5:4 C5:4  F5:6 G5:2 A5:4 D6:4  B5:8 G#5:4 E5:4",
    "A5:6 G5:2 E5:4 C6:4  C6:6 A5:2 F5:4 A5:4  D6:6 C6:2 A5:4 F5:4  E5:4 G#5:4 B5:4 E6:4",
};

constexpr Voicing lead_voice{ch_lead, lead, 42, 0, 0, true, 16};
constexpr Voicing bell_voice{ch_bell, bell, 34, 0, 0, false, 13};

// Scale degrees above the chord's root, one bar: the tunnel's pumping riff.
constexpr std::array<int, 16> riff_degrees{0, 0, 7, 0, 6, 0, 4, 0, 2, 0, 3, 0, 4, 0, 6, 4};

void riff(S3mModule& module, int order, const Progression& changes, int volume)
{
    for (int row = 0; row < rows_per_order; ++row) {
        const Chord& chord = changes[std::size_t(row / 16)];
        const int root = voice(chord.root, 62); // D-4..C#5
        const int degrees = riff_degrees[std::size_t(row % 16)];
        const int pitch = diatonic_shift(root, degrees, chord.raised_seventh);
        const int at = order_start(order) + row;
        play(module, at, ch_lead, pitch, lead, degrees == 0 ? volume * 3 / 4 : volume);
        command(module, at, ch_lead, 'S', 0xC4); // cut after 4 ticks: staccato
        play(module, at + 3, ch_echo, pitch, lead, volume / 3);
        command(module, at + 3, ch_echo, 'S', 0xC4);
    }
}

// ---- the sections ----

// Order 0: the intro picture's three page turns (rows 21, 42, 60) each get a hit: stab, crash and
// kick, a new chord, and a reversed cymbal swelling into it.
void compose_intro(S3mModule& module)
{
    static_assert(intro_orders.end == 1, "the intro's hits are rows of order 0");
    constexpr std::array<int, 4> hit_rows{0, 21, 42, int(part_named("intro").end.row)};
    for (std::size_t i = 0; i < hit_rows.size(); ++i) {
        const int row = hit_rows[i];
        const Chord& chord = main_changes[i];
        stab_on(module, row, chord, 56);
        crash_at(module, row, 46);
        play(module, row, ch_kick, 60, kick, 64);
        pads(module, row, chord, 20);
        play(module, row, ch_bass, voice(chord.root, 33), sub_bass, 38);
        if (row > 0) {
            swell_into(module, row, 38);
        }
    }
    // The bell answers each hit with the chord's tones, falling.
    constexpr std::array<std::array<int, 3>, 4> answers{
        {{88, 84, 81}, {89, 84, 81}, {91, 88, 84}, {86, 83, 0}}};
    for (std::size_t i = 0; i < hit_rows.size(); ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            if (answers[i][j] != 0) {
                const int row = hit_rows[i] + 3 + 4 * int(j);
                play(module, row, ch_bell, answers[i][j], bell, 30);
                play(module, row + 3, ch_echo, answers[i][j], bell, 12);
            }
        }
    }
}

// Orders 1..3: the wobble, building up a layer at a time.
void compose_wobble(S3mModule& module, int order)
{
    static_assert(wobble_orders.end - wobble_orders.first == 3, "the wobble builds in three");
    const int level = order - wobble_orders.first + 1; // 1, 2, 3
    pad_bars(module, order, main_changes, 20);
    arpeggio(module, order, main_changes, "0123210123210123", arp_alone, 20 + 3 * level);
    if (level == 1) {
        bass_line(module, order, main_changes, "R...............", sub_bass, 36);
        beat(module, order, ch_hats, offbeat_hats, {{'h', closed_hat, 26}});
        return;
    }
    crash_at(module, order_start(order), 40);
    bass_line(module, order, main_changes, "R-o-R-o-R-o-R-o-", bass, 42);
    if (level == 2) {
        kit(module, order, four_on_the_floor, "................", running_hats, 36);
        return;
    }
    kit(module, order, four_on_the_floor, claps_on_two_and_four, running_hats, 40);
    melody(module, order, main_changes, bell_tune, bell_voice);
    // Into the water: the beat stops for a roll and a swelling cymbal.
    for (int row = 56; row < 64; ++row) {
        clear(module, order_start(order) + row, ch_kick);
    }
    snare_roll(module, order, 8);
    swell_into(module, order_start(order + 1), 40);
}

// Orders 4..5: the water, half time: kick and snare by turns on every row divisible by 8, each
// with a water drop that the picture's drops fall with.
void compose_water(S3mModule& module, int order)
{
    crash_at(module, order_start(order), 38);
    pad_bars(module, order, water_changes, 22);
    bass_line(module, order, water_changes, "R...............", sub_bass, 40);
    beat(module, order, ch_kick, "x...............", {{'x', kick, 60}});
    beat(module, order, ch_snare, "........s.......", {{'s', snare, 60}});
    beat(module, order, ch_hats, "..h.h.h...h.h.hh", {{'h', closed_hat, 20}});
    arpeggio(module, order, water_changes, "0.2.1.3.0.2.1.3.", arp_alone, 18);
    for (int row = 0; row < rows_per_order; row += 8) {
        const Chord& chord = water_changes[std::size_t(row / 16)];
        const int pitch = voice(chord.tones[std::size_t((row / 8 + order) % 3)], 81);
        play(module, order_start(order) + row, ch_perc, pitch, drop, 40);
    }
    if (order == water_orders.end - 1) {
        melody(module, order, water_changes, water_tune, bell_voice);
        swell_into(module, order_start(order + 1), 40);
    }
}

// Orders 6..9: the tunnel, four on the floor with an offbeat bass; the riff comes in when the
// tunnel closes in (order 7) and the last order builds to the flight.
void compose_tunnel(S3mModule& module, int order)
{
    constexpr std::array<Progression, 4> changes{main_changes, main_changes, turn_changes,
                                                 build_changes};
    static_assert(changes.size() == std::size_t(tunnel_orders.end - tunnel_orders.first));
    const Progression& progression = changes[std::size_t(order - tunnel_orders.first)];
    crash_at(module, order_start(order), 42);
    pad_bars(module, order, progression, 18);
    kit(module, order, four_on_the_floor, claps_on_two_and_four, open_offbeat_hats, 40);
    bass_line(module, order, progression, "..R-..R-..R-..R-", bass, 50);
    if (order < near_tunnel_orders.first) {
        arpeggio(module, order, progression, "0123012301230123", arp_alone, 22);
    } else {
        arpeggio(module, order, progression, "0.1.2.3.2.1.2.3.", arp_above, 16);
        riff(module, order, progression, 38);
    }
    if (order == tunnel_orders.end - 1) {
        for (int row = 56; row < 64; ++row) {
            clear(module, order_start(order) + row, ch_kick);
        }
        snare_roll(module, order, 8);
        swell_into(module, order_start(order + 1), 42);
    }
}

// Orders 10..16: the landscape flight, the peak: the main theme, its answer, a harmony a third
// away, the theme an octave up, and a climax on the dominant.
void compose_landscape(S3mModule& module, int order)
{
    struct Verse {
        const Progression* changes;
        std::string_view tune;
        int transpose;
        int harmony; // 0: none; -1 below, +1 above
    };
    constexpr std::array<Verse, 7> verses{{
        {&main_changes, theme_a, 0, 0},
        {&turn_changes, theme_b, 0, 0},
        {&main_changes, theme_a, 0, 1},
        {&turn_changes, theme_b, 0, -1},
        {&main_changes, theme_a, 12, -1},
        {&turn_changes, theme_b, 0, -1},
        {&climax_changes, climax, 0, -1},
    }};
    static_assert(verses.size() == std::size_t(landscape_orders.end - landscape_orders.first));
    const int verse_number = order - landscape_orders.first;
    const Verse& verse = verses[std::size_t(verse_number)];
    const Progression& changes = *verse.changes;
    crash_at(module, order_start(order), 46);
    stab_on(module, order_start(order), changes[0], 44);
    if (verse_number >= 4) {
        for (int bar = 1; bar < 4; ++bar) {
            stab_on(module, order_start(order) + 16 * bar, changes[std::size_t(bar)], 36);
        }
    }
    pad_bars(module, order, changes, 20);
    kit(module, order, four_on_the_floor, claps_on_two_and_four, open_offbeat_hats, 44);
    bass_line(module, order, changes, "-rRr-rRr-rRr-rRr", bass, 46);
    arpeggio(module, order, changes, "0123210123210123", arp_under_lead, 20);
    Voicing main = lead_voice;
    main.transpose = verse.transpose;
    melody(module, order, changes, verse.tune, main);
    if (verse.harmony != 0) {
        const Voicing harmony{ch_bell, lead, 28, verse.transpose, verse.harmony, true, 0};
        melody(module, order, changes, verse.tune, harmony);
    }
    if (verse_number == 3) {
        for (int row = 60; row < 64; ++row) {
            play(module, order_start(order) + row, ch_snare, 60, snare, 30 + 6 * (row - 60));
        }
    }
    if (order == landscape_orders.end - 1) {
        for (int row = 48; row < 64; ++row) {
            clear(module, order_start(order) + row, ch_kick);
        }
        snare_roll(module, order, 16);
        swell_into(module, order_start(order + 1), 44);
    }
}

// Orders 17..20: the fire credits: a credit every 16 rows, each struck with a crash and a stab.
void compose_credits(S3mModule& module, int order)
{
    for (int bar = 0; bar < 4; ++bar) {
        const int row = order_start(order) + 16 * bar;
        crash_at(module, row, 42);
        stab_on(module, row, credits_changes[std::size_t(bar)], 48);
    }
    pad_bars(module, order, credits_changes, 20);
    kit(module, order, four_on_the_floor, claps_on_two_and_four, open_offbeat_hats, 38);
    bass_line(module, order, credits_changes, "R-o-R-o-R-o-R-o-", bass, 44);
    static_assert(credits_tunes.size() ==
                  std::size_t(credits_orders.end - credits_orders.first - 1));
    const bool first = order == credits_orders.first;
    arpeggio(module, order, credits_changes, "0123012301230123", first ? arp_alone : arp_under_lead,
             20);
    if (first) {
        melody(module, order, credits_changes, credits_bells, bell_voice);
    } else {
        const std::size_t tune = std::size_t(order - credits_orders.first - 1);
        melody(module, order, credits_changes, credits_tunes[tune], lead_voice);
    }
    if (order == credits_orders.end - 1) {
        swell_into(module, order_start(order + 1), 36);
    }
}

// Orders 21..23: the outro, calm, looping back from the end of order 23 to order 21.
void compose_outro(S3mModule& module, int order)
{
    if (order == outro_order) {
        // The credits' last lead note and the echoes of order 20 stop here, so the loop back
        // from order 23 sounds the same as the way in.
        crash_at(module, order_start(order), 34);
        cut(module, order_start(order), ch_lead);
        for (int row = 0; row < 3; ++row) {
            clear(module, order_start(order) + row, ch_echo);
            clear(module, order_start(order) + row, ch_arp_echo);
        }
    }
    pad_bars(module, order, main_changes, 22);
    bass_line(module, order, main_changes, "R...............", sub_bass, 34);
    arpeggio(module, order, main_changes, "0.2.1.3.0.2.1.3.", arp_alone, 20);
    beat(module, order, ch_hats, offbeat_hats, {{'h', closed_hat, 20}});
    if (order == outro_order) {
        melody(module, order, main_changes, bell_tune, bell_voice);
    } else if (order == outro_order + 1) {
        melody(module, order, main_changes, bell_answer, bell_voice);
    } else {
        command(module, order_start(order) + 63, ch_control, 'B', outro_order);
    }
}

} // namespace

std::vector<std::uint8_t> compose_music()
{
    S3mModule module;
    module.title = "ppp";
    module.initial_speed = 6;
    module.initial_tempo = 112;
    module.global_volume = 64;
    module.master_volume = 64;
    module.channel_count = channel_count;
    module.channel_pans.assign(channel_pans.begin(), channel_pans.end());
    for (int order = 0; order < order_count; ++order) {
        module.orders.push_back(std::uint8_t(order));
    }
    module.patterns.resize(order_count);
    module.samples = {make_kick(),     make_snare(), make_clap(),          make_closed_hat(),
                      make_open_hat(), make_crash(), make_reverse_crash(), make_bass(),
                      make_sub_bass(), make_pad(),   make_lead(),          make_pluck(),
                      make_bell(),     make_stab(),  make_drop()};

    compose_intro(module);
    for (int order = wobble_orders.first; order < wobble_orders.end; ++order) {
        compose_wobble(module, order);
    }
    for (int order = water_orders.first; order < water_orders.end; ++order) {
        compose_water(module, order);
    }
    for (int order = tunnel_orders.first; order < tunnel_orders.end; ++order) {
        compose_tunnel(module, order);
    }
    for (int order = landscape_orders.first; order < landscape_orders.end; ++order) {
        compose_landscape(module, order);
    }
    for (int order = credits_orders.first; order < credits_orders.end; ++order) {
        compose_credits(module, order);
    }
    for (int order = outro_order; order < order_count; ++order) {
        compose_outro(module, order);
    }
    return write_s3m(module);
}
