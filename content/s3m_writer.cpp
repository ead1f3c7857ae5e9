// content/s3m_writer.cpp: lays out an S3M file the way Scream Tracker 3.20 saves one, so libopenmpt
// and xmp play it by that tracker's rules. What makes libopenmpt believe it: ultra-click 16,
// default pan 252 with a pan table, and the "GUS address" 1 in each used sample's header. Every
// block starts on a 16-byte paragraph.

#include "content/s3m_writer.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::size_t header_size_bytes = 0x60;
constexpr std::size_t sample_header_size_bytes = 80;
constexpr std::uint8_t ultra_click = 16;
constexpr std::uint8_t default_pan_uses_table = 252;
constexpr std::uint16_t made_with_st320 = 0x1320;
constexpr std::uint16_t unsigned_samples = 2;

void put_u8(std::vector<std::uint8_t>& out, std::size_t at, std::uint8_t value)
{
    out.at(at) = value;
}

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    out.at(at) = std::uint8_t(value & 0xFF);
    out.at(at + 1) = std::uint8_t((value >> 8) & 0xFF);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    put_u16(out, at, value & 0xFFFF);
    put_u16(out, at + 2, value >> 16);
}

// Copies at most `max_chars` characters; the rest of the field stays NUL.
void put_text(std::vector<std::uint8_t>& out, std::size_t at, const std::string& text,
              std::size_t max_chars)
{
    const std::size_t count = std::min(text.size(), max_chars);
    for (std::size_t i = 0; i < count; ++i) {
        out.at(at + i) = std::uint8_t(text[i]);
    }
}

// Grows the file to the next paragraph and returns that paragraph's number.
std::uint32_t align_to_paragraph(std::vector<std::uint8_t>& out)
{
    out.resize((out.size() + 15) / 16 * 16, 0);
    return std::uint32_t(out.size() / 16);
}

std::uint16_t paragraph_u16(std::uint32_t paragraph)
{
    if (paragraph > 0xFFFF) {
        throw std::length_error("S3M header or pattern beyond the first megabyte");
    }
    return std::uint16_t(paragraph);
}

// Channel i plays on the left (settings 0..7) when i is even, on the right (8..15) when odd.
std::uint8_t channel_setting(int channel)
{
    return std::uint8_t(channel % 2 == 0 ? channel / 2 : 8 + channel / 2);
}

std::vector<std::uint8_t> pack_pattern(const S3mPattern& pattern, int channel_count)
{
    std::vector<std::uint8_t> packed(2, 0); // the length, filled in at the end
    for (const std::vector<S3mEvent>& row : pattern.rows) {
        for (const S3mEvent& event : row) {
            if (event.channel >= channel_count) {
                throw std::invalid_argument("S3M event on a channel the module does not have");
            }
            std::uint8_t what = event.channel;
            const bool has_note = event.note != s3m_no_note || event.instrument != 0;
            const bool has_volume = event.volume != s3m_no_volume;
            const bool has_command = event.command != 0;
            if (!has_note && !has_volume && !has_command) {
                continue;
            }
            what = std::uint8_t(what | (has_note ? 0x20 : 0) | (has_volume ? 0x40 : 0) |
                                (has_command ? 0x80 : 0));
            packed.push_back(what);
            if (has_note) {
                packed.push_back(event.note);
                packed.push_back(event.instrument);
            }
            if (has_volume) {
                packed.push_back(event.volume);
            }
            if (has_command) {
                packed.push_back(event.command);
                packed.push_back(event.info);
            }
        }
        packed.push_back(0); // end of row
    }
    put_u16(packed, 0, std::uint32_t(packed.size()));
    return packed;
}

} // namespace

