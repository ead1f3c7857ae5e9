// frontends/terminal/terminal_writer.cpp: the writer thread. It composes a picture only when it
// has been offered one, then waits for the terminal to take each part of it; between pictures it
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

void run_writer(PictureWriter& writer)
{
    std::string pending;
    std::size_t sent = 0;
    for (;;) {
        const bool stopping = writer.stopping.load();
        if (sent == pending.size() && writer.in_flight.load() && !stopping) {
            pending.clear();
            sent = 0;
            writer.fill(writer.snapshot, writer.refresh, pending);
        }
        bool waiting_to_write = false;
        while (sent < pending.size() && !writer.halted.load()) {
            const ssize_t written = write(writer.fd, pending.data() + sent, pending.size() - sent);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                writer.bytes_sent.fetch_add(static_cast<std::uint64_t>(written));
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waiting_to_write = true;
                break;
            } else {
                writer.broken.store(true);
                return;
            }
        }
        if (writer.halted.load()) {
            return;
        }
        if (!waiting_to_write && writer.in_flight.load() && (!stopping || !pending.empty())) {
            // Whole: the slot is free for the next offer.
            writer.pictures_sent.fetch_add(1);
            pending.clear();
            sent = 0;
            writer.in_flight.store(false);
            continue;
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
    writer.in_flight.store(true);
    wake(writer);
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
