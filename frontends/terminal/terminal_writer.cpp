// frontends/terminal/terminal_writer.cpp: the picture writer. An offer composes the picture and
// writes what the terminal takes at once; the thread wakes only for a picture the terminal could
// not take whole, and waits for it to take each part of the rest; between such pictures it
// sleeps in poll on its wake pipe alone.

#include "frontends/terminal/terminal_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One read: a wake is one byte a picture, and any left over only wakes the thread once more.
void drain_wake_pipe(int fd)
{
    std::array<char, 64> bytes{};
    [[maybe_unused]] const ssize_t ignored = read(fd, bytes.data(), bytes.size());
}

// Writes what the link takes of the picture in hand. True when it is all out; false when the
// link is full or gone (then broken tells).
bool write_pending(PictureWriter& writer)
{
    while (writer.sent < writer.pending.size() && !writer.halted.load()) {
        const ssize_t written = write(writer.fd, writer.pending.data() + writer.sent,
                                      writer.pending.size() - writer.sent);
        if (written > 0) {
            writer.sent += static_cast<std::size_t>(written);
            writer.bytes_sent.fetch_add(static_cast<std::uint64_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                writer.broken.store(true);
            }
            return false;
        }
    }
    return writer.sent == writer.pending.size();
}

void run_writer(PictureWriter& writer)
{
    for (;;) {
        const bool stopping = writer.stopping.load();
        bool waiting_to_write = false;
        if (writer.in_flight.load()) {
            if (write_pending(writer)) {
                // Whole: the slot is free for the next offer.
                writer.pictures_sent.fetch_add(1);
                writer.in_flight.store(false);
                continue;
            }
            if (writer.broken.load()) {
                return;
            }
            waiting_to_write = true;
        }
        if (writer.halted.load()) {
            return;
        }
        int timeout_ms = -1;
        if (stopping) {
            if (!waiting_to_write) {
                return;
            }
            const std::int64_t left = writer.stop_deadline_ms.load() - steady_ms();
            if (left <= 0) {
                writer.cut_short.store(true);
                return;
            }
            timeout_ms = static_cast<int>(std::min<std::int64_t>(left, 1000));
        }
        std::array<pollfd, 2> watched{
            {{writer.wake_pipe[0], POLLIN, 0}, {waiting_to_write ? writer.fd : -1, POLLOUT, 0}}};
        if (poll(watched.data(), watched.size(), timeout_ms) < 0 && errno != EINTR) {
            writer.broken.store(true);
            return;
        }
        if (watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            writer.broken.store(true);
            return;
        }
        if (watched[0].revents & POLLIN) {
            drain_wake_pipe(writer.wake_pipe[0]);
        }
    }
}

void wake(PictureWriter& writer)
{
    const char byte = 1;
    // A full pipe already wakes the thread.
    [[maybe_unused]] const ssize_t ignored = write(writer.wake_pipe[1], &byte, 1);
}

} // namespace

bool writer_start(PictureWriter& writer, int fd, PictureFill fill)
{
    if (pipe2(writer.wake_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    writer.fd = fd;
    writer.fill = std::move(fill);
    try {
        writer.thread = std::thread(run_writer, std::ref(writer));
    } catch (const std::system_error&) {
        close(writer.wake_pipe[0]);
        close(writer.wake_pipe[1]);
        writer.wake_pipe = {-1, -1};
        return false;
    }
    return true;
}

bool writer_offer(PictureWriter& writer, std::uint32_t refresh,
                  const std::function<void(VgaSnapshot&)>& take)
{
    if (writer.broken.load() || writer.stopping.load() || !writer.thread.joinable()) {
        return false;
    }
    if (writer.in_flight.load()) {
        writer.pictures_dropped.fetch_add(1);
        return false;
    }
    take(writer.snapshot);
    writer.refresh = refresh;
    // Composed and written here while the link takes it at once, as it mostly does; only a
    // picture it cannot take whole yet is handed to the thread, which wakes for no other.
    writer.pending.clear();
    writer.sent = 0;
    writer.fill(writer.snapshot, refresh, writer.pending);
    if (write_pending(writer)) {
        writer.pictures_sent.fetch_add(1);
        return true;
    }
    if (!writer.broken.load() && !writer.halted.load()) {
        writer.in_flight.store(true);
        wake(writer);
    }
    return true;
}

void writer_stop(PictureWriter& writer, std::int64_t drain_ms)
{
    if (!writer.thread.joinable()) {
        return;
    }
    writer.stop_deadline_ms.store(steady_ms() + drain_ms);
    writer.stopping.store(true);
    wake(writer);
    writer.thread.join();
    for (int& fd : writer.wake_pipe) {
        close(fd);
        fd = -1;
    }
}
