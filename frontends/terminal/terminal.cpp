// frontends/terminal/terminal.cpp: the terminal frontend. It draws through its own open of the
// terminal, non-blocking, what the terminal does not take at once left to a writer thread, so
// the refresh never waits for a slow link: a picture that finds the previous one still on its
// way is dropped. What the terminal can do
// (keyboard protocol, synchronized output, a palette we may set) is asked at the start and taken
// up when the answers come. Keys are read on an input thread; the viewer's keys become viewer
// actions there, and where the run is shows in the line below the page, or in the title where
// the terminal has no such line. While the demo's screen is up,
// standard output (and standard error, when it is the same terminal) goes to a capture file, which
// is written to the terminal once it is given back, so messages survive the alternate screen.
// Every end gives the terminal back: the exit handlers (a signal's end and Ctrl+C take the exit
// path too), and crashes and a second signal through an async-signal-safe restore.

#include "frontends/terminal/terminal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "frontends/terminal/terminal_keys.h"
#include "frontends/terminal/terminal_output.h"
#include "frontends/terminal/terminal_writer.h"
#include "machine/console.h"
#include "machine/escaped_text.h"
#include "machine/listener_audio.h"
#include "machine/machine_control.h"
#include "machine/picture.h"
#include "machine/screenshot.h"
#include "machine/termination.h"
#include "machine/vga.h"
#include "machine/viewer.h"
#include "main/machine_services.h"

namespace {

// ---- state ----

// Set by terminal_start before any thread or handler can see them, then only read.
int terminal_fd = -1;    // our own open of the terminal: drawing and keys
int saved_stdout = -1;   // the terminal as standard output was
int saved_stderr = -1;   // the same for standard error, -1 when it is not this terminal
int held_output_fd = -1; // an unlinked temporary file behind standard output meanwhile
termios saved_termios{};
bool termios_saved = false;
std::array<int, 2> wake_pipe{-1, -1}; // to the input thread: a byte stops it
TerminalColours colour_choice = TerminalColours::automatic;
ColourDepth fallback_depth = ColourDepth::palette_256; // without the palette: what terminfo says
TerminalFeatures features;                             // what terminfo says beyond colour

std::atomic<bool> restored{false};
std::atomic<bool> kitty_pushed{false}; // the keyboard protocol's flags were pushed
// Answers still to come: the device attributes, and the flags after a push.
std::atomic<int> replies_outstanding{1};

// What the answers told; written by the input thread, read by the writer and the restore.
std::atomic<ColourDepth> colour_depth{ColourDepth::palette_256};
std::atomic<bool> synchronized_output{false}; // wrap pictures in begin and end markers
std::atomic<bool> title_pushed{false};        // the input thread queued a listener's note
std::atomic<bool> palette_changed{false};     // the writer has sent (or is sending) an OSC 4
// The terminal's palette colours as it spelled them at the start, for the restore: an entry is
// written whole before its flag is set, and never again.
constexpr std::size_t longest_palette_colour = 48;
std::array<std::array<char, longest_palette_colour>, terminal_palette_size> palette_read_colours{};
std::array<std::atomic<bool>, terminal_palette_size> palette_read{};
int palette_replies = 0; // input thread only

// The refresh offers pictures under this lock; the exit takes it so no offer comes after.
std::mutex output_mutex;
bool output_stopped = false;
PictureWriter writer;
// The picture's making alone (an offer, one refresh at a time): what the terminal has, and the
// depth it has it in.
TerminalScreen screen;
TerminalPicture picture;
std::string picture_bytes;
ColourDepth shown_depth = ColourDepth::palette_256;
// The last page taken for a picture, offered again when only the viewer's line changed (a
// paused run offers no pictures of its own).
VgaSnapshot last_snapshot;
std::uint32_t last_refresh = 0;
bool snapshot_taken = false;
ViewerLine viewer_line;
// The viewer's line the last picture showed, for the input thread to tell when it is out of
// date; and a note that shows in its place for a while (a screenshot's file, a listener's change).
std::mutex viewer_mutex;
std::string viewer_line_shown;
std::string viewer_note;
std::int64_t viewer_note_until_ms = 0;
constexpr std::int64_t viewer_note_ms = 3000;
// How often the input thread looks whether the viewer's line is out of date.
constexpr std::int64_t viewer_line_check_ms = 250;
// Requests from the input thread, sent before the next picture.
std::mutex control_mutex;
std::string control_bytes;
bool control_pushes_flags = false; // they push the keyboard protocol's flags

std::thread input_thread;
std::FILE* key_log = nullptr; // --key-log: written by the input thread alone
std::int64_t start_ms = 0;
off_t shown_output_bytes = 0; // of the capture, already shown on the page by a key read

constexpr std::string_view enter_sequence = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
// Each query is answered or ignored, in order; the device attributes come last, so once they
// are answered every other answer that will come has come.
constexpr std::string_view keyboard_query = "\x1b[?u";
constexpr std::string_view synchronized_output_query = "\x1b[?2026$p";
constexpr std::string_view device_attributes_query = "\x1b[c";
constexpr std::string_view begin_picture = "\x1b[?2026h";
constexpr std::string_view end_picture = "\x1b[?2026l";
constexpr std::string_view leave_sequence = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr std::string_view pop_keyboard_flags = "\x1b[<u";
constexpr std::string_view push_title = "\x1b[22;2t"; // xterm's title stack
constexpr std::string_view pop_title = "\x1b[23;2t";
constexpr char cancel_sequence = 0x18; // ends an escape sequence cut short by a crash
constexpr std::int64_t reply_wait_ms = 300;
// At the end, the picture in flight may take this long to go out whole before it is cut.
constexpr std::int64_t drain_wait_ms = 500;

// ---- restoring (async-signal-safe) ----

void set_blocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    }
}

