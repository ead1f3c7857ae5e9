#pragma once
// tests/content/music_measures.h: measures of a rendered piece as a listener hears it, shared by
// the music test and the music report: K-weighted loudness and loudness range, band energy, true
// peak, a pitch track and the level swing of a held note. Written from the published definitions,
// not from the generator.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>

namespace music_measures {

constexpr int rate_hz = 44100;

// A render of the song at the demo's level: interleaved stereo, and the frame each order begins at.
struct Render {
    std::vector<float> stereo;
    std::vector<long> order_start_frames; // -1: the order was not reached
    long frames() const { return long(stereo.size() / 2); }
};

// Plays `bytes` from `first_order` until the song ends (or, with `last_order`, until an order past
// it begins); with `solo_channel` >= 0 every other channel is muted.
inline Render render(const std::vector<std::uint8_t>& bytes, int solo_channel = -1,
                     int first_order = 0, int last_order = 1 << 30)
{
    openmpt::module_ext module(bytes);
    module.ctl_set_integer("dither", 0);
    if (solo_channel >= 0) {
        auto* interactive = static_cast<openmpt::ext::interactive*>(
            module.get_interface(openmpt::ext::interactive_id));
        for (int channel = 0; channel < module.get_num_channels(); ++channel) {
            interactive->set_channel_mute_status(channel, channel != solo_channel);
        }
    }
    module.set_position_order_row(first_order, 0);
    Render result;
    result.order_start_frames.assign(std::size_t(module.get_num_orders()), -1);
    constexpr std::size_t chunk_frames = 64; // order starts within 1.5 ms
    std::array<float, 2 * chunk_frames> buffer{};
    for (;;) {
        const int order = module.get_current_order();
        if (order > last_order) {
            break;
        }
        const std::size_t count =
            module.read_interleaved_stereo(rate_hz, chunk_frames, buffer.data());
        if (count == 0) {
            break;
        }
        if (order >= 0 && order < int(result.order_start_frames.size()) &&
            result.order_start_frames[std::size_t(order)] < 0) {
            result.order_start_frames[std::size_t(order)] = result.frames();
        }
        result.stereo.insert(result.stereo.end(), buffer.begin(), buffer.begin() + 2 * count);
    }
    return result;
}

// ---- loudness (ITU-R BS.1770-4, EBU Tech 3342) ----

struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The K-weighting's two stages (a high shelf for the head, then a high-pass), derived from their
// analog prototypes for any rate so they match the 48 kHz table of the recommendation.
inline std::array<Biquad, 2> k_weighting(double rate)
{
    const double pi = 3.14159265358979323846;
    double f0 = 1681.974450955533;
    double q = 0.7071752369554196;
    double k = std::tan(pi * f0 / rate);
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    const Biquad shelf{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                       (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                       (1.0 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(pi * f0 / rate);
    a0 = 1.0 + k / q + k * k;
    const Biquad high_pass{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    return {shelf, high_pass};
}

// The K-weighted power (left plus right mean square) of each 100 ms step of the render.
inline std::vector<double> step_powers(const Render& render)
{
    constexpr long step_frames = rate_hz / 10;
    std::array<std::array<Biquad, 2>, 2> filters{k_weighting(rate_hz), k_weighting(rate_hz)};
    std::vector<double> powers;
    double sum = 0.0;
    for (long i = 0; i < render.frames(); ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
            const double x = render.stereo[std::size_t(2 * i) + c];
            const double y = filters[c][1].step(filters[c][0].step(x));
            sum += y * y;
        }
        if ((i + 1) % step_frames == 0) {
            powers.push_back(sum / step_frames);
            sum = 0.0;
        }
    }
    return powers;
}

inline double lufs(double power)
{
    return -0.691 + 10.0 * std::log10(power + 1e-30);
}

// Mean powers of windows of `steps` 100 ms steps, one a step, within [first, end) steps.
inline std::vector<double> window_powers(std::span<const double> powers, std::size_t steps,
                                         std::size_t first, std::size_t end)
{
    std::vector<double> windows;
    end = std::min(end, powers.size());
    for (std::size_t at = first; at + steps <= end; ++at) {
        double sum = 0.0;
        for (std::size_t i = at; i < at + steps; ++i) {
            sum += powers[i];
        }
        windows.push_back(sum / double(steps));
    }
    return windows;
}

// Gated integrated loudness of the 400 ms blocks (75 % overlap) within [first, end) steps.
inline double integrated_lufs(std::span<const double> powers, std::size_t first = 0,
                              std::size_t end = ~std::size_t{0})
{
    const std::vector<double> blocks = window_powers(powers, 4, first, end);
    auto gated_mean = [&](double gate_lufs) {
        double sum = 0.0;
        int count = 0;
        for (const double block : blocks) {
            if (lufs(block) > gate_lufs) {
                sum += block;
                ++count;
            }
        }
        return count > 0 ? sum / count : 0.0;
    };
    const double relative_gate = lufs(gated_mean(-70.0)) - 10.0;
    return lufs(gated_mean(std::max(-70.0, relative_gate)));
}

// Loudness range: the spread from the 10th to the 95th percentile of the gated 3 s loudness.
inline double loudness_range_lu(std::span<const double> powers)
{
    const std::vector<double> windows = window_powers(powers, 30, 0, powers.size());
    double sum = 0.0;
    int count = 0;
    for (const double window : windows) {
        if (lufs(window) > -70.0) {
            sum += window;
            ++count;
        }
    }
    const double gate = lufs(sum / std::max(count, 1)) - 20.0;
    std::vector<double> levels;
    for (const double window : windows) {
        if (lufs(window) > std::max(-70.0, gate)) {
            levels.push_back(lufs(window));
        }
    }
    if (levels.empty()) {
        return 0.0;
    }
    std::sort(levels.begin(), levels.end());
    auto percentile = [&](double p) {
        return levels[std::size_t(std::floor(p * double(levels.size() - 1) + 0.5))];
    };
    return percentile(0.95) - percentile(0.10);
}

// ---- spectrum ----

inline void fft(std::vector<std::complex<double>>& data)
{
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * 3.14159265358979323846 / double(length);
        const std::complex<double> unit(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += length) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                w *= unit;
            }
        }
    }
}

// Power per frequency bin (rate / 4096 wide), summed over both channels and Hann-windowed blocks
// that overlap by half.
inline std::vector<double> power_spectrum(const Render& render)
{
    constexpr std::size_t size = 4096;
    std::vector<double> window(size);
    for (std::size_t i = 0; i < size; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * double(i) / double(size));
    }
    std::vector<double> bins(size / 2 + 1, 0.0);
    std::vector<std::complex<double>> data(size);
    for (std::size_t start = 0; start + size <= std::size_t(render.frames()); start += size / 2) {
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < size; ++i) {
                data[i] = render.stereo[2 * (start + i) + c] * window[i];
            }
            fft(data);
            for (std::size_t k = 0; k < bins.size(); ++k) {
                bins[k] += std::norm(data[k]);
            }
        }
    }
    return bins;
}

