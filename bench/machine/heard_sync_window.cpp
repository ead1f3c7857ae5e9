// bench/machine/heard_sync_window.cpp: the window's pictures timed for the heard-sync benchmark.
// The window draws through its own surface on a server without a GPU: each dump page drawn here
// the same way (letterboxed, nearest-dot scaled, the registers on the 8-bit scale) is what the
// window shows for that refresh, dot for dot. A read of the window's picture that equals a page
// dates it: the page appeared when the sampled dots last changed.

#include "bench/machine/heard_sync_window.h"

#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/picture.h"
#include "machine/recorders.h"
#include "machine/vga.h"

namespace {

// Every third dot of every third line: a part's change moves far more than that, and the
// comparison stays cheap enough for a read each millisecond.
constexpr int sample_step = 3;
// Pages kept waiting for the window: more than it ever lags.
constexpr std::size_t pending_most = 64;

struct PendingPage {
    std::uint32_t refresh = 0;
    std::vector<std::uint32_t> samples;
};

::Display* display = nullptr;
::Window window = 0;
int width = 0;
int height = 0;
XImage* image = nullptr;
XShmSegmentInfo segment{};
std::vector<std::uint32_t> shown_samples;
double shown_since = 0.0; // when the sampled dots last changed
std::vector<std::uint32_t> last_page_samples;
std::deque<PendingPage> pending;
bool pending_changed = false;
std::map<std::uint32_t, double> shown_at;
std::chrono::steady_clock::time_point next_search;
std::uint64_t polls = 0;
std::size_t changed_pages = 0; // pages unlike the one before
double first_poll = 0.0;
double last_poll = 0.0;

// The biggest mapped top-level window: the program's is the only one on our server.
::Window find_window()
{
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) ==
        0) {
        return 0;
    }
    int best_area = 0;
    for (unsigned index = 0; index < count; ++index) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[index], &attributes) != 0 &&
            attributes.map_state == IsViewable &&
            attributes.width * attributes.height > best_area && attributes.width >= 640 &&
            attributes.height >= 400) {
            best_area = attributes.width * attributes.height;
            found = children[index];
            width = attributes.width;
            height = attributes.height;
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// A window that goes away or changes size while we read it is not worth ending the run for.
int ignore_error(::Display*, XErrorEvent*)
{
    return 0;
}

bool make_image()
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    image = XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth),
                            ZPixmap, nullptr, &segment, static_cast<unsigned>(width),
                            static_cast<unsigned>(height));
    if (image == nullptr || image->bits_per_pixel != 32) {
        return false;
    }
    segment.shmid =
        shmget(IPC_PRIVATE,
               static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
               IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        return false;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    const bool attached = XShmAttach(display, &segment) != 0;
    XSync(display, False);
    // Removed now, it goes with the last of us and the server to let go of it.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    return attached;
}

void drop_image()
{
    if (image != nullptr) {
        XShmDetach(display, &segment);
        XDestroyImage(image);
        shmdt(segment.shmaddr);
        image = nullptr;
    }
}

// The dots we compare, from a picture of `width` x `height` 32-bit dots, `pitch` bytes a line.
void sample(const std::uint8_t* dots, std::ptrdiff_t pitch, std::vector<std::uint32_t>& samples)
{
    samples.clear();
    for (int y = sample_step / 2; y < height; y += sample_step) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(dots + y * pitch);
        for (int x = sample_step / 2; x < width; x += sample_step) {
            samples.push_back(line[x] & 0xFFFFFF);
        }
    }
}

void match_pending()
{
    for (auto page = pending.begin(); page != pending.end(); ++page) {
        if (page->samples == shown_samples) {
            shown_at.emplace(page->refresh, shown_since);
            // The window never goes back: what it skipped is not shown later.
            pending.erase(pending.begin(), page + 1);
            return;
        }
    }
}

} // namespace