// Sends back the palette colours read at the start; an entry not read is reset instead, since a
// reset would undo the others too.
void restore_palette()
{
    for (std::size_t index = 0; index < terminal_palette_size; ++index) {
        std::array<char, 16 + longest_palette_colour> sequence{};
        std::size_t size = 0;
        const auto append = [&](const char* text, std::size_t length) {
            for (std::size_t at = 0; at < length && size < sequence.size(); ++at) {
                sequence[size++] = text[at];
            }
        };
        const bool read = palette_read[index].load();
        append(read ? "\x1b]4;" : "\x1b]104;", read ? 4 : 6);
        if (index >= 10) {
            append("1", 1);
        }
        const char digit = static_cast<char>('0' + index % 10);
        append(&digit, 1);
        if (read) {
            const auto& colour = palette_read_colours[index];
            append(";", 1);
            append(colour.data(), strnlen(colour.data(), colour.size()));
        }
        append("\x1b\\", 2);
        write_all(terminal_fd, sequence.data(), size);
    }
}

// Gives the terminal back and writes the captured output to it. Only calls that are safe in a
// signal handler; runs once, whoever calls first.
void restore_terminal(bool after_crash)
{
    if (restored.exchange(true)) {
        return;
    }
    writer.halted.store(true);
    if (terminal_fd >= 0) {
        set_blocking(terminal_fd, true);
        if (after_crash || writer.cut_short.load()) {
            write_all(terminal_fd, &cancel_sequence, 1);
        }
        if (synchronized_output.load()) {
            write_all(terminal_fd, end_picture.data(), end_picture.size());
        }
        if (kitty_pushed.load()) {
            write_all(terminal_fd, pop_keyboard_flags.data(), pop_keyboard_flags.size());
        }
        if (palette_changed.load()) {
            restore_palette();
        }
        if (title_pushed.load()) {
            write_all(terminal_fd, pop_title.data(), pop_title.size());
        }
        write_all(terminal_fd, leave_sequence.data(), leave_sequence.size());
        if (termios_saved) {
            tcsetattr(terminal_fd, TCSAFLUSH, &saved_termios);
        }
    }
    if (saved_stdout >= 0) {
        dup2(saved_stdout, STDOUT_FILENO);
    }
    if (saved_stderr >= 0) {
        dup2(saved_stderr, STDERR_FILENO);
    }
    if (held_output_fd >= 0) {
        std::array<char, 1024> buffer{};
        std::array<char, 3 * 1024> text{};
        off_t offset = 0;
        for (;;) {
            const ssize_t got = pread(held_output_fd, buffer.data(), buffer.size(), offset);
            if (got <= 0) {
                break;
            }
            // A short read is the end; a full one may have cut a character in two.
            const auto size = static_cast<std::size_t>(got);
            std::size_t taken = 0;
            const std::size_t written =
                terminal_text(buffer.data(), size, size < buffer.size(), text.data(), taken);
            write_all(STDOUT_FILENO, text.data(), written);
            if (taken == 0) {
                break;
            }
            offset += static_cast<off_t>(taken);
        }
    }
}

