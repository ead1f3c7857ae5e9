// frontends/web/web.cpp: the page's frontend. The page has one thread: the main flow runs until
// it waits, then hands the page its turn (Asyncify unwinds it) until a refresh or a key wakes it.
// Everything the page calls here runs while the main flow is suspended, never in the middle of it.

#include "frontends/web/web.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <emscripten.h>

#include "frontends/web/web_audio_output.h"
#include "frontends/web/web_keys.h"
#include "machine/crt.h"
#include "machine/listener_audio.h"
#include "machine/machine_control.h"
#include "machine/picture.h"
#include "machine/recorders.h"
#include "machine/vga.h"
#include "machine/viewer.h"

namespace {

// The virtual clock gives the page its turn this often, in milliseconds of its own time.
constexpr double virtual_turn_ms = 30.0;

VgaSnapshot newest; // the adapter at the newest retrace
std::uint32_t newest_refresh = 0;
bool newest_drawn = true;
bool drawn_blink_visible = true;
VgaSnapshot shown; // what the canvas shows now
std::uint32_t shown_refresh = 0;
bool canvas_drawn = false; // false until the first picture, which is drawn whole
// The lines of the newest picture that differ from the one before: [first, end).
int changed_first_line = 0;
int changed_end_line = 0;
// The canvas's dots, kept between pictures: each picture redraws only the cells that changed.
std::array<std::uint8_t, scanout_max_width * scanout_height * 4> rgba{};
int cell_dots = 9;
ScanoutScale one_to_one_scale;
std::array<std::uint8_t, page_record_size> shown_record{};
double last_turn_ms = 0.0;

// Suspends the main flow until page_wake; the page resumes it once its own call has returned.
EM_JS(void, page_wait, (),
      { return Asyncify.handleSleep(function(wake_up) { Module.web_resume = wake_up; }); });
EM_JS(void, page_wake, (), {
    const resume = Module.web_resume;
    if (resume) {
        Module.web_resume = null;
        Promise.resolve().then(resume);
    }
});
// Lets the page draw and take events, then carries on.
EM_JS(void, page_turn, (),
      { return Asyncify.handleSleep(function(wake_up) { setTimeout(wake_up, 0); }); });

// At each retrace (the page's callbacks, or the virtual wait): a copy is enough, the canvas
// scans out only the pictures it has time to show.
void present_web(std::uint32_t refresh)
{
    vga_snapshot(newest);
    newest_refresh = refresh;
    newest_drawn = false;
}

void give_page_its_turn()
{
    const double now_ms = emscripten_get_now();
    if (now_ms - last_turn_ms >= virtual_turn_ms) {
        page_turn();
        last_turn_ms = emscripten_get_now();
    }
}

// Keys that came while a seek replayed the run: the replay gives the page its turns, but the run
// it replays must see only the keys it logged, so these wait until it has landed.
std::vector<std::uint8_t> keys_after_replay;

void deliver(const std::vector<std::uint8_t>& bytes)
{
    keys_after_replay.insert(keys_after_replay.end(), bytes.begin(), bytes.end());
    if (machine_replaying()) {
        return;
    }
    std::vector<std::uint8_t> due;
    due.swap(keys_after_replay);
    try {
        for (const std::uint8_t byte : due) {
            keyboard_deliver(byte);
        }
    } catch (const MachineThreadStop&) {
        // The forced exit: the main flow ends at its next wait.
    }
}

// The codes whose press the viewer took: their repeats and release are its too, and a key whose
// press went to the demo stays the demo's until it is released.
std::vector<std::string> viewer_held_codes;
std::string viewer_text; // the last answer of web_viewer_status or web_viewer_chapters

// The viewer's keys count once the demo runs (its keyboard handler is in from its start to its
// end): until then the setup screens read the arrows.
bool viewer_keys_live()
{
    return viewer_status().active || keyboard_handler_installed();
}

// A JSON string: the names and lines are ours, but nothing in them may end the string early.
void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '"' || character == '\\') {
            out += '\\';
            out += character;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += character;
        }
    }
    out += '"';
}

// Takes the newest picture as shown when it changes nothing the canvas shows (most refreshes in a
// still scene); true when it changes something, which web_picture then draws.
bool newest_changes_canvas()
{
    const bool blink_visible = blink_visible_at(newest_refresh);
    if (newest_drawn && blink_visible == drawn_blink_visible) {
        return false;
    }
    if (canvas_drawn &&
        !any_cells(changed_cells(shown, drawn_blink_visible, newest, blink_visible))) {
        shown = newest;
        shown_refresh = newest_refresh;
        newest_drawn = true;
        drawn_blink_visible = blink_visible;
        return false;
    }
    return true;
}

