// frontends/window/window.cpp: the window frontend. Our own window thread opens the display, owns
// the window and makes every SDL video call, so it works whichever thread SDL would rather have;
// the refresh never touches SDL: it copies the adapter into a slot of a lock-free triple buffer and
// wakes the window thread, which draws the newest slot. Only the cells that changed since the
// picture before are drawn and sent to the display: writing the dots is most of the cost, and a
// picture changes about a fifth of its cells on average. Without a GPU the picture goes through the
// window's own surface, scaled here, which costs far less than a GL texture drawn by a software
// rasteriser. The CRT look (F8, --crt) is drawn the same way: only around the changed cells.
// The viewer's bar (window_bar.h) is drawn over the picture in the output alone; its cells are
// drawn with every picture while it shows, and once more when it goes.

#include "frontends/window/window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <SDL.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "frontends/window/window_bar.h"
#include "frontends/window/window_keys.h"
#include "frontends/window/window_x11.h"
#include "machine/console.h"
#include "machine/crt.h"
#include "machine/escaped_text.h"
#include "machine/listener_audio.h"
#include "machine/machine_control.h"
#include "machine/picture.h"
#include "machine/screenshot.h"
#include "machine/vga.h"
#include "machine/viewer.h"

namespace {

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
unsigned writer_slot = 0; // whoever shows the refresh (the machine's hand-over: one at a time)
unsigned reader_slot = 2; // the window thread's alone

// The window thread sleeps until an event or a new picture comes. On X11 it waits on the server's
// socket and on `wake_fd` together, and a picture wakes it through `wake_fd`: an event of SDL's
// would make the round trip through the X server, costing both sides more than the picture's
// drawing. Elsewhere it sleeps in SDL's event wait, and a picture wakes it with an event of ours.
// The refresh (or the main flow's wait) may wake it only while the way is open: `wake_open` says
// so, `wake_pushers` counts wakes under way, and the window thread closes the way only once none
// is.
std::atomic<int> wake_fd{-1};                // an eventfd on X11; -1: the event below
std::atomic<std::uint32_t> picture_event{0}; // SDL's number for our event
std::atomic<bool> wake_open{false};          // set after the two above
std::atomic<int> wake_pushers{0};
// A safety net only: how long the window thread sleeps without any event at all.
constexpr int idle_wait_ms = 100;

void wake_window_thread()
{
    wake_pushers.fetch_add(1);
    if (wake_open.load()) {
        const int fd = wake_fd.load();
        if (fd >= 0) {
            const std::uint64_t one = 1;
            // Fails only when the count is near its limit, which wakes the thread all the same.
            [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
        } else {
            SDL_Event event{};
            event.type = picture_event.load();
            SDL_PushEvent(&event);
        }
    }
    if (wake_pushers.fetch_sub(1) == 1) {
        wake_pushers.notify_all();
    }
}

// Window thread, before the queue goes: no wake is under way or can start.
void close_wake()
{
    wake_open.store(false);
    for (int pushers = wake_pushers.load(); pushers != 0; pushers = wake_pushers.load()) {
        wake_pushers.wait(pushers);
    }
    if (const int fd = wake_fd.exchange(-1); fd >= 0) {
        close(fd);
    }
}

void present_window(std::uint32_t refresh)
{
    Picture& picture = pictures[writer_slot];
    vga_snapshot(picture.snapshot);
    picture.refresh = refresh;
    const unsigned previous = ready_slot.exchange(writer_slot | fresh_mark);
    writer_slot = previous & ~fresh_mark;
    // A picture the window thread has not taken yet has woken it already.
    if ((previous & fresh_mark) == 0) {
        wake_window_thread();
    }
}

// ---- the picture's size and place ----

int cell_dots = 9; // set before the window thread starts, read-only after

int picture_width()
{
    return scanout_width(cell_dots);
}

// The 400 lines stretched to the monitor's 4:3: 720x540 for 9-dot cells, 640x480 for 8. The
// window starts there and gets no smaller, so scaling never drops a dot column.
int shown_width()
{
    return picture_width();
}

int shown_height()
{
    return picture_width() * 3 / 4;
}

// The CRT look wants two output lines a picture line for its gaps: a window that starts in it is
// made that large where the screen has room, and else starts as the sharp one does.
constexpr int crt_window_width = 1067;
constexpr int crt_window_height = 800;

// ---- the window thread ----

std::thread window_thread;
std::atomic<bool> stop_requested{false};
bool started = false; // main thread only

bool has_value(const char* variable)
{
    return variable != nullptr && *variable != '\0';
}

// A software rasteriser behind an accelerated-looking renderer: the texture path then costs a
// core's third for what the window's own surface does in a few per cent.
bool renderer_draws_in_software(SDL_Renderer* renderer)
{
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE) != 0) {
        return true;
    }
    if (std::string_view(info.name).rfind("opengl", 0) != 0) {
        return false;
    }
    using GetString = const unsigned char* (*)(unsigned name);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned gl_renderer = 0x1F01;
    const unsigned char* name = get_string != nullptr ? get_string(gl_renderer) : nullptr;
    if (name == nullptr) {
        return false;
    }
    const std::string_view rasteriser(reinterpret_cast<const char*>(name));
    for (const std::string_view software :
         {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
        if (rasteriser.find(software) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Everything SDL video of ours, released in reverse on the window thread. The picture reaches the
// screen through a streaming texture when a GPU scales it, otherwise through the window's own
// surface, scaled by us.
struct Display {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr; // null: the window surface
    SDL_Texture* texture = nullptr;
    SDL_Texture* crt_texture = nullptr; // the CRT look's, of the renderer's output size
    bool video_up = false;

    Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ~Display()
    {
        if (texture != nullptr) {
            SDL_DestroyTexture(texture);
        }
        if (crt_texture != nullptr) {
            SDL_DestroyTexture(crt_texture);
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
        int width = shown_width();
        int height = shown_height();
        SDL_Rect usable{};
        if (crt_look() && SDL_GetDisplayUsableBounds(0, &usable) == 0 &&
            usable.w >= crt_window_width && usable.h >= crt_window_height + 60) {
            width = crt_window_width;
            height = crt_window_height;
        }
        window = SDL_CreateWindow("textdemo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                  height, SDL_WINDOW_RESIZABLE);
        if (window == nullptr) {
            return SDL_GetError();
        }
        SDL_SetWindowMinimumSize(window, shown_width(), shown_height());
        renderer = SDL_CreateRenderer(window, -1, 0);
        if (renderer == nullptr || renderer_draws_in_software(renderer)) {
            if (renderer != nullptr) {
                SDL_DestroyRenderer(renderer);
                renderer = nullptr;
            }
            // SDL would put the surface on a texture of the same software rasteriser; the
            // display system's own shared memory (XShm on X11) is what is cheap here.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            const SDL_Surface* surface = SDL_GetWindowSurface(window);
            if (surface != nullptr && surface->format->BytesPerPixel == 4) {
                return {};
            }
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
            if (renderer == nullptr) {
                return SDL_GetError();
            }
        }
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    picture_width(), scanout_height);
        if (texture == nullptr) {
            return SDL_GetError();
        }
        return {};
    }
};

// The picture the window shows, kept to find what the next one changes and to draw it again when
// the window changes; black at the start.
struct Shown {
    VgaSnapshot snapshot;
    bool blink_visible = true;
};

// The bar's colours as 0xFFRRGGBB words (the texture's and the CRT look's dots).
std::array<std::uint32_t, 5> bar_argb()
{
    std::array<std::uint32_t, 5> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        colours[index] = 0xFF000000u | window_bar_rgb[index];
    }
    return colours;
}

// The rectangles of an output `scale` describes, placed at (x, y), that show `cells` of a picture
// of `rows` cell rows; a band of rows with the same columns is one rectangle.
void cell_rectangles(const CellSet& cells, int rows, const ScanoutScale& scale, int x, int y,
                     std::vector<SDL_Rect>& rectangles)
{
    rectangles.clear();
    const int cell_height = scanout_height / rows;
    for (int row = 0; row < rows; ++row) {
        const CellSpan span = cells.rows[static_cast<std::size_t>(row)];
        if (span.first >= span.end) {
            continue;
        }
        const int left = scale.column_starts[static_cast<std::size_t>(span.first)];
        const int right = scale.column_starts[static_cast<std::size_t>(span.end)];
        const int top = scale.line_starts[static_cast<std::size_t>(row * cell_height)];
        const int bottom = scale.line_starts[static_cast<std::size_t>((row + 1) * cell_height)];
        if (left >= right || top >= bottom) {
            continue;
        }
        const SDL_Rect band{x + left, y + top, right - left, bottom - top};
        if (!rectangles.empty()) {
            SDL_Rect& last = rectangles.back();
            if (last.x == band.x && last.w == band.w && last.y + last.h == band.y) {
                last.h += band.h;
                continue;
            }
        }
        rectangles.push_back(band);
    }
}

// The texture holds the picture one dot for one; this is its copy, to draw changed cells into.
struct TexturePicture {
    std::vector<std::uint32_t> dots;
    ScanoutScale scale;
    std::vector<SDL_Rect> rectangles; // kept to spare an allocation a picture
};

void update_texture(Display& display, TexturePicture& picture, const Shown& shown,
                    const CellSet& cells, const WindowBar& bar)
{
    const int width = picture_width();
    if (picture.dots.empty()) {
        picture.dots.resize(static_cast<std::size_t>(width * scanout_height));
        picture.scale = scanout_scale(cell_dots, width, scanout_height);
    }
    const int pitch = width * 4;
    scan_out_cells(shown.snapshot, shown.blink_visible, register_colours_argb(shown.snapshot),
                   cells, picture.scale, reinterpret_cast<std::uint8_t*>(picture.dots.data()),
                   pitch);
    draw_window_bar(bar, picture.scale, bar_argb(),
                    reinterpret_cast<std::uint8_t*>(picture.dots.data()), pitch);
    cell_rectangles(cells, shown_rows(shown.snapshot), picture.scale, 0, 0, picture.rectangles);
    for (const SDL_Rect& rectangle : picture.rectangles) {
        const auto first = static_cast<std::size_t>(rectangle.y * width + rectangle.x);
        SDL_UpdateTexture(display.texture, &rectangle, &picture.dots[first], pitch);
    }
}

void present_texture(Display& display)
{
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(display.renderer, &width, &height) != 0) {
        return;
    }
    const PictureArea rect = letterbox(width, height);
    const SDL_Rect target{rect.x, rect.y, rect.width, rect.height};
    SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
    SDL_RenderClear(display.renderer);
    SDL_RenderCopy(display.renderer, display.texture, nullptr, &target);
    SDL_RenderPresent(display.renderer);
}

// What the window's own surface holds. SDL makes a new surface when the window's size changes;
// until the whole picture is drawn into that one, nothing in it is ours.
struct SurfacePicture {
    const SDL_Surface* surface = nullptr;
    int width = 0;
    int height = 0;
    PictureArea rect;
    ScanoutScale scale;
    std::vector<SDL_Rect> rectangles; // kept to spare an allocation a picture
};

// Scales the picture's changed cells straight into the window's own surface, and sends the
// display only the rectangles that show them; the whole picture, bars and all, into a new surface
// or when `whole`.
void present_surface(Display& display, SurfacePicture& picture, const Shown& shown,
                     const CellSet& cells, bool whole, const WindowBar& viewer_bar)
{
    SDL_Surface* surface = SDL_GetWindowSurface(display.window);
    if (surface == nullptr || surface->format->BytesPerPixel != 4) {
        return;
    }
    whole = whole || surface != picture.surface || surface->w != picture.width ||
            surface->h != picture.height;
    if (whole) {
        const PictureArea rect = letterbox(surface->w, surface->h);
        picture.surface = surface;
        picture.width = surface->w;
        picture.height = surface->h;
        picture.rect = rect;
        picture.scale = scanout_scale(cell_dots, rect.width, rect.height);
        const std::array<SDL_Rect, 4> bars{{
            {0, 0, surface->w, rect.y},
            {0, rect.y + rect.height, surface->w, surface->h - rect.y - rect.height},
            {0, rect.y, rect.x, rect.height},
            {rect.x + rect.width, rect.y, surface->w - rect.x - rect.width, rect.height},
        }};
        const std::uint32_t black = SDL_MapRGB(surface->format, 0, 0, 0);
        for (const SDL_Rect& bar : bars) {
            if (bar.w > 0 && bar.h > 0) {
                SDL_FillRect(surface, &bar, black);
            }
        }
    }
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        const auto* rgb = &shown.snapshot.registers[3 * index];
        colours[index] =
            SDL_MapRGB(surface->format, register_component_8bit(rgb[0]),
                       register_component_8bit(rgb[1]), register_component_8bit(rgb[2]));
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
        picture.surface = nullptr; // not drawn: the next picture draws it whole
        return;
    }
    const PictureArea& rect = picture.rect;
    auto* first = static_cast<std::uint8_t*>(surface->pixels) +
                  static_cast<std::ptrdiff_t>(rect.y) * surface->pitch +
                  static_cast<std::ptrdiff_t>(rect.x) * 4;
    const CellSet drawn = whole ? all_cells(shown.snapshot) : cells;
    scan_out_cells(shown.snapshot, shown.blink_visible, colours, drawn, picture.scale, first,
                   surface->pitch);
    if (viewer_bar.shown) {
        std::array<std::uint32_t, 5> bar_colours{};
        for (std::size_t index = 0; index < bar_colours.size(); ++index) {
            const std::uint32_t rgb = window_bar_rgb[index];
            bar_colours[index] =
                SDL_MapRGB(surface->format, static_cast<std::uint8_t>(rgb >> 16),
                           static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb));
        }
        draw_window_bar(viewer_bar, picture.scale, bar_colours, first, surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) {
        SDL_UnlockSurface(surface);
    }
    if (whole) {
        SDL_UpdateWindowSurface(display.window);
        return;
    }
    cell_rectangles(drawn, shown_rows(shown.snapshot), picture.scale, rect.x, rect.y,
                    picture.rectangles);
    if (!picture.rectangles.empty()) {
        SDL_UpdateWindowSurfaceRects(display.window, picture.rectangles.data(),
                                     static_cast<int>(picture.rectangles.size()));
    }
}

// ---- the CRT look ----

// The CRT look at the window's size, bars included: drawn straight into the window's surface, or
// into `frame` for a texture of that size when a GPU shows it. Only the output dots that the
// changed cells and their glow reach are drawn and sent.
struct CrtPicture {
    const SDL_Surface* surface = nullptr; // the surface it was last drawn into whole
    bool valid = false;                   // false: the next picture is drawn whole
    CrtScreen screen;
    std::vector<std::uint32_t> frame; // the texture path's copy of the output
    std::vector<CrtRectangle> drawn;  // kept to spare an allocation a picture
    std::vector<SDL_Rect> rectangles;
    ScanoutScale bar_scale; // the picture's area scaled as the sharp picture would be, for the bar
};

// The look's area as the sharp picture would scale into it: the bar's lines and dots there.
void crt_bar_scale(CrtPicture& picture)
{
    const PictureArea& area = picture.screen.area;
    picture.bar_scale = scanout_scale(cell_dots, area.width, area.height);
}

// crt_draw writes 0xFFRRGGBB words.
bool holds_rgb_words(const SDL_Surface* surface)
{
    const SDL_PixelFormat* format = surface->format;
    return format->BytesPerPixel == 4 && format->Rmask == 0xFF0000u && format->Gmask == 0xFF00u &&
           format->Bmask == 0xFFu;
}

// The look's changed rectangles, and the bar's lines while it shows: the look leaves the cells
// under it alone where they look the same, so its rectangles need not hold the bar.
void crt_rectangles(CrtPicture& picture, const WindowBar& bar)
{
    picture.rectangles.clear();
    const PictureArea& area = picture.screen.area;
    for (const CrtRectangle& drawn : picture.drawn) {
        picture.rectangles.push_back(
            {area.x + drawn.x, area.y + drawn.y, drawn.width, drawn.height});
    }
    if (bar.shown) {
        // A line more above it than the scaling could round to.
        const int top = std::max(0, area.height * (400 - window_bar_lines) / 400 - 2);
        picture.rectangles.push_back({area.x, area.y + top, area.width, area.height - top});
    }
}

// False when the surface cannot take the look's dots (the sharp picture is shown instead).
bool present_surface_crt(Display& display, CrtPicture& picture, const Shown& shown,
                         const CellSet& cells, bool whole, const WindowBar& bar)
{
    SDL_Surface* surface = SDL_GetWindowSurface(display.window);
    if (surface == nullptr || !holds_rgb_words(surface)) {
        return false;
    }
    whole = whole || !picture.valid || surface != picture.surface ||
            surface->w != picture.screen.width || surface->h != picture.screen.height;
    if (whole) {
        picture.screen = crt_screen(cell_dots, surface->w, surface->h);
        crt_bar_scale(picture);
        picture.surface = surface;
        picture.valid = true;
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
        picture.valid = false;
        return true;
    }
    const PictureArea& area = picture.screen.area;
    auto* first = static_cast<std::uint8_t*>(surface->pixels) +
                  static_cast<std::ptrdiff_t>(area.y) * surface->pitch +
                  static_cast<std::ptrdiff_t>(area.x) * 4;
    crt_draw(picture.screen, shown.snapshot, shown.blink_visible,
             whole ? all_cells(shown.snapshot) : cells, first, surface->pitch, picture.drawn);
    draw_window_bar(bar, picture.bar_scale, bar_argb(), first, surface->pitch);
    if (SDL_MUSTLOCK(surface)) {
        SDL_UnlockSurface(surface);
    }
    if (whole) {
        SDL_UpdateWindowSurface(display.window);
        return true;
    }
    crt_rectangles(picture, bar);
    if (!picture.rectangles.empty()) {
        SDL_UpdateWindowSurfaceRects(display.window, picture.rectangles.data(),
                                     static_cast<int>(picture.rectangles.size()));
    }
    return true;
}

void present_texture_crt(Display& display, CrtPicture& picture, const Shown& shown,
                         const CellSet& cells, bool whole, const WindowBar& bar)
{
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(display.renderer, &width, &height) != 0 || width <= 0 ||
        height <= 0) {
        return;
    }
    whole =
        whole || !picture.valid || width != picture.screen.width || height != picture.screen.height;
    if (whole) {
        if (display.crt_texture != nullptr &&
            (width != picture.screen.width || height != picture.screen.height)) {
            SDL_DestroyTexture(display.crt_texture);
            display.crt_texture = nullptr;
        }
        if (display.crt_texture == nullptr) {
            display.crt_texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_ARGB8888,
                                                    SDL_TEXTUREACCESS_STREAMING, width, height);
            if (display.crt_texture == nullptr) {
                return;
            }
        }
        picture.screen = crt_screen(cell_dots, width, height);
        crt_bar_scale(picture);
        picture.frame.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                             0xFF000000u);
        picture.valid = true;
    }
    const PictureArea& area = picture.screen.area;
    const int pitch = width * 4;
    auto* first = reinterpret_cast<std::uint8_t*>(picture.frame.data()) +
                  static_cast<std::ptrdiff_t>(area.y) * pitch +
                  static_cast<std::ptrdiff_t>(area.x) * 4;
    crt_draw(picture.screen, shown.snapshot, shown.blink_visible,
             whole ? all_cells(shown.snapshot) : cells, first, pitch, picture.drawn);
    draw_window_bar(bar, picture.bar_scale, bar_argb(), first, pitch);
    if (whole) {
        SDL_UpdateTexture(display.crt_texture, nullptr, picture.frame.data(), pitch);
    } else {
        crt_rectangles(picture, bar);
        for (const SDL_Rect& rectangle : picture.rectangles) {
            const auto at =
                static_cast<std::size_t>(rectangle.y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(rectangle.x);
            SDL_UpdateTexture(display.crt_texture, &rectangle, &picture.frame[at], pitch);
        }
    }
    SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
    SDL_RenderClear(display.renderer);
    SDL_RenderCopy(display.renderer, display.crt_texture, nullptr, nullptr);
    SDL_RenderPresent(display.renderer);
}

