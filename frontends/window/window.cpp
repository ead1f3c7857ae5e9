// frontends/window/window.cpp: the window frontend. Our own window thread opens the display, owns the
// window and makes every SDL video call, so it works whichever thread SDL would rather have; the
// refresh never touches SDL: it copies the adapter into a slot of a lock-free triple buffer, and
// the window thread scans out the newest slot when it comes round (every few milliseconds, or at
// once on an event).

#include "frontends/window/window.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <SDL.h>

#include "machine/console.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace {

// ---- keys ----

struct ScanKey {
    std::uint8_t code = 0; // 0: no key the machine has
    bool extended = false; // sent after the prefix 0xE0
};

struct NamedKey {
    SDL_Scancode scancode;
    ScanKey key;
};

// Keys by position, US layout. The main keyboard's = (+ shifted) and - act as the keypad's, as in
// the terminal, so a laptop without a keypad can change the flight speed.
constexpr std::array<NamedKey, 28> named_keys{{
    {SDL_SCANCODE_ESCAPE, {0x01}},       {SDL_SCANCODE_SPACE, {0x39}},
    {SDL_SCANCODE_RETURN, {0x1C}},       {SDL_SCANCODE_KP_ENTER, {0x1C, true}},
    {SDL_SCANCODE_TAB, {0x0F}},          {SDL_SCANCODE_BACKSPACE, {0x0E}},
    {SDL_SCANCODE_KP_PLUS, {0x4E}},      {SDL_SCANCODE_KP_MINUS, {0x4A}},
    {SDL_SCANCODE_EQUALS, {0x4E}},       {SDL_SCANCODE_MINUS, {0x4A}},
    {SDL_SCANCODE_UP, {0x48, true}},     {SDL_SCANCODE_DOWN, {0x50, true}},
    {SDL_SCANCODE_LEFT, {0x4B, true}},   {SDL_SCANCODE_RIGHT, {0x4D, true}},
    {SDL_SCANCODE_HOME, {0x47, true}},   {SDL_SCANCODE_END, {0x4F, true}},
    {SDL_SCANCODE_PAGEUP, {0x49, true}}, {SDL_SCANCODE_PAGEDOWN, {0x51, true}},
    {SDL_SCANCODE_INSERT, {0x52, true}}, {SDL_SCANCODE_DELETE, {0x53, true}},
    {SDL_SCANCODE_KP_PERIOD, {0x53}}, // the keypad's Delete
    {SDL_SCANCODE_LCTRL, {0x1D}},        {SDL_SCANCODE_RCTRL, {0x1D, true}},
    {SDL_SCANCODE_LALT, {0x38}},         {SDL_SCANCODE_RALT, {0x38, true}},
    {SDL_SCANCODE_LSHIFT, {0x2A}},       {SDL_SCANCODE_RSHIFT, {0x36}},
    {SDL_SCANCODE_CAPSLOCK, {0x3A}},
}};

ScanKey scan_key(SDL_Scancode scancode)
{
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        // The letter rows, each running from its first code.
        constexpr std::array<std::string_view, 3> rows{"qwertyuiop", "asdfghjkl", "zxcvbnm"};
        constexpr std::array<std::uint8_t, 3> row_starts{0x10, 0x1E, 0x2C};
        const char letter = static_cast<char>('a' + (scancode - SDL_SCANCODE_A));
        for (std::size_t row = 0; row < rows.size(); ++row) {
            const std::size_t at = rows[row].find(letter);
            if (at != std::string_view::npos) {
                return {static_cast<std::uint8_t>(row_starts[row] + at)};
            }
        }
    }
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
        return {static_cast<std::uint8_t>(0x02 + (scancode - SDL_SCANCODE_1))};
    }
    for (const auto& named : named_keys) {
        if (named.scancode == scancode) {
            return named.key;
        }
    }
    return {};
}

// ---- pictures from the refresh ----

