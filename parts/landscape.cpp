// parts/landscape.cpp: the landscape flight, a camera on a cubic B-spline through the records of
// path.vxl, one step per refresh tick, with no extra step per frame (unlike the other parts).
// Once the path has ended the camera stays where it is and keeps 50 units above the ground.

#include "parts/landscape.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "display/data_files.h"
#include "display/text_screen.h"
#include "main/buffers.h"
#include "main/frame_clock.h"
#include "main/keyboard.h"
#include "parts/part_sequence.h"
#include "parts/parts.h"

std::array<PathRecord, path_capacity> path_records{};
std::int32_t path_count = 0;
std::int32_t path_segment = 0;
float path_t = 0.0f;
std::int32_t path_active = 0;
float flight_speed = 0.0f;
CameraPose camera{};

// Entries 0-3 red on black, 4-9 brown on red, 10-16 light red on brown, 17-23 light red on light
// grey (the ground, up to intensity 191), 24-27 blue on black, 28-31 light blue on blue (the sky).
constexpr ShadeRamp<32> landscape_ramp{{
    {32, 0x04},  {176, 0x04}, {177, 0x04}, {178, 0x04}, // 0
    {32, 0x46},  {176, 0x46}, {177, 0x46}, {177, 0x46}, // 4
    {178, 0x46}, {178, 0x46}, {32, 0x6C},  {32, 0x6C},  // 8
    {176, 0x6C}, {176, 0x6C}, {177, 0x6C}, {177, 0x6C}, // 12
    {178, 0x6C}, {178, 0x7C}, {177, 0x7C}, {177, 0x7C}, // 16
    {176, 0x7C}, {176, 0x7C}, {32, 0x7C},  {32, 0x7C},  // 20
    {32, 0x01},  {176, 0x01}, {177, 0x01}, {178, 0x01}, // 24
    {32, 0x19},  {176, 0x19}, {177, 0x19}, {178, 0x19}, // 28
}};