// A second signal, which does not wait for the exit path (machine/termination.cpp).
void restore_before_leaving()
{
    restore_terminal(true);
}

constexpr std::array<int, 5> crash_signal_numbers{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// What the crash signals did before us (the default, or a sanitizer's report), done after the
// restore.
std::array<struct sigaction, crash_signal_numbers.size()> previous_crash_actions{};

void on_crash_signal(int signal_number)
{
    restore_terminal(true);
    for (std::size_t index = 0; index < crash_signal_numbers.size(); ++index) {
        if (crash_signal_numbers[index] == signal_number) {
            sigaction(signal_number, &previous_crash_actions[index], nullptr);
        }
    }
    // Delivered once this handler returns (a fault also strikes again) to the previous action.
    std::raise(signal_number);
}

void install_signal_handlers()
{
    termination_set_emergency_restore(restore_before_leaving);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_crash_signal;
    action.sa_flags = 0;
    for (std::size_t index = 0; index < crash_signal_numbers.size(); ++index) {
        sigaction(crash_signal_numbers[index], &action, &previous_crash_actions[index]);
    }
}

void remove_signal_handlers()
{
    termination_set_emergency_restore(nullptr);
    for (std::size_t index = 0; index < crash_signal_numbers.size(); ++index) {
        sigaction(crash_signal_numbers[index], &previous_crash_actions[index], nullptr);
    }
}

// ---- pictures ----

void terminal_size(int& columns, int& lines)
{
    winsize size{};
    columns = 80;
    lines = 24;
    if (ioctl(terminal_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        lines = size.ws_row;
    }
}

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the viewer's line says now: a fresh note, else where the run is; nothing before the demo
// runs.
std::string viewer_text()
{
    const ViewerStatus status = viewer_status();
    if (!status.active) {
        return {};
    }
    {
        const std::lock_guard lock(viewer_mutex);
        if (!viewer_note.empty() && now_ms() < viewer_note_until_ms) {
            return viewer_note;
        }
    }
    return viewer_status_line(status);
}

// At an offer, while no picture is in flight: the pending requests, then the picture, wrapped
// in the synchronized-output markers where the terminal knows them.
void fill_picture(const VgaSnapshot& snapshot, std::uint32_t refresh, std::string& out)
{
    {
        const std::lock_guard lock(control_mutex);
        if (!control_bytes.empty()) {
            out += control_bytes;
            control_bytes.clear();
            // Pushed as far as the exit is concerned: it sends whatever is pending first.
            if (control_pushes_flags) {
                kitty_pushed.store(true);
            }
        }
    }
    const ColourDepth depth = colour_depth.load();
    if (depth != shown_depth) {
        forget_screen(screen);
        picture = TerminalPicture{};
        shown_depth = depth;
    }
    if (depth == ColourDepth::palette_16) {
        palette_changed.store(true); // before the first OSC 4 can reach the terminal
    }
    int columns = 0;
    int lines = 0;
    terminal_size(columns, lines); // every picture, so a resize shows at once
    const bool blink_visible = blink_visible_at(refresh);
    compose_picture(snapshot, blink_visible, columns, lines, depth, picture, fallback_depth);
    const std::string text = viewer_text();
    viewer_line.title_pushed = viewer_line.title_pushed || title_pushed.load();
    // The line goes out with the picture, inside its markers, so the terminal shows both at once.
    std::string line_bytes;
    show_viewer_line(picture, shown_rows(snapshot), depth, fallback_depth, text, viewer_line,
                     line_bytes);
    if (viewer_line.title_pushed) {
        title_pushed.store(true);
    }
    {
        const std::lock_guard lock(viewer_mutex);
        viewer_line_shown = text;
    }
    picture_bytes.clear();
    encode_picture(picture, screen, picture_bytes, features);
    if (picture_bytes.empty() && line_bytes.empty()) {
        return;
    }
    const bool markers = synchronized_output.load();
    if (markers) {
        out += begin_picture;
    }
    out += line_bytes;
    out += picture_bytes;
    if (markers) {
        out += end_picture;
    }
}

// The refresh thread (or the virtual clock's wait), at every retrace. Never blocks: the writer
// takes the picture or it is dropped, and the exit's lock makes it return at once.
void present_terminal(std::uint32_t refresh)
{
    const std::unique_lock lock(output_mutex, std::try_to_lock);
    if (!lock.owns_lock() || output_stopped) {
        return;
    }
    writer_offer(writer, refresh, [](VgaSnapshot& slot) {
        vga_snapshot(slot);
        last_snapshot = slot;
    });
    last_refresh = refresh;
    snapshot_taken = true;
}

// Input thread: the page last taken offered again, when the viewer's line it showed is out of
// date. Costs the line's cells: the picture is composed over itself.
void refresh_viewer_line()
{
    const std::string text = viewer_text();
    {
        const std::lock_guard lock(viewer_mutex);
        if (text == viewer_line_shown) {
            return;
        }
    }
    const std::unique_lock lock(output_mutex, std::try_to_lock);
    if (!lock.owns_lock() || output_stopped || !snapshot_taken) {
        return;
    }
    writer_offer(writer, last_refresh, [](VgaSnapshot& slot) { slot = last_snapshot; });
}

// ---- keys ----

void queue_control(std::string_view bytes, bool pushes_flags)
{
    const std::lock_guard lock(control_mutex);
    control_bytes += bytes;
    control_pushes_flags = control_pushes_flags || pushes_flags;
}

// Input thread: a listener's key changes the sound, and the terminal's title says to what (the
// demo's own output is held until the end, and the picture is the demo's). The title the
// terminal had is pushed on its title stack first, and popped at the restore.
void show_listener_note(std::uint8_t code)
{
    std::string note;
    if (!listener_key(code, false, true, note)) {
        return;
    }
    // While the demo runs the viewer's line has the title, or a line of its own: the note
    // shows there for a while.
    if (viewer_status().active) {
        const std::lock_guard lock(viewer_mutex);
        viewer_note = note;
        viewer_note_until_ms = now_ms() + viewer_note_ms;
        return;
    }
    std::string control = title_pushed.exchange(true) ? "" : std::string(push_title);
    control += "\x1b]2;textdemo: " + note + "\x07";
    queue_control(control, false);
}

// Input thread: a viewer's key. The screenshot's console line is the viewer's line here: the
// program's own output waits for the end, and the picture is the demo's.
void take_viewer_action(ViewerAction action)
{
    if (action != ViewerAction::screenshot) {
        viewer_request(action);
        return;
    }
    std::string path;
    std::string error;
    const std::string note =
        screenshot_take(path, error) ? "Screenshot " + path : "No screenshot: " + error;
    const std::lock_guard lock(viewer_mutex);
    viewer_note = note;
    viewer_note_until_ms = now_ms() + viewer_note_ms;
}

// Input thread: keeps the palette colours the terminal reported, for the restore. Only colours
// made of the characters colour names use go back to the terminal.
void take_palette_colours(const std::vector<PaletteColour>& colours)
{
    for (const auto& colour : colours) {
        if (colour.index < 0 || colour.index >= static_cast<int>(terminal_palette_size)) {
            continue;
        }
        const auto index = static_cast<std::size_t>(colour.index);
        if (palette_read[index].load() || colour.spelling.empty() ||
            colour.spelling.size() >= longest_palette_colour ||
            colour.spelling.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789:/#.") != std::string::npos) {
            continue;
        }
        std::copy(colour.spelling.begin(), colour.spelling.end(),
                  palette_read_colours[index].begin());
        palette_read[index].store(true);
        ++palette_replies;
    }
}

// Input thread: the terminal's bytes become scan codes, the viewer's keys its actions (while the
// demo runs), Ctrl+C the end SIGINT brings; the wake pipe stops it. Ends on MachineThreadStop when
// a key ends the program from the handler.
void run_input_thread()
{
    try {
        KeyParser parser;
        bool push_requested = false;
        bool terminal_open = true;
        std::array<char, 512> buffer{};
        for (;;) {
            const std::int64_t deadline = key_parser_deadline(parser);
            // The viewer's line is looked at a few times a second, whatever else waits.
            const int timeout =
                static_cast<int>(deadline < 0 ? viewer_line_check_ms
                                              : std::clamp<std::int64_t>(deadline - now_ms(), 0,
                                                                         viewer_line_check_ms));
            std::array<pollfd, 2> watched{
                {{wake_pipe[0], POLLIN, 0}, {terminal_open ? terminal_fd : -1, POLLIN, 0}}};
            if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
                return;
            }
            KeyParserOutput out;
            if (watched[0].revents & POLLIN) {
                return;
            }
            parser.viewer_keys = viewer_status().active;
            if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = read(terminal_fd, buffer.data(), buffer.size());
                if (got > 0) {
                    key_parser_feed(parser,
                                    std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                                    now_ms(), out);
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    terminal_open = false; // hung up: nothing more to read, end as SIGHUP would
                    machine_request_exit(128 + SIGHUP);
                }
            }
            key_parser_advance(parser, now_ms(), out);
            if (out.keyboard_flags >= 0) {
                if (!push_requested) {
                    // It knows the protocol: push our flags, and ask which it took.
                    push_requested = true;
                    replies_outstanding.fetch_add(1);
                    queue_control("\x1b[>" + std::to_string(kitty_keyboard_flags) + "u\x1b[?u",
                                  true);
                } else {
                    parser.releases_reported =
                        (out.keyboard_flags & 2) != 0 && (out.keyboard_flags & 8) != 0;
                    replies_outstanding.fetch_sub(1);
                }
            }
            if (out.interrupt) {
                termination_request(SIGINT);
            }
            take_palette_colours(out.palette_colours);
            if (out.synchronized_output >= 0) {
                // 1 set, 2 reset: it knows the mode; 0 and 4: it does not or cannot.
                synchronized_output.store(out.synchronized_output == 1 ||
                                          out.synchronized_output == 2);
            }
            if (out.device_attributes) {
                if (colour_choice == TerminalColours::automatic && palette_replies > 0) {
                    colour_depth.store(ColourDepth::palette_16);
                }
                replies_outstanding.fetch_sub(1);
            }
            for (const std::uint8_t code : out.listener_presses) {
                show_listener_note(code);
            }
            for (const ViewerAction action : out.viewer_actions) {
                take_viewer_action(action);
            }
            refresh_viewer_line();
            for (const std::uint8_t byte : out.scan_codes) {
                if (key_log != nullptr) {
                    std::fprintf(key_log, "%lld 0x%02X\n",
                                 static_cast<long long>(now_ms() - start_ms), byte);
                    std::fflush(key_log);
                }
                keyboard_deliver(byte);
            }
        }
    } catch (const MachineThreadStop&) {
    }
}