// The energy at and above `low_hz`, in dB of the whole.
inline double energy_above_db(std::span<const double> bins, double low_hz)
{
    const double bin_hz = double(rate_hz) / double(2 * (bins.size() - 1));
    double above = 0.0;
    double total = 0.0;
    for (std::size_t k = 1; k < bins.size(); ++k) {
        total += bins[k];
        if (double(k) * bin_hz >= low_hz) {
            above += bins[k];
        }
    }
    return 10.0 * std::log10(above / total + 1e-30);
}

// ---- peaks ----

// The true peak: the highest magnitude after four times oversampling (a windowed-sinc
// interpolator, 12 taps a phase), in dB of full scale.
inline double true_peak_dbtp(const Render& render)
{
    constexpr int phases = 4;
    constexpr int taps = 12;
    const double pi = 3.14159265358979323846;
    std::array<std::array<double, taps>, phases> kernel{};
    for (int p = 0; p < phases; ++p) {
        for (int t = 0; t < taps; ++t) {
            const double x = double(t - taps / 2 + 1) - double(p) / phases; // in input samples
            const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double w = 0.5 + 0.5 * std::cos(pi * x / (taps / 2));
            kernel[std::size_t(p)][std::size_t(t)] = sinc * w;
        }
    }
    double peak = 0.0;
    const long frames = render.frames();
    for (std::size_t c = 0; c < 2; ++c) {
        for (long i = taps; i < frames; ++i) {
            for (const auto& phase : kernel) {
                double sum = 0.0;
                for (int t = 0; t < taps; ++t) {
                    sum += phase[std::size_t(t)] * render.stereo[std::size_t(2 * (i - t)) + c];
                }
                peak = std::max(peak, std::fabs(sum));
            }
        }
    }
    return 20.0 * std::log10(peak + 1e-30);
}

// ---- a solo voice ----

inline std::vector<double> mono(const Render& render, long first, long end)
{
    std::vector<double> out;
    for (long i = std::max(first, 0L); i < std::min(end, render.frames()); ++i) {
        out.push_back(0.5 * (double(render.stereo[std::size_t(2 * i)]) +
                             render.stereo[std::size_t(2 * i + 1)]));
    }
    return out;
}