// What the window shows and how it got there, the window thread's alone.
struct Screen {
    Display display;
    Shown shown;
    TexturePicture texture;
    SurfacePicture surface;
    CrtPicture crt;
    bool crt_shown = false; // the look of what the window shows now
    WindowBar bar;          // the viewer's bar as the next drawing shows it
    bool bar_drawn = false; // the output holds a bar: its cells are drawn again when it goes
    WindowBarTimer bar_timer;
};

// Draws the cells of a new picture that changed; `whole` draws everything again (at the start,
// or the window was exposed or resized). The cells under the bar are drawn too while it shows,
// or when it has just gone.
void show(Screen& screen, const CellSet& changed, bool whole)
{
    CellSet with_bar;
    const bool bar_cells = screen.bar.shown || screen.bar_drawn;
    if (bar_cells) {
        with_bar = changed;
        add_window_bar_cells(with_bar, shown_rows(screen.shown.snapshot));
    }
    const CellSet& cells = bar_cells ? with_bar : changed;
    // The CRT look draws again only the cells that look different from its last picture, which
    // the bar's cells do not: when the bar goes, the look is drawn whole.
    const bool bar_gone = screen.bar_drawn && !screen.bar.shown;
    screen.bar_drawn = screen.bar.shown;
    const WindowBar& bar = screen.bar;
    Display& display = screen.display;
    const bool crt = crt_look();
    if (crt != screen.crt_shown) {
        screen.crt_shown = crt;
        whole = true;
        screen.crt.valid = false;
    }
    if (crt) {
        whole = whole || bar_gone;
        if (display.renderer != nullptr) {
            present_texture_crt(display, screen.crt, screen.shown, cells, whole, bar);
            return;
        }
        if (present_surface_crt(display, screen.crt, screen.shown, cells, whole, bar)) {
            return;
        }
    }
    if (display.renderer == nullptr) {
        present_surface(display, screen.surface, screen.shown, cells, whole, bar);
        return;
    }
    // The texture keeps its picture through exposures and resizes: only the renderer redraws. It
    // was not kept while the CRT look showed.
    const CellSet& drawn = whole ? all_cells(screen.shown.snapshot) : cells;
    if (any_cells(drawn)) {
        update_texture(display, screen.texture, screen.shown, drawn, bar);
    }
    present_texture(display);
}