namespace {

constexpr SongPoint landscape_end = part_named("landscape").end;
constexpr float start_speed = 0.04f;
constexpr double speed_key_step = 0.01;
constexpr std::size_t record_size_bytes = 16;

// The three tables in one block, the flight's for as long as it runs. Indices wrap by masking, so
// the tables need no particular alignment.
struct TerrainBlock {
    HeightField heights;
    ShadeMap shades;
    FadeTable fades;
    HeightBounds bounds;
};

// Up to `size` bytes from the file, fewer only at its end or on an error.
std::size_t read_fully(int handle, std::uint8_t* bytes, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const std::int64_t got = read_data_file(handle, bytes + filled, size - filled);
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

std::uint32_t little_endian_word(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

void store_little_endian_word(std::uint32_t word, std::uint8_t* bytes)
{
    for (int shift = 0; shift < 32; shift += 8) {
        *bytes++ = static_cast<std::uint8_t>(word >> shift);
    }
}

// A float's bits as a word and back; std::bit_cast is missing from the browser build's library.
std::uint32_t float_bits(float value)
{
    std::uint32_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

float float_from_bits(std::uint32_t word)
{
    float value = 0.0f;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

std::array<std::uint8_t, record_size_bytes> record_bytes(const PathRecord& record)
{
    std::array<std::uint8_t, record_size_bytes> bytes{};
    const std::array<float, 4> values{record.x, record.y, record.height, record.angle};
    for (std::size_t field = 0; field < values.size(); ++field) {
        store_little_endian_word(float_bits(values[field]), &bytes[field * 4]);
    }
    return bytes;
}

PathRecord record_from_bytes(const std::array<std::uint8_t, record_size_bytes>& bytes)
{
    const auto field = [&bytes](std::size_t index) {
        return float_from_bits(little_endian_word(&bytes[index * 4]));
    };
    return {field(0), field(1), field(2), field(3)};
}

} // namespace

void read_path(const char* file_name)
{
    const int handle = open_data_file(file_name);
    if (handle < 0) {
        return;
    }
    // A file that ends early overwrites only the bytes it holds, in the count as in a record; the
    // rest keep their values.
    std::array<std::uint8_t, 4> count_bytes{};
    store_little_endian_word(static_cast<std::uint32_t>(path_count), count_bytes.data());
    read_fully(handle, count_bytes.data(), count_bytes.size());
    // A count beyond the table would read past it and fly the camera past it; a negative one
    // reads nothing, like 0.
    path_count = std::clamp(static_cast<std::int32_t>(little_endian_word(count_bytes.data())), 0,
                            path_capacity);
    const auto size_bytes = static_cast<std::size_t>(path_count) * record_size_bytes;
    auto bytes = allocate_bytes(size_bytes, "the camera path");
    const std::size_t got = read_fully(handle, bytes.get(), size_bytes);
    for (std::size_t start = 0; start < got; start += record_size_bytes) {
        PathRecord& record = path_records[start / record_size_bytes];
        auto merged = record_bytes(record);
        std::copy_n(&bytes[start], std::min(record_size_bytes, got - start), merged.begin());
        record = record_from_bytes(merged);
    }
    close_data_file(handle);
}

void reset_landscape()
{
    path_records = {};
    path_count = 0;
    path_segment = 0;
    path_t = 0.0f;
    path_active = 0;
    flight_speed = 0.0f;
    camera = {};
    height_field = nullptr; // the tables themselves went with the flight's block
    shade_map = nullptr;
    fade_table = nullptr;
    height_bounds = nullptr;
    peak_height = 0;
    landscape_palette = {};
    landscape_view = {};
    clip_row = {};
    edge_shade = {};
}

bool fly_step(bool minus_held, bool plus_held)
{
    const std::int32_t ground =
        ground_height(*height_field, truncate_to_int32(camera.x), truncate_to_int32(camera.y));
    camera.height = static_cast<float>(wrapping_sub(ground, camera_clearance_fx));

    if (minus_held) {
        flight_speed = static_cast<float>(flight_speed - speed_key_step);
    }
    if (plus_held) {
        flight_speed = static_cast<float>(flight_speed + speed_key_step);
    }

    if (path_active == 1) {
        camera = evaluate_spline(std::span<const PathRecord, 4>(
                                     &path_records[static_cast<std::size_t>(path_segment)], 4),
                                 path_t);
        path_t = path_t + flight_speed;
        if (path_t >= 1.0f) {
            if (path_count - path_segment <= 4) {
                path_active = 0;
                return false;
            }
            path_t = 0.0f;
            ++path_segment;
        }
    }
    return true;
}

void run_landscape()
{
    path_count = 0;
    path_active = 0;
    flight_speed = start_speed;

    auto block = allocate_buffer<TerrainBlock>("the terrain tables");
    height_field = &block->heights;
    shade_map = &block->shades;
    fade_table = &block->fades;
    prepare_terrain();
    build_fade_table();
    bound_heights(block->heights, block->bounds);
    height_bounds = &block->bounds;

    set_text_mode(3);
    load_8x8_font(1);

    camera = {};
    read_path("path.vxl");
    path_t = 0.0f;
    path_segment = 0;
    path_active = 1;

    last_ticks = frame_ticks.load();
    part_state = 1;
    wait_while_esc_held();

    while (part_state != 2 && !song_reached(landscape_end, song_position, song_row)) {
        take_frame_ticks();
        while (pending_ticks > 0) {
            if (key_held(key_esc) && part_state != 2) {
                part_state = 2;
            }
            poll_play_status();
            if (!fly_step(key_held(key_kp_minus), key_held(key_kp_plus))) {
                break;
            }
            --pending_ticks;
        }

        fill_sky();
        render_landscape(truncate_to_int32(camera.x), truncate_to_int32(camera.y),
                         truncate_to_int32(camera.height), camera.angle);
        wait_next_tick();
        show_through_ramp(landscape_view.data(), landscape_ramp.data(), 3);
    }

    height_field = nullptr;
    shade_map = nullptr;
    fade_table = nullptr;
    height_bounds = nullptr;
}
