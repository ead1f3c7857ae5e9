// bench/content/music_report.cpp: prints the figures of the composed music that the README's
// content section reports: loudness, loudness range, each section's loudness, energy above 12 and
// 16 kHz, true peak, and for the lead, the harmony and the pads, the pitch swing and level swing of
// their held notes.
// Run: build/textdemo_music_report (takes a few seconds; one render of the song, one a voice).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "content/music.h"
#include "parts/part_sequence.h"
#include "tests/content/music_measures.h"

namespace {

using namespace music_measures;

struct Section {
    const char* name;
    int first_order;
    int last_order;
};

// The orders the parts from `first_part` to `last_part` fill, as the part sequence gives them.
consteval Section parts_section(const char* name, std::string_view first_part,
                                std::string_view last_part)
{
    return {name, int(part_orders(part_index(first_part)).first),
            int(part_orders(part_index(last_part)).end) - 1};
}

constexpr Section sections[] = {
    parts_section("intro", "intro", "intro"),
    parts_section("wobble", "wobble", "wobble"),
    parts_section("water", "water", "water"),
    parts_section("tunnel", "tunnel-2", "tunnel-0"),
    parts_section("landscape", "landscape", "landscape"),
    parts_section("fire", "fire", "fire"),
    {"outro (once)", int(part_start(part_sequence.size()).position), 23},
};

std::size_t step_of(const Render& render, int order)
{
    const long frame = order < int(render.order_start_frames.size()) &&
                               render.order_start_frames[std::size_t(order)] >= 0
                           ? render.order_start_frames[std::size_t(order)]
                           : render.frames();
    return std::size_t(frame / (rate_hz / 10));
}

// The worst pitch swing (with vibrato, rows 3 on) and level swing (rows 1 on) of a voice's
// held notes.
void report_voice(const std::vector<std::uint8_t>& bytes, const char* name, int channel,
                  int first_order, int last_order)
{
    const Render solo = render(bytes, channel, first_order, last_order);
    const std::vector<HeldNote> notes = held_notes(bytes, channel, first_order, last_order, 6);
    double worst_pitch = 0.0, least_pitch = 1e9, worst_level = 0.0;
    const HeldNote* worst_pitch_note = nullptr;
    const HeldNote* worst_level_note = nullptr;
    for (const HeldNote& note : notes) {
        const double pitch = pitch_swing_cents(solo, note, 3, note.rows - 1);
        const double level = level_swing_db(note_frames(solo, note, 2, note.rows), 882);
        if (pitch > worst_pitch) {
            worst_pitch = pitch;
            worst_pitch_note = &note;
        }
        least_pitch = std::min(least_pitch, pitch);
        if (level > worst_level) {
            worst_level = level;
            worst_level_note = &note;
        }
    }
    std::printf("%-10s %3zu held notes: pitch swing %.0f..%.0f cents peak to peak (worst order %d "
                "row %d), level swing at most %.1f dB (order %d row %d)\n",
                name, notes.size(), least_pitch, worst_pitch,
                worst_pitch_note ? worst_pitch_note->order : -1,
                worst_pitch_note ? worst_pitch_note->row : -1, worst_level,
                worst_level_note ? worst_level_note->order : -1,
                worst_level_note ? worst_level_note->row : -1);
}

} // namespace

int main()
{
    const std::vector<std::uint8_t> bytes = compose_music();
    const Render song = render(bytes);
    const std::vector<double> powers = step_powers(song);
    const std::vector<double> bins = power_spectrum(song);
    float peak = 0.0f;
    for (const float x : song.stereo) {
        peak = std::max(peak, std::fabs(x));
    }
    std::printf("length %.1f s, integrated %.1f LUFS, loudness range %.1f LU, sample peak %.2f, "
                "true peak %.1f dBTP\n",
                double(song.frames()) / rate_hz, integrated_lufs(powers), loudness_range_lu(powers),
                double(peak), true_peak_dbtp(song));
    std::printf("energy above 12 kHz %.1f dB, above 16 kHz %.1f dB of the whole\n",
                energy_above_db(bins, 12000.0), energy_above_db(bins, 16000.0));
    std::printf("\n| section | orders | loudness |\n|---|---|---|\n");
    for (const Section& section : sections) {
        std::printf("| %s | %d-%d | %.1f LUFS |\n", section.name, section.first_order,
                    section.last_order,
                    integrated_lufs(powers, step_of(song, section.first_order),
                                    step_of(song, section.last_order + 1)));
    }
    std::printf("\norder:");
    for (int order = 0; order < 24; ++order) {
        std::printf(" %d:%.1f", order,
                    integrated_lufs(powers, step_of(song, order), step_of(song, order + 1)));
    }
    std::printf("\n\n");
    report_voice(bytes, "lead", 5, 10, 20);
    report_voice(bytes, "harmony", 14, 12, 16);
    report_voice(bytes, "pad", 9, 1, 20);
    return 0;
}