// ---- the console ----

// A console key read shows what the program printed since the last one on the page, as the text
// screen it was printed on would (the refresh warning waits for its key here), then waits.
int terminal_read_key()
{
    std::array<char, 4096> text{};
    const ssize_t got = pread(held_output_fd, text.data(), text.size(), shown_output_bytes);
    if (got > 0) {
        shown_output_bytes += got;
        const auto page = page_memory();
        int row = 0;
        int column = 0;
        for (ssize_t index = 0; index < got && row < 25; ++index) {
            const char character = text[static_cast<std::size_t>(index)];
            if (character == '\n') {
                ++row;
                column = 0;
            } else if (character == '\r') {
                column = 0;
            } else if (column < 80) {
                const auto at = static_cast<std::size_t>(2 * (row * 80 + column));
                page[at].store(static_cast<std::uint8_t>(character));
                page[at + 1].store(0x07);
                ++column;
            }
        }
    }
    return console_take_key().character;
}

// ---- setting up ----

// A terminal type name that can only name a file in a terminfo folder.
bool plain_terminal_name(std::string_view name)
{
    return !name.empty() && name.front() != '.' && name.size() < 128 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                  "._+-") == std::string_view::npos;
}

bool read_terminfo(const std::string& folder, const std::string& name, std::string& entry)
{
    const std::string path = folder + "/" + name.substr(0, 1) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::array<char, 4096> block{};
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0 && entry.size() < 65536) {
        entry.append(block.data(), got);
    }
    std::fclose(file);
    return true;
}

