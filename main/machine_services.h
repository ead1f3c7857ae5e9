#pragma once
// main/machine_services.h: the machine under the demo, as the demo core sees it: video services,
// colour ports, page memory, the keyboard vector and port, the one wait primitive, the console and
// the process exit. machine/ defines all of it; the core includes nothing else of the machine.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// ---- video services and ports ----

// The video services the demo calls, by the register values it loads: ax = 0x0003 sets text mode 3,
// ax = 0x1112 loads the 8x8 font into block bl, ax = 0x1003 with bl = 0 turns blinking into bright
// backgrounds. Other values do nothing.
void video_bios(std::uint16_t ax, std::uint8_t bl);

inline constexpr std::uint16_t dac_write_index_port = 0x3C8;
inline constexpr std::uint16_t dac_data_port = 0x3C9;
inline constexpr std::uint16_t keyboard_data_port = 0x60;
inline constexpr std::uint16_t interrupt_controller_port = 0x20;
inline constexpr std::uint8_t end_of_interrupt = 0x20;

void port_write(std::uint16_t port, std::uint8_t value);
std::uint8_t port_read(std::uint16_t port);

// ---- page memory ----

// The visible text page: 4000 cells of (character, attribute), row-major. The display reads it at
// every refresh, from another thread, so each byte is an atomic; stores show without a present
// call.
inline constexpr std::size_t page_size_bytes = 8000;
std::span<std::atomic<std::uint8_t>, page_size_bytes> page_memory();

// ---- keyboard ----

// The keyboard interrupt: the platform latches one scan-code byte in port 0x60 and calls the
// handler, once per byte, outside the main flow (or inside a wait on the virtual clock).
using InterruptHandler = void (*)();
InterruptHandler get_keyboard_vector();
void set_keyboard_vector(InterruptHandler handler);

// ---- the one wait ----

// What a wait is for; the virtual clock uses it to answer the final key wait when the key script
// has run dry.
enum class WaitReason { next_tick, key_release, music, any_key };

// Every wait of the main flow goes through here. Returns as soon as `done` holds. On the real clock
// it blocks between machine events (refresh ticks, keyboard bytes) and tests again after each,
// and may run the next refresh's tick itself when it comes; on the virtual clock each failed test
// lets exactly one refresh pass.
void machine_wait_until(WaitReason reason, const std::function<bool()>& done);

// ---- the viewer ----

// The sequence, as it enters the part at `index` of parts/part_sequence.h: the machine's viewer
// takes its chapters from where the parts start.
void machine_mark_part(std::size_t index);

// ---- console and process ----

// Writes bytes straight to the console: past standard output's buffer, no line-end translation.
void console_write(const char* bytes, std::size_t size);

// Reads one key from the console without echo; 27 is Esc.
int console_read_key();

// Ends the process through the standard exit path. From a machine thread (the keyboard's) it asks
// the main flow to end at its next wait and never returns.
[[noreturn]] void machine_exit(int status);