// The registers as RGBA dots in memory (the canvas's byte order), one 32-bit word each.
std::array<std::uint32_t, 256> rgba_colours(const VgaSnapshot& snapshot)
{
    std::array<std::uint32_t, 256> colours = register_colours_argb(snapshot);
    for (std::uint32_t& colour : colours) {
        colour = 0xFF000000u | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
    }
    return colours;
}

} // namespace

bool web_start(const FrontendSettings& settings, std::string&)
{
    cell_dots = settings.cell_dots;
    one_to_one_scale = scanout_scale(cell_dots, scanout_width(cell_dots), scanout_height);
    // The pause hook runs only on the virtual clock, which a live page takes only for a seek's
    // replay: the page keeps drawing its timeline ("Seeking...") and playing meanwhile.
    machine_set_wait_hooks({page_wait, page_wake, give_page_its_turn});
    machine_set_present(present_web);
    return true;
}

bool web_headless_start(const FrontendSettings& settings, std::string&)
{
    cell_dots = settings.cell_dots;
    one_to_one_scale = scanout_scale(cell_dots, scanout_width(cell_dots), scanout_height);
    machine_set_wait_hooks({page_wait, page_wake, give_page_its_turn});
    machine_set_present(present_web);
    return true;
}

void web_stop()
{
    machine_set_present(nullptr);
}

// ---- called by the page ----

// The page's clock, in seconds since the machine started.
extern "C" EMSCRIPTEN_KEEPALIVE void web_advance(double seconds)
{
    web_audio_pace(seconds);
    if (!keys_after_replay.empty() && !machine_replaying()) {
        deliver({});
    }
    machine_advance(seconds);
}

extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t web_refresh_count()
{
    return machine_refresh_count();
}

// One key event by its position; 1 when the machine has that key (the page keeps it from the
// browser), 0 otherwise.
extern "C" EMSCRIPTEN_KEEPALIVE int web_key(const char* dom_code, int pressed, int ctrl_and_alt)
{
    // F5, F6 and F7 are the listener's (the separation and the interpolation), never the demo's;
    // the browser's console says the new setting.
    if (const std::string_view code = dom_code; code == "F5" || code == "F6" || code == "F7") {
        std::string note;
        listener_key(static_cast<std::uint8_t>(listener_key_first + (code[1] - '5')), false,
                     pressed != 0, note);
        if (!note.empty()) {
            std::fprintf(stderr, "textdemo: %s\n", note.c_str());
        }
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    web_key_bytes(dom_code, pressed != 0, ctrl_and_alt != 0, bytes);
    deliver(bytes);
    return bytes.empty() ? 0 : 1;
}

// One key event offered to the viewer first: the action's number (ViewerAction) when the viewer
// takes the key, -1 when it goes on to web_key. A press asks for the action (the screenshot is the
// page's own to take; a held key's repeats step and seek again but pause only once); a release
// only ends the key. Ctrl, Alt or Meta held (`other_modifiers`) leave the key to the browser and
// the demo, as do all keys before the demo runs.
extern "C" EMSCRIPTEN_KEEPALIVE int web_viewer_key(const char* dom_code, int pressed, int repeat,
                                                   int other_modifiers)
{
    const std::string_view code = dom_code;
    const auto action = web_viewer_action(code);
    const auto held = std::find(viewer_held_codes.begin(), viewer_held_codes.end(), code);
    if (!action) {
        return -1;
    }
    if (pressed == 0 || repeat != 0) {
        if (held == viewer_held_codes.end()) {
            return -1;
        }
        if (pressed == 0) {
            viewer_held_codes.erase(held);
        } else if (*action != ViewerAction::toggle_pause && *action != ViewerAction::screenshot) {
            viewer_request(*action);
        }
        return static_cast<int>(*action);
    }
    if (other_modifiers != 0 || !viewer_keys_live()) {
        return -1;
    }
    if (held == viewer_held_codes.end()) {
        viewer_held_codes.emplace_back(code);
    }
    if (*action != ViewerAction::screenshot) {
        viewer_request(*action);
    }
    return static_cast<int>(*action);
}

// The page's buttons: one action by its number (ViewerAction); other numbers do nothing.
extern "C" EMSCRIPTEN_KEEPALIVE void web_viewer_request(int action)
{
    if (action >= 0 && action <= static_cast<int>(ViewerAction::screenshot)) {
        viewer_request(static_cast<ViewerAction>(action));
    }
}

// The page's timeline: a refresh from the page's arithmetic, so anything from below zero to not a
// number is brought into the run's range first.
extern "C" EMSCRIPTEN_KEEPALIVE void web_viewer_request_seek(double refresh)
{
    const double clamped = refresh > 0.0 ? std::min(refresh, 4.0e9) : 0.0;
    viewer_request_seek(static_cast<std::uint32_t>(clamped));
}

// Where the run is, as JSON for the page's timeline: {"active", "paused", "seeking", "working",
// "refresh", "total", "chapter", "actions_taken", "time", "line", and "keys_live": the viewer
// takes its keys now}. Valid until the next call here.
extern "C" EMSCRIPTEN_KEEPALIVE const char* web_viewer_status()
{
    const ViewerStatus status = viewer_status();
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  "{\"active\":%s,\"paused\":%s,\"seeking\":%s,\"working\":%s,"
                  "\"refresh\":%lu,\"total\":%lu,\"chapter\":%d,\"actions_taken\":%lu,"
                  "\"time\":",
                  status.active ? "true" : "false", status.paused ? "true" : "false",
                  status.seeking ? "true" : "false", status.working ? "true" : "false", static_cast<unsigned long>(status.refresh),
                  static_cast<unsigned long>(status.total), status.chapter,
                  static_cast<unsigned long>(status.actions_taken));
    viewer_text = numbers;
    append_json_string(viewer_text, viewer_time_text(status.refresh));
    viewer_text += ",\"line\":";
    append_json_string(viewer_text, viewer_status_line(status));
    viewer_text += viewer_keys_live() ? ",\"keys_live\":true}" : ",\"keys_live\":false}";
    return viewer_text.c_str();
}

