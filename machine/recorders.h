#pragma once
// machine/recorders.h: the headless machine's recorders: a dump of every refresh's page and a trace
// of the play status, the contract through which tests and outside tools watch a run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Opens the files (an empty name: not recorded); false with `error` when one cannot be created.
bool recorders_open(const std::string& dump_pages_file, const std::string& trace_file_name,
                    std::string& error);
void recorders_close();
// True when a page dump is being written.
bool recorders_dumping_pages();

// At the retrace of refresh `refresh`: one 8776-byte record of the adapter's state.
void recorders_dump_page(std::uint32_t refresh);
// During refresh `refresh`, once the audio is rendered: the line "refresh order row".
void recorders_trace(std::uint32_t refresh, std::uint32_t order, std::uint32_t row);

// The play status of the last traced refresh (0, 0 before the first), traced to a file or not.
// Read by the refresh's own thread, as the capture's progress and labels do.
struct SongPosition {
    std::uint32_t order = 0;
    std::uint32_t row = 0;
};
SongPosition recorders_song_position();

struct VgaSnapshot;
inline constexpr std::size_t page_record_size = 8776;
// One record of the page dump: u32 refresh, u8 rows, u8 font block, u8 blink, u8 0, the colour
// registers, the page.
void page_record(std::uint32_t refresh, const VgaSnapshot& snapshot,
                 std::span<std::uint8_t, page_record_size> record);