struct KeyState {
    bool enter_taken = false;    // Alt+Enter toggled the screen: its release is ours too
    bool keyboard_ended = false; // a key ended the program: no more keys go to the machine
    bool close_requested = false;
    // Full screen done by us, where no window manager would do it: the window's place before.
    bool own_full_screen = false;
    SDL_Rect windowed{};
    WindowViewerKeys viewer_keys;
    // A screenshot's line, shown in the bar's status line for a while.
    std::string note;
    std::chrono::steady_clock::time_point note_until{};
};

constexpr std::chrono::seconds note_time{3};

// A viewer key. The screenshot's console line goes out as the console's do, and shows in the bar.
void take_viewer_action(ViewerAction action, KeyState& state)
{
    if (action != ViewerAction::screenshot) {
        viewer_request(action);
        return;
    }
    std::string path;
    std::string error;
    if (screenshot_take(path, error)) {
        std::fprintf(stdout, "Screenshot %s\n", escaped_text(path).c_str());
        std::fflush(stdout);
        state.note = "Screenshot " + path;
    } else {
        std::fprintf(stderr, "textdemo: no screenshot: %s\n", escaped_text(error).c_str());
        state.note = "No screenshot: " + error;
    }
    state.note_until = std::chrono::steady_clock::now() + note_time;
}