std::vector<std::uint8_t> write_s3m(const S3mModule& module)
{
    if (module.channel_count < 1 || module.channel_count > 16) {
        throw std::invalid_argument("S3M channel count outside 1..16");
    }
    std::vector<std::uint8_t> orders = module.orders;
    if (orders.size() % 2 != 0) {
        orders.push_back(255); // ST3 keeps the order count even
    }
    const std::size_t sample_count = module.samples.size();
    const std::size_t pattern_count = module.patterns.size();

    std::vector<std::uint8_t> out(header_size_bytes, 0);
    put_text(out, 0x00, module.title, 27);
    put_u8(out, 0x1C, 0x1A);
    put_u8(out, 0x1D, 16); // module
    put_u16(out, 0x20, std::uint32_t(orders.size()));
    put_u16(out, 0x22, std::uint32_t(sample_count));
    put_u16(out, 0x24, std::uint32_t(pattern_count));
    put_u16(out, 0x26, 0); // flags
    put_u16(out, 0x28, made_with_st320);
    put_u16(out, 0x2A, unsigned_samples);
    put_text(out, 0x2C, "SCRM", 4);
    put_u8(out, 0x30, module.global_volume);
    put_u8(out, 0x31, module.initial_speed);
    put_u8(out, 0x32, module.initial_tempo);
    put_u8(out, 0x33, std::uint8_t(0x80 | module.master_volume)); // bit 7: stereo
    put_u8(out, 0x34, ultra_click);
    put_u8(out, 0x35, default_pan_uses_table);
    for (int channel = 0; channel < 32; ++channel) {
        put_u8(out, std::size_t(0x40 + channel),
               channel < module.channel_count ? channel_setting(channel) : 255);
    }

    out.insert(out.end(), orders.begin(), orders.end());
    const std::size_t sample_paras_at = out.size();
    const std::size_t pattern_paras_at = sample_paras_at + 2 * sample_count;
    const std::size_t pan_table_at = pattern_paras_at + 2 * pattern_count;
    out.resize(pan_table_at + 32, 0);
    for (int channel = 0; channel < 32; ++channel) {
        std::uint8_t pan = (channel % 2 == 0) ? 3 : 12;
        if (std::size_t(channel) < module.channel_pans.size()) {
            pan = std::uint8_t(module.channel_pans[std::size_t(channel)] & 0x0F);
        }
        put_u8(out, pan_table_at + std::size_t(channel), std::uint8_t(0x20 | pan));
    }

    std::vector<std::size_t> sample_headers_at(sample_count);
    for (std::size_t i = 0; i < sample_count; ++i) {
        const std::uint32_t paragraph = align_to_paragraph(out);
        put_u16(out, sample_paras_at + 2 * i, paragraph_u16(paragraph));
        sample_headers_at[i] = out.size();
        out.resize(out.size() + sample_header_size_bytes, 0);
    }
    for (std::size_t i = 0; i < pattern_count; ++i) {
        const std::uint32_t paragraph = align_to_paragraph(out);
        put_u16(out, pattern_paras_at + 2 * i, paragraph_u16(paragraph));
        const std::vector<std::uint8_t> packed =
            pack_pattern(module.patterns[i], module.channel_count);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    for (std::size_t i = 0; i < sample_count; ++i) {
        const S3mSample& sample = module.samples[i];
        const std::uint32_t data_paragraph = align_to_paragraph(out);
        if (data_paragraph > 0xFFFFFF) {
            throw std::length_error("S3M sample data beyond 256 MiB");
        }
        const std::size_t at = sample_headers_at[i];
        const auto length = std::uint32_t(sample.data.size());
        put_u8(out, at + 0x00, 1); // PCM
        put_text(out, at + 0x01, sample.file_name, 12);
        put_u8(out, at + 0x0D, std::uint8_t(data_paragraph >> 16)); // memseg: high byte first
        put_u16(out, at + 0x0E, data_paragraph & 0xFFFF);
        put_u32(out, at + 0x10, length);
        put_u32(out, at + 0x14, sample.looped ? sample.loop_begin : 0);
        put_u32(out, at + 0x18, sample.looped ? sample.loop_end : 0);
        put_u8(out, at + 0x1C, std::min<std::uint8_t>(sample.volume, 64));
        put_u8(out, at + 0x1E, 0);                     // not packed
        put_u8(out, at + 0x1F, sample.looped ? 1 : 0); // flags: bit 0 loop
        put_u32(out, at + 0x20, sample.c2_speed);
        // ST3 with the Sound Blaster driver saves a "GUS address" of 1 for every used sample;
        // libopenmpt takes a file claiming 3.20 without one for another tracker's.
        put_u16(out, at + 0x28, length != 0 ? 1 : 0);
        put_text(out, at + 0x30, sample.name, 27);
        put_text(out, at + 0x4C, "SCRS", 4);
        out.insert(out.end(), sample.data.begin(), sample.data.end());
    }
    align_to_paragraph(out);
    return out;
}