// TERM's compiled terminfo entry; empty when there is none.
std::string terminal_terminfo()
{
    const char* term = std::getenv("TERM");
    if (term == nullptr || !plain_terminal_name(term)) {
        return {};
    }
    std::vector<std::string> folders;
    if (const char* terminfo = std::getenv("TERMINFO"); terminfo != nullptr && *terminfo) {
        folders.emplace_back(terminfo);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home) {
        folders.push_back(std::string(home) + "/.terminfo");
    }
    if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr) {
        std::string_view rest = dirs;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (colon != 0) {
                folders.emplace_back(rest.substr(0, colon));
            }
            rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        }
    }
    for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        folders.emplace_back(system);
    }
    for (const auto& folder : folders) {
        std::string entry;
        if (read_terminfo(folder, term, entry)) {
            return entry;
        }
    }
    return {};
}

// COLORTERM first (what terminals with 24-bit colour set), then TERM's terminfo entry.
ColourDepth detect_colour_depth(std::string_view terminfo)
{
    const char* colour_term = std::getenv("COLORTERM");
    if (colour_term != nullptr &&
        (std::strcmp(colour_term, "truecolor") == 0 || std::strcmp(colour_term, "24bit") == 0)) {
        return ColourDepth::true_colour;
    }
    return terminfo_has_true_colour(terminfo) ? ColourDepth::true_colour : ColourDepth::palette_256;
}