// Alt+Enter. On an X server without a window manager nobody acts on SDL's request for full screen
// (the window would stay as it was while SDL drew for the whole screen), so there the window is
// moved and sized over the display itself, and back.
void toggle_full_screen(Display& display, KeyState& state)
{
    SDL_Window* window = display.window;
    if (state.own_full_screen) {
        SDL_SetWindowSize(window, state.windowed.w, state.windowed.h);
        SDL_SetWindowPosition(window, state.windowed.x, state.windowed.y);
        state.own_full_screen = false;
        return;
    }
    const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (full || !window_manager_missing(window)) {
        SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) != 0) {
        return;
    }
    SDL_GetWindowPosition(window, &state.windowed.x, &state.windowed.y);
    SDL_GetWindowSize(window, &state.windowed.w, &state.windowed.h);
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
    SDL_RaiseWindow(window);
    state.own_full_screen = true;
}

void on_key(Display& display, const SDL_KeyboardEvent& key, KeyState& state)
{
    const bool pressed = key.type == SDL_KEYDOWN;
    if (key.keysym.scancode == SDL_SCANCODE_RETURN) {
        if (pressed && (key.keysym.mod & KMOD_ALT) != 0) {
            if (key.repeat == 0) {
                toggle_full_screen(display, state);
            }
            state.enter_taken = true;
            return;
        }
        if (!pressed && state.enter_taken) {
            state.enter_taken = false;
            return;
        }
    }
    // F5, F6 and F7 are the listener's, never the demo's: the title says what they changed.
    if (key.keysym.scancode >= SDL_SCANCODE_F5 && key.keysym.scancode <= SDL_SCANCODE_F7) {
        std::string note;
        const auto code =
            static_cast<std::uint8_t>(listener_key_first + (key.keysym.scancode - SDL_SCANCODE_F5));
        if (listener_key(code, false, pressed, note) && !note.empty()) {
            SDL_SetWindowTitle(display.window, ("textdemo: " + note).c_str());
            std::fprintf(stderr, "textdemo: %s\n", note.c_str());
        }
        return;
    }
    // The viewer's keys while the demo runs; the setup screens read the arrows as keys.
    const bool modified = (key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0;
    const WindowKeyRoute route =
        window_key_route(state.viewer_keys, key.keysym.scancode, pressed, key.repeat != 0, modified,
                         viewer_status().active);
    if (route.action) {
        take_viewer_action(*route.action, state);
    }
    if (!route.to_machine) {
        return;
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
    } catch (const MachineThreadStop&) {
        // The main flow takes the exit path; the window stays up, showing, until its stop.
        state.keyboard_ended = true;
    }
}

void on_event(Screen& screen, const SDL_Event& event, KeyState& state)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // F8 is the window's own: it toggles the look and never reaches the demo.
        if (event.key.keysym.scancode == SDL_SCANCODE_F8) {
            if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
                crt_look_set(!crt_look());
                show(screen, {}, true);
            }
            break;
        }
        on_key(screen.display, event.key, state);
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
            show(screen, {}, true);
        }
        break;
    default:
        break;
    }
}

