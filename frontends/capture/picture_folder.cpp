// frontends/capture/picture_folder.cpp: the folder's pictures queued in the main flow and drawn,
// encoded and written on the encoding threads, a PNG encoder each. The first picture that cannot
// be written stops them all, and keeps its name and reason for the message.

#include "frontends/capture/picture_folder.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "frontends/capture/encoding_shared.h"
#include "frontends/capture/png_writer.h"

// Spreads PNG writing over a pool of threads fed by a bounded queue. write() adds a numbered
// picture and waits while the queue is full; each thread takes the oldest, draws and encodes it
// outside the lock, then records bytes or a failure under it. One condition variable serves both
// directions. finish() lets the threads empty the queue, abandon() makes them leave it, and both
// join them. open() must come before the first write().
struct PictureFolder::State {
    std::string folder;
    int width = 0;
    int height = 0;
    Painter painter;
    std::vector<std::thread> threads;

    // Guards the members below it. Those above are set in open() before the threads start, and the
    // threads read them without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::int64_t, VideoPicture>> queue;
    bool closing = false;  // no more pictures come
    bool stopping = false; // a failure, or abandon: leave the queue
    std::string failed_path;
    std::string error;
    std::uint64_t bytes = 0;

    void picture_thread()
    {
        PngWriter png;
        std::vector<std::uint32_t> dots(static_cast<std::size_t>(width) *
                                        static_cast<std::size_t>(height));
        std::uint64_t written_before = 0;
        for (;;) {
            std::pair<std::int64_t, VideoPicture> next;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || closing || !queue.empty(); });
                // When closing, a thread leaves only once the queue is empty, so queued pictures
                // still get written; when stopping, it leaves them.
                if (stopping || queue.empty()) {
                    return;
                }
                next = std::move(queue.front());
                queue.pop_front();
                changed.notify_all(); // room in the queue
            }
            painter(next.second, dots.data());
            char name[32];
            // Number 7 becomes 000007.png. Nothing is put between folder and name, so the folder
            // must bring its own separator.
            std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(next.first));
            std::string reason;
            const bool ok = png.write(folder + name, dots.data(), width, height, reason);
            const std::lock_guard lock(mutex);
            // The encoder's count runs on from picture to picture, so only the growth is added:
            // counts of 100 and then 250 add 100 and 150.
            bytes += png.bytes_written() - written_before;
            written_before = png.bytes_written();
            if (!ok) {
                // Threads already busy may fail after the first one; its path and reason stay.
                if (error.empty()) {
                    failed_path = folder + name;
                    error = reason;
                }
                stopping = true;
                changed.notify_all();
                return;
            }
        }
    }

    // Call it without the mutex, which the threads need in order to end. Clearing the list makes a
    // second call harmless, as when the destructor follows finish().
    void join()
    {
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
};

PictureFolder::PictureFolder() : state(std::make_unique<State>()) {}

PictureFolder::~PictureFolder()
{
    abandon();
}

void PictureFolder::open(const std::string& folder, int width, int height, Painter painter)
{
    State& s = *state;
    s.folder = folder;
    s.width = width;
    s.height = height;
    s.painter = std::move(painter);
    // Started last, since the threads read the size and painter at once.
    for (unsigned index = 0; index < encoding_threads(); ++index) {
        s.threads.emplace_back([&s] { s.picture_thread(); });
    }
}

bool PictureFolder::write(const VideoPicture& picture, std::int64_t number)
{
    State& s = *state;
    std::unique_lock lock(s.mutex);
    // With 4 threads at most 8 pictures wait, which bounds the memory they hold.
    s.changed.wait(lock, [&] { return s.stopping || s.queue.size() < 2 * s.threads.size(); });
    if (s.stopping) {
        return false;
    }
    s.queue.emplace_back(number, picture);
    s.changed.notify_all();
    return true;
}

bool PictureFolder::finish()
{
    State& s = *state;
    {
        const std::lock_guard lock(s.mutex);
        s.closing = true;
        s.changed.notify_all();
    }
    s.join();
    const std::lock_guard lock(s.mutex);
    return s.error.empty();
}

// Queued pictures are dropped, but one already being drawn is still written before the join
// returns.
void PictureFolder::abandon()
{
    State& s = *state;
    {
        const std::lock_guard lock(s.mutex);
        s.stopping = true;
        s.changed.notify_all();
    }
    s.join();
}

std::string PictureFolder::failed_path() const
{
    const std::lock_guard lock(state->mutex);
    return state->failed_path;
}

std::string PictureFolder::error() const
{
    const std::lock_guard lock(state->mutex);
    return state->error;
}

// Complete only after finish() or abandon(); before that it is a running total.
std::uint64_t PictureFolder::bytes_written() const
{
    const std::lock_guard lock(state->mutex);
    return state->bytes;
}