// The pitch of `signal` around each of its steps of `hop` frames, in Hz (0 where none is found):
// the first dip of the normalised difference function below 0.2 (or its lowest point) between
// lags of the given frequencies, refined by a parabola.
inline std::vector<double> pitch_track(std::span<const double> signal, double low_hz,
                                       double high_hz, std::size_t window, std::size_t hop)
{
    const std::size_t min_lag = std::size_t(rate_hz / high_hz);
    const std::size_t max_lag = std::size_t(rate_hz / low_hz) + 1;
    std::vector<double> track;
    std::vector<double> d(max_lag + 2);
    for (std::size_t start = 0; start + window + max_lag + 2 <= signal.size(); start += hop) {
        double running = 0.0;
        d[0] = 1.0;
        for (std::size_t lag = 1; lag < d.size(); ++lag) {
            double sum = 0.0;
            for (std::size_t i = 0; i < window; ++i) {
                const double diff = signal[start + i] - signal[start + i + lag];
                sum += diff * diff;
            }
            running += sum;
            d[lag] = running > 0 ? sum * double(lag) / running : 1.0;
        }
        std::size_t best = min_lag;
        for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
            if (d[lag] < d[best]) {
                best = lag;
            }
            if (d[lag] < 0.2 && d[lag] <= d[lag + 1]) {
                best = lag;
                break;
            }
        }
        const double left = d[best - 1], middle = d[best], right = d[best + 1];
        const double bend = left - 2.0 * middle + right;
        const double lag = double(best) + (bend > 0 ? 0.5 * (left - right) / bend : 0.0);
        track.push_back(middle < 0.5 ? rate_hz / lag : 0.0);
    }
    return track;
}

// The largest minus the smallest level of windows of `window` frames, in dB.
inline double level_swing_db(std::span<const double> signal, std::size_t window)
{
    double lowest = 1e30;
    double highest = 0.0;
    for (std::size_t start = 0; start + window <= signal.size(); start += window / 2) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i) {
            sum += signal[i] * signal[i];
        }
        lowest = std::min(lowest, sum);
        highest = std::max(highest, sum);
    }
    return 10.0 * std::log10((highest + 1e-30) / (lowest + 1e-30));
}

} // namespace music_measures

namespace music_measures {

constexpr long row_frames = 6 * 984; // speed 6 at tempo 112: whole frames a tick at 44.1 kHz

// A note on one channel and the rows it holds before the channel's next note or cut.
struct HeldNote {
    int order;
    int row;
    int rows;
    int note; // 1..120, C-0 = 1
};

inline std::vector<HeldNote> held_notes(const std::vector<std::uint8_t>& bytes, int channel,
                                        int first_order, int last_order, int min_rows)
{
    const openmpt::module module(bytes);
    std::vector<HeldNote> notes;
    HeldNote current{-1, 0, 0, 0};
    auto close = [&] {
        if (current.order >= 0 && current.rows >= min_rows) {
            notes.push_back(current);
        }
        current.order = -1;
    };
    for (int order = first_order; order <= last_order; ++order) {
        const int pattern = module.get_order_pattern(order);
        for (int row = 0; row < module.get_pattern_num_rows(pattern); ++row) {
            const int note = module.get_pattern_row_channel_command(pattern, row, channel,
                                                                    openmpt::module::command_note);
            if (note != 0) {
                close();
                if (note >= 1 && note <= 120) {
                    current = {order, row, 0, note};
                }
            }
            ++current.rows;
        }
    }
    close();
    return notes;
}

// The frames of rows [from, to) of a held note in a render.
inline std::vector<double> note_frames(const Render& render, const HeldNote& note, int from, int to)
{
    const long start = render.order_start_frames[std::size_t(note.order)] + note.row * row_frames;
    return mono(render, start + from * row_frames, start + to * row_frames);
}

inline double note_hz(int note)
{
    return 440.0 * std::pow(2.0, double(note - 70) / 12.0); // libopenmpt names ST3's A-4 70
}

// The pitch swing, peak to peak in cents, over rows [from, to) of a held note.
inline double pitch_swing_cents(const Render& render, const HeldNote& note, int from, int to)
{
    const std::vector<double> frames = note_frames(render, note, from, to);
    const double hz = note_hz(note.note);
    const std::vector<double> track = pitch_track(frames, hz / 1.3, hz * 1.3, 1024, 256);
    double lowest = 1e9;
    double highest = -1e9;
    for (const double f : track) {
        if (f > 0) {
            const double cents = 1200.0 * std::log2(f / hz);
            lowest = std::min(lowest, cents);
            highest = std::max(highest, cents);
        }
    }
    return highest - lowest;
}

} // namespace music_measures
