#pragma once
// main/frame_clock.h: the frame clock and the music position that pace and end every part.
// frame_ticks is the only word shared with another thread; everything else here is the main flow's.

#include <atomic>
#include <cstdint>

extern std::atomic<std::int32_t> frame_ticks; // raised only by on_refresh_tick (the tick's runner)
extern std::int32_t last_ticks;      // frame_ticks as the running part's last frame read it
extern std::int32_t pending_ticks;   // simulation steps still to run in this frame
extern std::uint32_t song_position;  // order position of the last poll, 0 before the first
extern std::uint32_t song_row;       // row of the last poll, 0 before the first
extern std::int32_t part_state;      // 1 while a part runs, 2 once Esc was seen in it
extern std::uint32_t music_playback; // the running playback, read by poll_play_status

// Whoever runs the refresh's tick (the refresh thread, or the main flow's wait for it; the sound
// timer's own thread when the refresh cannot be measured; the main flow's wait on the virtual
// clock), once per refresh, before the retrace. Only raises frame_ticks.
void on_refresh_tick();

// Takes one reading of frame_ticks: pending_ticks = the ticks since last_ticks (frame_ticks wraps;
// the difference still counts them), last_ticks = the reading.
void take_frame_ticks();

// Returns at the next tick after its one reading of frame_ticks, even if one has just passed.
void wait_next_tick();

// Copies the music's order position and row into song_position and song_row; a failing query ends
// the program through fatal_sound_error (main/sound_failure.h).
void poll_play_status();

// Waits while Esc is held, so an Esc still held from the previous part does not end the next one.
void wait_while_esc_held();
