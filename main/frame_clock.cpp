// main/frame_clock.cpp: the refresh count that paces the parts, and the music position that ends
// them. Every wait goes through the machine's one wait, so the virtual clock can advance in it.

#include "main/frame_clock.h"

#include "main/keyboard.h"
#include "main/machine_services.h"
#include "main/sound_failure.h"
#include "main/wrapping.h"
#include "sound/sound.h"

std::atomic<std::int32_t> frame_ticks{0};
std::int32_t last_ticks = 0;
std::int32_t pending_ticks = 0;
std::uint32_t song_position = 0;
std::uint32_t song_row = 0;
std::int32_t part_state = 0;
std::uint32_t music_playback = 0;

void on_refresh_tick()
{
    // fetch_add wraps on overflow, unlike a signed ++ (after 355 days at 70 Hz).
    frame_ticks.fetch_add(1);
}

void take_frame_ticks()
{
    const std::int32_t reading = frame_ticks.load();
    pending_ticks = wrapping_sub(reading, last_ticks);
    last_ticks = reading;
}

void wait_next_tick()
{
    const std::int32_t reading = frame_ticks.load();
    machine_wait_until(WaitReason::next_tick, [reading] { return frame_ticks.load() != reading; });
}

void poll_play_status()
{
    PlayStatus status{};
    if (sound_play_status(music_playback, &status) == 0) {
        fatal_sound_error();
    }
    song_position = status.position;
    song_row = status.row;
}

void wait_while_esc_held()
{
    machine_wait_until(WaitReason::key_release, [] { return !key_held(key_esc); });
}
