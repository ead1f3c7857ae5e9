// tests/frontends/terminal/terminal_writer_test.cpp: the terminal frontend's writer thread over a
// pipe far smaller than a picture: a picture goes out whole as fast as the reader takes it, with
// no further refresh; one offered meanwhile is dropped; the stop does not wait on a stuck link.

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "frontends/terminal/terminal_writer.h"

namespace {

constexpr std::size_t picture_bytes = 200000; // larger than any pipe's buffer

struct Pipe {
    std::array<int, 2> fds{-1, -1};
    Pipe()
    {
        EXPECT_EQ(pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK), 0);
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
    }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Reads until `size` bytes came or nothing came for 30 s.
    std::string read_bytes(std::size_t size) const
    {
        std::string got;
        std::array<char, 8192> buffer{};
        while (got.size() < size) {
            pollfd watched{fds[0], POLLIN, 0};
            if (poll(&watched, 1, 30000) <= 0) {
                break;
            }
            const ssize_t count =
                read(fds[0], buffer.data(), std::min(buffer.size(), size - got.size()));
            if (count > 0) {
                got.append(buffer.data(), static_cast<std::size_t>(count));
            }
        }
        return got;
    }
};

// Waits (30 s at most) for the writer to have written more than `bytes`.
void wait_under_way(const PictureWriter& writer, std::uint64_t bytes)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer.bytes_sent.load() <= bytes && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits (30 s at most) for the writer to be free for the next picture.
bool wait_idle(const PictureWriter& writer)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer.in_flight.load()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every picture is its page's first byte repeated, one more byte per refresh.
void fill(const VgaSnapshot& snapshot, std::uint32_t refresh, std::string& out)
{
    out.assign(picture_bytes + refresh, static_cast<char>(snapshot.page[0]));
}

std::function<void(VgaSnapshot&)> page_of(char mark)
{
    return [mark](VgaSnapshot& snapshot) { snapshot.page[0] = static_cast<std::uint8_t>(mark); };
}

} // namespace

TEST(TerminalWriter, APictureLargerThanTheLinkArrivesWholeAsTheLinkDrains)
{
    Pipe link;
    PictureWriter writer;
    ASSERT_TRUE(writer_start(writer, link.fds[1], fill));
    ASSERT_TRUE(writer_offer(writer, 1, page_of('a')));
    // The next refresh finds it on its way: dropped, never queued.
    EXPECT_FALSE(writer_offer(writer, 2, page_of('b')));
    EXPECT_EQ(writer.pictures_dropped.load(), 1u);

    // No refresh more: the reader alone drains it, and it all comes.
    EXPECT_EQ(link.read_bytes(picture_bytes + 1), std::string(picture_bytes + 1, 'a'));
    ASSERT_TRUE(wait_idle(writer));
    EXPECT_EQ(writer.pictures_sent.load(), 1u);
    EXPECT_EQ(writer.bytes_sent.load(), picture_bytes + 1);

    // Free again: the next offer is taken.
    ASSERT_TRUE(writer_offer(writer, 3, page_of('c')));
    EXPECT_EQ(link.read_bytes(picture_bytes + 3), std::string(picture_bytes + 3, 'c'));
    ASSERT_TRUE(wait_idle(writer));

    // Nobody reads: the stop gives up on the picture after its wait and says so.
    const std::uint64_t before = writer.bytes_sent.load();
    ASSERT_TRUE(writer_offer(writer, 4, page_of('d')));
    wait_under_way(writer, before);
    writer_stop(writer, 50);
    EXPECT_TRUE(writer.cut_short.load());
    EXPECT_FALSE(writer_offer(writer, 5, page_of('e')));
    EXPECT_EQ(writer.pictures_sent.load(), 2u);
}

// A picture the link takes at once is written by the offer itself: nothing is left in flight
// for the thread, and the next refresh's picture is taken.
TEST(TerminalWriter, APictureTheLinkTakesAtOnceIsSentByTheOffer)
{
    Pipe link;
    PictureWriter writer;
    const auto small = [](const VgaSnapshot& snapshot, std::uint32_t, std::string& out) {
        out.assign(100, static_cast<char>(snapshot.page[0]));
    };
    ASSERT_TRUE(writer_start(writer, link.fds[1], small));
    ASSERT_TRUE(writer_offer(writer, 1, page_of('a')));
    EXPECT_FALSE(writer.in_flight.load());
    EXPECT_EQ(writer.pictures_sent.load(), 1u);
    EXPECT_EQ(link.read_bytes(100), std::string(100, 'a'));
    ASSERT_TRUE(writer_offer(writer, 2, page_of('b')));
    EXPECT_EQ(link.read_bytes(100), std::string(100, 'b'));
    EXPECT_EQ(writer.pictures_dropped.load(), 0u);
    writer_stop(writer, 1000);
    EXPECT_FALSE(writer.cut_short.load());
}

TEST(TerminalWriter, TheStopLetsThePictureInFlightFinish)
{
    Pipe link;
    PictureWriter writer;
    ASSERT_TRUE(writer_start(writer, link.fds[1], fill));
    ASSERT_TRUE(writer_offer(writer, 1, page_of('a')));
    std::string got;
    std::thread reader([&] { got = link.read_bytes(picture_bytes + 1); });
    // Under way, so the stop finds it in flight rather than still to be composed.
    wait_under_way(writer, 0);
    writer_stop(writer, 30000);
    reader.join();
    EXPECT_FALSE(writer.cut_short.load());
    EXPECT_EQ(got.size(), picture_bytes + 1);
}