struct Picture {
    VgaSnapshot snapshot;
    std::uint32_t refresh = 0;
};

// Three slots: the refresh fills its own, then swaps it with the one in `ready_slot` (marked
// fresh); the window thread swaps its own for a fresh one. Neither ever waits for the other, and
// neither reads a slot the other writes.
std::array<Picture, 3> pictures;
constexpr unsigned fresh_mark = 4;
std::atomic<unsigned> ready_slot{1};
unsigned writer_slot = 0; // the refresh thread's (or the virtual wait's) alone
unsigned reader_slot = 2; // the window thread's alone

constexpr int window_cell_dots = 8;                    // the 640x400 picture it was built for
constexpr int shown_width = 640;
constexpr int shown_height = 480; // the 400 lines stretched to the monitor's 4:3
// How long the window thread waits for an event before looking for a new picture: a fraction of
// a refresh period, so a picture shows within a few milliseconds of its retrace.
constexpr int picture_poll_ms = 3;

void present_window(std::uint32_t refresh)
{
    Picture& picture = pictures[writer_slot];
    vga_snapshot(picture.snapshot);
    picture.refresh = refresh;
    writer_slot = ready_slot.exchange(writer_slot | fresh_mark) & ~fresh_mark;
}

// ---- the window thread ----

std::thread window_thread;
std::atomic<bool> stop_requested{false};
bool started = false; // main thread only

bool has_value(const char* variable)
{
    return variable != nullptr && *variable != '\0';
}

// Everything SDL video of ours, released in reverse on the window thread.
struct Display {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool video_up = false;

    Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display()
    {
        if (texture != nullptr) {
            SDL_DestroyTexture(texture);
        }
        if (renderer != nullptr) {
            SDL_DestroyRenderer(renderer);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        if (video_up) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    // Empty, or what failed.
    std::string open()
    {
        // SIGINT and SIGTERM keep their default action (status 130 or 143); SDL would turn them
        // into a window close.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Nearest: every dot keeps its register's exact colour.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        // Unless asked for one by name, a driver that draws nowhere is no display: SDL falls
        // back to one when nothing else opens.
        const bool driver_asked = has_value(SDL_getenv("SDL_VIDEODRIVER"));
        if (!driver_asked && !has_value(SDL_getenv("DISPLAY")) &&
            !has_value(SDL_getenv("WAYLAND_DISPLAY"))) {
            return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return SDL_GetError();
        }
        video_up = true;
        const std::string_view driver = SDL_GetCurrentVideoDriver();
        if (!driver_asked && (driver == "offscreen" || driver == "dummy")) {
            return "no display could be opened";
        }
        window = SDL_CreateWindow("textdemo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  shown_width, shown_height, SDL_WINDOW_RESIZABLE);
        if (window == nullptr) {
            return SDL_GetError();
        }
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (renderer == nullptr) {
            return SDL_GetError();
        }
        // The logical size letterboxes the 4:3 picture in a window of any shape.
        if (SDL_RenderSetLogicalSize(renderer, shown_width, shown_height) != 0) {
            return SDL_GetError();
        }
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    scanout_width(window_cell_dots), scanout_height);
        if (texture == nullptr) {
            return SDL_GetError();
        }
        return {};
    }
};

void draw(Display& display, const Picture& picture)
{
    static std::array<std::uint8_t, scanout_max_width * scanout_height> dots{};
    scan_out(picture.snapshot, blink_visible_at(picture.refresh), window_cell_dots, dots);
    const int width = scanout_width(window_cell_dots);
    const auto colours = register_colours_argb(picture.snapshot);
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(display.texture, nullptr, &pixels, &pitch) != 0) {
        return;
    }
    for (int y = 0; y < scanout_height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                      static_cast<std::ptrdiff_t>(y) * pitch);
        const std::uint8_t* source = &dots[static_cast<std::size_t>(y * width)];
        for (int x = 0; x < width; ++x) {
            line[x] = colours[source[x]];
        }
    }
    SDL_UnlockTexture(display.texture);
}