int open_held_output_file(std::string& error)
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder != '/') {
        folder = "/tmp";
    }
    int fd = open(folder, O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = std::string(folder) + "/textdemo-output-XXXXXX";
        fd = mkostemp(pattern.data(), O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            unlink(pattern.c_str());
        }
    }
    if (fd < 0) {
        error = "cannot make a file in " + escaped_text(folder) +
                " to hold the output while the demo runs: " + std::strerror(errno);
    }
    return fd;
}

bool same_terminal(int first, int second)
{
    struct stat first_info {};
    struct stat second_info {};
    return isatty(second) && fstat(first, &first_info) == 0 && fstat(second, &second_info) == 0 &&
           first_info.st_rdev == second_info.st_rdev;
}

void close_descriptor(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void close_everything()
{
    if (key_log != nullptr) {
        std::fclose(key_log);
        key_log = nullptr;
    }
    close_descriptor(terminal_fd);
    close_descriptor(saved_stdout);
    close_descriptor(saved_stderr);
    close_descriptor(held_output_fd);
    close_descriptor(wake_pipe[0]);
    close_descriptor(wake_pipe[1]);
}

// For bench/frontends/terminal/terminal_cpu_share.sh: what the writer sent and dropped, written
// where TEXTDEMO_TERMINAL_STATS names once the writer has stopped.
void write_writer_counts()
{
    const char* path = std::getenv("TEXTDEMO_TERMINAL_STATS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* file = std::fopen(path, "w"); file != nullptr) {
        std::fprintf(file, "%llu %llu %llu\n",
                     static_cast<unsigned long long>(writer.pictures_sent.load()),
                     static_cast<unsigned long long>(writer.pictures_dropped.load()),
                     static_cast<unsigned long long>(writer.bytes_sent.load()));
        std::fclose(file);
    }
}

} // namespace

