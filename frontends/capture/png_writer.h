#pragma once
// frontends/capture/png_writer.h: one PNG picture at a time from 0xFFRRGGBB dots, through FFmpeg's
// PNG encoder: the contact sheet, and each picture of a folder.

#include <cstdint>
#include <memory>
#include <string>

// PNG pictures from rgb32 dots, one encoder for every picture of a run (opening it is most of a
// small picture's cost).
class PngWriter {
public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
    // Writes `path` whole; false with the reason in `error` (a picture cut short is removed).
    bool write(const std::string& path, const std::uint32_t* dots, int width, int height,
               std::string& error);
    std::uint64_t bytes_written() const; // by every picture so far

private:
    struct State;
    std::unique_ptr<State> state;
};