// The chapters, as JSON: [{"name", "first_refresh"}, ...] in the run's order; empty until the
// viewer knows them. Valid until the next call here.
extern "C" EMSCRIPTEN_KEEPALIVE const char* web_viewer_chapters()
{
    viewer_text = "[";
    for (const ViewerChapter& chapter : viewer_chapters()) {
        if (viewer_text.size() > 1) {
            viewer_text += ',';
        }
        viewer_text += "{\"name\":";
        append_json_string(viewer_text, chapter.name);
        viewer_text += ",\"first_refresh\":" + std::to_string(chapter.first_refresh) + '}';
    }
    viewer_text += ']';
    return viewer_text.c_str();
}

// 1 when the newest picture differs from the canvas, so the page asks for an animation frame to
// draw it; a page whose picture stands still asks for none.
extern "C" EMSCRIPTEN_KEEPALIVE int web_picture_pending()
{
    return newest_changes_canvas() ? 1 : 0;
}

// The newest picture as RGBA, or null when the canvas shows it already: a refresh that changed
// nothing the picture shows costs no scan-out and no upload.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_picture()
{
    if (!newest_changes_canvas()) {
        return nullptr;
    }
    const bool blink_visible = blink_visible_at(newest_refresh);
    const CellSet cells = canvas_drawn
                              ? changed_cells(shown, drawn_blink_visible, newest, blink_visible)
                              : all_cells(newest);
    shown = newest;
    shown_refresh = newest_refresh;
    newest_drawn = true;
    drawn_blink_visible = blink_visible;
    canvas_drawn = true;
    int first_row = -1;
    int end_row = 0;
    for (int row = 0; row < shown_rows(shown); ++row) {
        const CellSpan span = cells.rows[static_cast<std::size_t>(row)];
        if (span.end > span.first) {
            first_row = first_row < 0 ? row : first_row;
            end_row = row + 1;
        }
    }
    const int cell_height = scanout_height / shown_rows(shown);
    changed_first_line = first_row * cell_height;
    changed_end_line = end_row * cell_height;
    static_assert(std::endian::native == std::endian::little);
    scan_out_cells(shown, blink_visible, rgba_colours(shown), cells, one_to_one_scale, rgba.data(),
                   scanout_width(cell_dots) * 4);
    return rgba.data();
}

// The lines of the last picture web_picture gave that differ from the canvas: [first, end).
extern "C" EMSCRIPTEN_KEEPALIVE int web_picture_first_line()
{
    return changed_first_line;
}

extern "C" EMSCRIPTEN_KEEPALIVE int web_picture_end_line()
{
    return changed_end_line;
}

extern "C" EMSCRIPTEN_KEEPALIVE int web_picture_width()
{
    return scanout_width(cell_dots);
}

extern "C" EMSCRIPTEN_KEEPALIVE int web_picture_height()
{
    return scanout_height;
}

// The look the page shows (1: the CRT look): --crt, the saved choice or the setup screens; F8 on
// the page sets it.
extern "C" EMSCRIPTEN_KEEPALIVE int web_crt_look()
{
    return crt_look() ? 1 : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE void web_set_crt_look(int on)
{
    crt_look_set(on != 0);
}

// The refresh whose picture the canvas shows, for the screenshot's name.
extern "C" EMSCRIPTEN_KEEPALIVE std::uint32_t web_shown_refresh()
{
    return shown_refresh;
}

// The adapter's state behind the canvas, as a page-dump record, for a page that checks its picture.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_shown_record()
{
    page_record(shown_refresh, shown, shown_record);
    return shown_record.data();
}