std::string window_watch_start_server(pid_t& server)
{
    std::array<int, 2> ready{};
    if (pipe(ready.data()) != 0) {
        return {};
    }
    server = fork();
    if (server == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    pollfd watched{ready[0], POLLIN, 0};
    while (server > 0 && poll(&watched, 1, 10000) > 0) {
        char character = 0;
        if (read(ready[0], &character, 1) != 1 || character == '\n') {
            break;
        }
        number += character;
    }
    close(ready[0]);
    return number.empty() ? std::string{} : ":" + number;
}

bool window_watch_poll(std::chrono::steady_clock::time_point start)
{
    if (display == nullptr) {
        display = XOpenDisplay(nullptr);
        XSetErrorHandler(ignore_error);
        if (display == nullptr || XShmQueryExtension(display) == 0) {
            return false;
        }
    }
    // The program may open a window, close it and open another: look again now and then.
    const auto asked = std::chrono::steady_clock::now();
    if (window == 0 || asked > next_search) {
        next_search = asked + std::chrono::milliseconds(250);
        const int kept_width = width, kept_height = height;
        const ::Window found = find_window();
        if (found != window || width != kept_width || height != kept_height) {
            drop_image();
            window = found;
            if (window == 0 || !make_image()) {
                drop_image();
                window = 0;
                return false;
            }
        }
    }
    if (window == 0 || image == nullptr) {
        return false;
    }
    if (XShmGetImage(display, window, image, 0, 0, AllPlanes) == 0) {
        window = 0;
        return false;
    }
    const auto answered = std::chrono::steady_clock::now();
    const double now_seconds =
        std::chrono::duration<double>((asked - start) + (answered - asked) / 2).count();
    if (polls++ == 0) {
        first_poll = now_seconds;
    }
    last_poll = now_seconds;
    static std::vector<std::uint32_t> samples;
    sample(reinterpret_cast<const std::uint8_t*>(image->data), image->bytes_per_line, samples);
    if (samples != shown_samples) {
        shown_samples.swap(samples);
        shown_since = now_seconds;
        pending_changed = true;
    }
    if (pending_changed) {
        match_pending();
        pending_changed = false;
    }
    return true;
}

void window_watch_page(std::span<const std::uint8_t> record)
{
    if (window == 0 || record.size() != page_record_size) {
        return;
    }
    const std::uint32_t refresh = std::uint32_t{record[0]} | std::uint32_t{record[1]} << 8 |
                                  std::uint32_t{record[2]} << 16 | std::uint32_t{record[3]} << 24;
    static VgaSnapshot snapshot;
    snapshot.rows = record[4];
    snapshot.font_block = record[5];
    snapshot.blink = record[6];
    std::memcpy(snapshot.registers.data(), record.data() + 8, snapshot.registers.size());
    std::memcpy(snapshot.page.data(), record.data() + 8 + 768, snapshot.page.size());
    const PictureArea area = letterbox(width, height);
    static ScanoutScale scale;
    if (scale.width != area.width || scale.height != area.height) {
        scale = scanout_scale(9, area.width, area.height);
    }
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        colours[index] = register_rgb(snapshot, index);
    }
    static std::vector<std::uint32_t> dots;
    dots.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(width) * 4;
    scan_out_cells(snapshot, blink_visible_at(refresh), colours, all_cells(snapshot), scale,
                   reinterpret_cast<std::uint8_t*>(dots.data()) + area.y * pitch + area.x * 4,
                   pitch);
    PendingPage page;
    page.refresh = refresh;
    sample(reinterpret_cast<const std::uint8_t*>(dots.data()), pitch, page.samples);
    // A page like the one before cannot be told from it on the screen.
    const bool differs = page.samples != last_page_samples;
    last_page_samples = page.samples;
    if (!differs) {
        return;
    }
    ++changed_pages;
    pending.push_back(std::move(page));
    if (pending.size() > pending_most) {
        pending.pop_front();
    }
    pending_changed = true;
}

const std::map<std::uint32_t, double>& window_watch_shown()
{
    return shown_at;
}

double window_watch_polls_per_second()
{
    return last_poll > first_poll ? static_cast<double>(polls) / (last_poll - first_poll) : 0.0;
}

std::size_t window_watch_changed_pages()
{
    return changed_pages;
}

void window_watch_stop()
{
    if (display == nullptr) {
        return;
    }
    drop_image();
    XCloseDisplay(display);
    display = nullptr;
    window = 0;
}