// Window thread: sleeps until the X server has something for SDL, a picture is waiting, or the
// stop comes. What Xlib or SDL has taken in already is looked at first: the socket would not
// show it again.
void wait_on_x11(const X11Connection& connection)
{
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE ||
        window_x11_events_held(connection) || (ready_slot.load() & fresh_mark) != 0 ||
        stop_requested.load()) {
        return;
    }
    std::array<pollfd, 2> watched{{{connection.socket, POLLIN, 0}, {wake_fd.load(), POLLIN, 0}}};
    if (poll(watched.data(), watched.size(), idle_wait_ms) > 0 && watched[1].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(watched[1].fd, &count, sizeof count);
    }
}

void run_window_thread(std::promise<std::string> opened)
{
    Screen screen;
    const std::string error = screen.display.open();
    const bool ok = error.empty();
    opened.set_value(error);
    if (!ok) {
        return;
    }
    const X11Connection x11 = window_x11_connection(screen.display.window);
    if (x11.display != nullptr) {
        wake_fd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    }
    const std::uint32_t event_type = SDL_RegisterEvents(1);
    if (event_type != static_cast<std::uint32_t>(-1)) {
        picture_event.store(event_type);
    }
    const bool woken = wake_fd.load() >= 0 || event_type != static_cast<std::uint32_t>(-1);
    wake_open.store(woken);
    // Black until the first picture.
    show(screen, all_cells(screen.shown.snapshot), true);
    KeyState state;
    // Without any wake (none could be made) the picture is looked for every 3 ms.
    while (!stop_requested.load()) {
        SDL_Event event;
        if (wake_fd.load() >= 0) {
            wait_on_x11(x11);
            while (SDL_PollEvent(&event) != 0) {
                on_event(screen, event, state);
            }
        } else if (SDL_WaitEventTimeout(&event, woken ? idle_wait_ms : 3) != 0) {
            do {
                on_event(screen, event, state);
            } while (SDL_PollEvent(&event) != 0);
        }
        // The bar as it should be now: it changes with the status, and goes at its time.
        const auto now = std::chrono::steady_clock::now();
        if (!state.note.empty() && now >= state.note_until) {
            state.note.clear();
        }
        WindowBar bar =
            window_bar_at(screen.bar_timer, viewer_status(), viewer_chapters(), state.note, now);
        bool bar_changed = bar != screen.bar;
        if (bar_changed) {
            screen.bar = std::move(bar);
        }
        if ((ready_slot.load() & fresh_mark) != 0) {
            reader_slot = ready_slot.exchange(reader_slot) & ~fresh_mark;
            const Picture& picture = pictures[reader_slot];
            const bool blink_visible = blink_visible_at(picture.refresh);
            // Only the cells that changed are drawn: a still picture (the intro's pages, the last
            // screen) costs nothing after its first.
            const CellSet cells = changed_cells(screen.shown.snapshot, screen.shown.blink_visible,
                                                picture.snapshot, blink_visible);
            if (any_cells(cells) || bar_changed) {
                screen.shown = {picture.snapshot, blink_visible};
                show(screen, cells, false);
                bar_changed = false;
            }
        }
        if (bar_changed) {
            show(screen, {}, false);
        }
        // The setup screens chose the other look.
        if (crt_look() != screen.crt_shown) {
            show(screen, {}, true);
        }
    }
    close_wake();
}

int window_read_key()
{
    return console_take_key().character;
}

} // namespace

bool window_start(const FrontendSettings& settings, std::string& error)
{
    cell_dots = settings.cell_dots;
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
    wake_window_thread();
    // The display's own error handler ends the process from the window thread when the server
    // goes away or destroys our window; that thread cannot wait for itself.
    if (window_thread.get_id() == std::this_thread::get_id()) {
        window_thread.detach();
        return;
    }
    window_thread.join();
}
