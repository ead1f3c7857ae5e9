#pragma once
// frontends/terminal/terminal_writer.h: the terminal frontend's writer: one picture at a time on
// its way to the terminal, written by a thread of its own as fast as the terminal takes it, so
// neither the refresh nor the main flow waits for the link. A picture offered while the previous
// one is still on its way is dropped, never queued, so a slow link costs pictures, not time.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "machine/vga.h"

// Writer thread: appends to `out` the bytes of the picture of `snapshot`, shown at `refresh`.
using PictureFill =
    std::function<void(const VgaSnapshot& snapshot, std::uint32_t refresh, std::string& out)>;

struct PictureWriter {
    int fd = -1; // non-blocking
    PictureFill fill;
    std::thread thread;
    std::array<int, 2> wake_pipe{-1, -1}; // an offer or the stop wakes the thread
    // Set by the offer when it has filled the slot, cleared by the writer thread once the
    // picture's last byte is written: whoever the flag names alone touches the slot.
    std::atomic<bool> in_flight{false};
    VgaSnapshot snapshot;
    std::uint32_t refresh = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> stop_deadline_ms{0};
    // Set from outside (a signal handler restoring the terminal): write nothing more.
    std::atomic<bool> halted{false};
    std::atomic<bool> broken{false};    // the terminal is gone
    std::atomic<bool> cut_short{false}; // the stop came before the picture in flight was whole
    std::atomic<std::uint64_t> pictures_sent{0};
    std::atomic<std::uint64_t> pictures_dropped{0};
    std::atomic<std::uint64_t> bytes_sent{0};
};

// Starts the thread writing to `fd` (made non-blocking by the caller). False when no pipe or
// thread can be made.
bool writer_start(PictureWriter& writer, int fd, PictureFill fill);

// The refresh (one thread at a time), never blocking: when no picture is in flight, `take` fills
// the slot and the writer is woken; otherwise the picture is dropped and counted. False when it
// was not taken.
bool writer_offer(PictureWriter& writer, std::uint32_t refresh,
                  const std::function<void(VgaSnapshot&)>& take);

// Stops the thread once the picture in flight is written whole, or `drain_ms` has passed (then
// cut_short tells). No offer may come during or after it.
void writer_stop(PictureWriter& writer, std::int64_t drain_ms);