void show(Display& display)
{
    SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
    SDL_RenderClear(display.renderer);
    SDL_RenderCopy(display.renderer, display.texture, nullptr, nullptr);
    SDL_RenderPresent(display.renderer);
}

struct KeyState {
    bool enter_taken = false;    // Alt+Enter toggled the screen: its release is ours too
    bool keyboard_ended = false; // a key ended the program: no more keys go to the machine
    bool close_requested = false;
};

void on_key(Display& display, const SDL_KeyboardEvent& key, KeyState& state)
{
    const bool pressed = key.type == SDL_KEYDOWN;
    if (key.keysym.scancode == SDL_SCANCODE_RETURN) {
        if (pressed && (key.keysym.mod & KMOD_ALT) != 0) {
            if (key.repeat == 0) {
                const bool full =
                    (SDL_GetWindowFlags(display.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
                SDL_SetWindowFullscreen(display.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            }
            state.enter_taken = true;
            return;
        }
        if (!pressed && state.enter_taken) {
            state.enter_taken = false;
            return;
        }
    }
    if (state.keyboard_ended) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    window_key_bytes(key.keysym.scancode, pressed, bytes);
    try {
        for (const std::uint8_t byte : bytes) {
            keyboard_deliver(byte);
        }
    } catch (const PlatformThreadStop&) {
        // The main flow takes the exit path; the window stays up, showing, until its stop.
        state.keyboard_ended = true;
    }
}

void on_event(Display& display, const SDL_Event& event, KeyState& state)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        on_key(display, event.key, state);
        break;
    case SDL_QUIT:
        // Closing the window ends the demo as SIGTERM would.
        if (!state.close_requested) {
            state.close_requested = true;
            machine_request_exit(143);
        }
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            show(display);
        }
        break;
    default:
        break;
    }
}

void run_window_thread(std::promise<std::string> opened)
{
    Display display;
    const std::string error = display.open();
    const bool ok = error.empty();
    opened.set_value(error);
    if (!ok) {
        return;
    }
    // Black until the first picture.
    show(display);
    KeyState state;
    while (!stop_requested.load()) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, picture_poll_ms) != 0) {
            do {
                on_event(display, event, state);
            } while (SDL_PollEvent(&event) != 0);
        }
        if ((ready_slot.load() & fresh_mark) != 0) {
            reader_slot = ready_slot.exchange(reader_slot) & ~fresh_mark;
            draw(display, pictures[reader_slot]);
            show(display);
        }
    }
}

int window_read_key()
{
    return console_take_key().character;
}

} // namespace

void window_key_bytes(SDL_Scancode scancode, bool pressed, std::vector<std::uint8_t>& out)
{
    const ScanKey key = scan_key(scancode);
    if (key.code == 0) {
        return;
    }
    if (key.extended) {
        out.push_back(0xE0);
    }
    out.push_back(pressed ? key.code : static_cast<std::uint8_t>(key.code | 0x80));
}

bool window_start(const FrontendSettings&, std::string& error)
{
    std::promise<std::string> opened;
    auto result = opened.get_future();
    window_thread = std::thread(run_window_thread, std::move(opened));
    const std::string failure = result.get();
    if (!failure.empty()) {
        window_thread.join();
        error = "--video window cannot open a window: " + failure;
        return false;
    }
    started = true;
    console_set_hooks({nullptr, window_read_key});
    machine_set_present(present_window);
    return true;
}

void window_stop()
{
    if (!started) {
        return;
    }
    machine_set_present(nullptr);
    console_set_hooks({});
    stop_requested.store(true);
    // The display's own error handler ends the process from the window thread when the server
    // goes away or destroys our window; that thread cannot wait for itself.
    if (window_thread.get_id() == std::this_thread::get_id()) {
        window_thread.detach();
        return;
    }
    window_thread.join();
}