bool terminal_start(const FrontendSettings& settings, std::string& error)
{
    if (!isatty(STDOUT_FILENO)) {
        error = "--video terminal needs standard output to be a terminal";
        return false;
    }
    start_ms = now_ms();
    if (!settings.key_log_file.empty()) {
        key_log = std::fopen(settings.key_log_file.c_str(), "w");
        if (key_log == nullptr) {
            error = "cannot create " + escaped_text(settings.key_log_file) + ": " +
                    std::strerror(errno);
            return false;
        }
    }
    const char* name = ttyname(STDOUT_FILENO);
    if (name == nullptr) {
        error = std::string("cannot name the terminal: ") + std::strerror(errno);
        return false;
    }
    // A descriptor of our own, so being non-blocking does not leak to the shell's.
    terminal_fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_fd < 0 || tcgetattr(terminal_fd, &saved_termios) != 0) {
        error = std::string("cannot use the terminal ") + name + ": " + std::strerror(errno);
        close_everything();
        return false;
    }
    held_output_fd = open_held_output_file(error);
    saved_stdout = dup(STDOUT_FILENO);
    if (held_output_fd < 0 || saved_stdout < 0 || pipe2(wake_pipe.data(), O_CLOEXEC) != 0) {
        if (error.empty()) {
            error = std::string("cannot set up the terminal: ") + std::strerror(errno);
        }
        close_everything();
        return false;
    }
    if (same_terminal(STDOUT_FILENO, STDERR_FILENO)) {
        saved_stderr = dup(STDERR_FILENO);
    }
    const std::string terminfo = terminal_terminfo();
    fallback_depth = detect_colour_depth(terminfo);
    features.repeat = terminfo_has_repeat(terminfo);
    colour_choice = settings.terminal_colours;
    colour_depth.store(colour_choice == TerminalColours::palette       ? ColourDepth::palette_16
                       : colour_choice == TerminalColours::rgb         ? ColourDepth::true_colour
                       : colour_choice == TerminalColours::palette_256 ? ColourDepth::palette_256
                                                                       : fallback_depth);
    shown_depth = colour_depth.load();

    // Raw keys: no echo, no line editing, no signals from the keyboard (Ctrl+C comes as a key
    // report in either keyboard protocol, and ends the run as SIGINT does), no flow control. No
    // output processing either: the pictures hold no newline, and the driver's look at every byte
    // of them cost more than any other part of a write; what the program prints meanwhile is held
    // back, and goes out after the restore, under the saved settings.
    termios raw = saved_termios;
    raw.c_iflag &= static_cast<tcflag_t>(
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF));
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    raw.c_cflag = static_cast<tcflag_t>((raw.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
    termios_saved = true;
    install_signal_handlers();
    tcsetattr(terminal_fd, TCSANOW, &raw);
    write_all(terminal_fd, enter_sequence.data(), enter_sequence.size());
    std::string queries(keyboard_query);
    if (colour_choice == TerminalColours::automatic || colour_choice == TerminalColours::palette) {
        for (std::size_t index = 0; index < terminal_palette_size; ++index) {
            queries += "\x1b]4;" + std::to_string(index) + ";?\x1b\\";
        }
    }
    queries += synchronized_output_query;
    queries += device_attributes_query;
    write_all(terminal_fd, queries.data(), queries.size());
    set_blocking(terminal_fd, false);

    std::fflush(stdout);
    std::fflush(stderr);
    dup2(held_output_fd, STDOUT_FILENO);
    if (saved_stderr >= 0) {
        dup2(held_output_fd, STDERR_FILENO);
    }
    input_thread = std::thread(run_input_thread);
    if (!writer_start(writer, terminal_fd, fill_picture)) {
        restore_terminal(false);
        error = "cannot start the terminal's writer thread";
        // The input thread ends at its stop byte; the process ends on this error.
        const unsigned char stop = 0;
        [[maybe_unused]] const ssize_t ignored = write(wake_pipe[1], &stop, 1);
        input_thread.join();
        remove_signal_handlers();
        close_everything();
        return false;
    }
    console_set_hooks({nullptr, terminal_read_key});
    machine_set_present(present_terminal);
    // The present takes the output lock only if it is free and writes only what the terminal
    // takes at once, so the main flow's wait may run it as well as the refresh thread.
    machine_set_present_in_wait(true);
    return true;
}

void terminal_stop()
{
    if (terminal_fd < 0) {
        return;
    }
    // The answers to the start's queries may still be on their way: let them arrive here, not at
    // the shell after us.
    const std::int64_t give_up = now_ms() + reply_wait_ms;
    while (replies_outstanding.load() > 0 && !restored.load() && now_ms() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t ignored = write(wake_pipe[1], &stop, 1);
    if (input_thread.joinable()) {
        input_thread.join();
    }
    {
        const std::lock_guard lock(output_mutex);
        output_stopped = true;
    }
    // The picture in flight goes out whole if it can, so the restore does not land inside a
    // sequence; one cut short is ended by the restore.
    writer_stop(writer, drain_wait_ms);
    write_writer_counts();
    machine_set_present(nullptr);
    console_set_hooks({});
    std::fflush(stdout);
    std::fflush(stderr);
    restore_terminal(false);
    remove_signal_handlers();
    close_everything();
}
