// sound/setup.cpp: the sound setup screens and the plan that arms them. The screens draw whole
// 80x25 pages into the adapter's memory and read keys from the console's queue, so they need
// nothing of the frontend; row 24 stays empty, since a 24-line terminal crops it.

#include "sound/setup.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "machine/audio_output.h"
#include "machine/console.h"
#include "machine/crt.h"
#include "machine/escaped_text.h"
#include "machine/listener_audio.h"
#include "main/machine_services.h"
#include "main/scan_codes.h"
#include "sound/setup_file.h"

namespace {

// Decides which sound and picture settings the demo starts with, from the saved file and from
// pages the user steps through by key. setup_prepare runs first: it merges the file into the
// shared audio settings and sets screens_enabled. run_setup_screens turns those settings into a
// SetupState of list indices, redraws a whole page before each key, and lets the keys edit only
// that state. Accepting copies the state back through apply_state and saves it; Esc drops it. The
// setting numbers 0 to 6 tie choice_labels, choice_of and setting_names together, so they must
// change as one.
bool screens_enabled = false;

constexpr int screen_width = 80;
constexpr std::uint8_t attribute_desk = 0x17;     // grey on blue
constexpr std::uint8_t attribute_title = 0x70;    // black on grey
constexpr std::uint8_t attribute_box = 0x1F;      // white on blue
constexpr std::uint8_t attribute_label = 0x1B;    // bright cyan on blue
constexpr std::uint8_t attribute_selected = 0x3F; // white on cyan
constexpr std::uint8_t attribute_help = 0x1E;     // yellow on blue

using Page = std::array<std::uint8_t, 4000>; // the 80x25 cells in view

// Each cell is two bytes, character then attribute: row 1, column 2 lands at 2 * (80 + 2) = 164.
// Columns off the page are skipped but still counted, so text starting left of column 0 shows its
// tail in the right place. The row is not clipped and must be 0 to 24.
void put_text(Page& page, int row, int column, std::string_view text, std::uint8_t attribute)
{
    for (const char character : text) {
        if (column >= 0 && column < screen_width) {
            const auto at = static_cast<std::size_t>(2 * (row * screen_width + column));
            page[at] = static_cast<std::uint8_t>(character);
            page[at + 1] = attribute;
        }
        ++column;
    }
}

// Both ends are included, so first equal to last paints one cell, as draw_box does for corners and
// sides.
void fill_row(Page& page, int row, int first, int last, std::uint8_t character,
              std::uint8_t attribute)
{
    for (int column = first; column <= last; ++column) {
        put_text(page, row, column, std::string_view(reinterpret_cast<const char*>(&character), 1),
                 attribute);
    }
}

// A double-lined box from (top, left) to (bottom, right), its inside cleared.
void draw_box(Page& page, int top, int left, int bottom, int right, std::string_view title)
{
    fill_row(page, top, left + 1, right - 1, 205, attribute_box);
    fill_row(page, bottom, left + 1, right - 1, 205, attribute_box);
    for (int row = top + 1; row < bottom; ++row) {
        fill_row(page, row, left, left, 186, attribute_box);
        fill_row(page, row, left + 1, right - 1, ' ', attribute_box);
        fill_row(page, row, right, right, 186, attribute_box);
    }
    fill_row(page, top, left, left, 201, attribute_box);
    fill_row(page, top, right, right, 187, attribute_box);
    fill_row(page, bottom, left, left, 200, attribute_box);
    fill_row(page, bottom, right, right, 188, attribute_box);
    if (!title.empty()) {
        // The 2 is for the blanks on either side of the title. For columns 12 to 67 and 17 letters
        // the sum is 12 + (56 - 17 - 2) / 2 = 30, so the title itself starts at 31. It overwrites
        // the top edge and must be drawn after it.
        const int start = left + (right - left + 1 - static_cast<int>(title.size()) - 2) / 2;
        put_text(page, top, start, " ", attribute_box);
        put_text(page, top, start + 1, title, attribute_box);
        put_text(page, top, start + 1 + static_cast<int>(title.size()), " ", attribute_box);
    }
}

// Paints all 25 rows, so it has to run before the boxes and text of a page.
void draw_desk(Page& page, std::string_view help)
{
    for (int row = 0; row < 25; ++row) {
        fill_row(page, row, 0, screen_width - 1, row == 24 ? ' ' : 176, attribute_desk);
    }
    fill_row(page, 0, 0, screen_width - 1, ' ', attribute_title);
    constexpr std::string_view title = "textdemo sound setup";
    put_text(page, 0, (screen_width - static_cast<int>(title.size())) / 2, title, attribute_title);
    fill_row(page, 22, 0, screen_width - 1, ' ', attribute_help);
    put_text(page, 22, (screen_width - static_cast<int>(help.size())) / 2, help, attribute_help);
    fill_row(page, 24, 0, screen_width - 1, ' ', 0x07);
}

// A page is composed in ordinary memory and copied when finished, so its stages, such as a box
// cleared before its text, do not reach the adapter.
void show_page(const Page& page)
{
    const auto memory = page_memory();
    for (std::size_t index = 0; index < page.size(); ++index) {
        memory[index].store(page[index], std::memory_order_relaxed);
    }
}

// A device name as the adapter can show it: ASCII stays, every other character becomes '?'.
std::string shown_name(std::string_view name, std::size_t width)
{
    std::string shown;
    for (const char character : name) {
        const auto byte = static_cast<unsigned char>(character);
        // In UTF-8 the later bytes of a character have the form 10xxxxxx. They are dropped, so the
        // two bytes C3 A9 give one '?' and take one column.
        if (byte < 0x80) {
            shown += character;
        } else if ((byte & 0xC0) != 0x80) {
            shown += '?';
        }
    }
    // Cut only now, when one byte is one column: with width 32, a name of 40 keeps 29 and gains
    // three dots. The width must be at least 3.
    if (shown.size() > width) {
        shown.resize(width - 3);
        shown += "...";
    }
    return shown;
}

// The picture's offset on offer: -500 to 500 ms in steps of 10.
constexpr std::int32_t av_offset_step_ms = 10;
// Both ends count, hence the + 1: 2 * 500 / 10 + 1 = 101 choices, with 0 ms at index 50.
constexpr std::size_t av_offset_steps = 2 * av_offset_limit_ms / av_offset_step_ms + 1;

// Index 0 is -500 ms and index 53 is 30 ms. state_from does the reverse, so the two must change
// together.
std::int32_t av_offset_of(std::size_t choice)
{
    return static_cast<std::int32_t>(choice) * av_offset_step_ms - av_offset_limit_ms;
}

// The pending choices, kept apart from the audio settings until apply_state. state_from fills
// devices and separations; they must not change afterwards, since output and separation are
// indices that depend on them.
struct SetupState {
    std::vector<std::string> devices; // as the audio output names them
    // The choices, as indices into their lists.
    std::size_t look = 0;   // 0 sharp, 1 CRT
    std::size_t output = 0; // 0 default, 1.. devices, last: no sound
    // Stays 1 when the current rate is not found in mixing_rates.
    std::size_t rate = 1;
    std::size_t mode = 0; // 0 stereo, 1 mono
    std::size_t interpolation = 0;
    std::size_t av_offset = av_offset_steps / 2; // av_offset_step_ms apart from -500 ms; 0 ms
    std::vector<int> separations; // per cent: every 25 from 0 to 200, and the current one
    std::size_t separation = 0;
};

// The default comes first and no sound last, so devices[n] is choice n + 1. state_from and
// apply_state rely on that shift.
std::vector<std::string> output_labels(const SetupState& state)
{
    std::vector<std::string> labels{"Default output"};
    for (const auto& device : state.devices) {
        labels.push_back(device);
    }
    labels.emplace_back("No sound");
    return labels;
}

// Callers also use the number of labels as the range of the setting's index, so order and count
// must match what apply_state reads. A number without a case, such as 5, gets the interpolation
// labels.
std::vector<std::string> choice_labels(const SetupState& state, std::size_t setting)
{
    switch (setting) {
    case 0:
        return {"Sharp", "CRT (scan lines, grille, glow)"};
    case 1:
        return output_labels(state);
    case 2: {
        std::vector<std::string> labels;
        for (std::size_t choice = 0; choice < av_offset_steps; ++choice) {
            const std::int32_t offset_ms = av_offset_of(choice);
            // std::to_string writes a minus but no plus, so the plus is added here: index 53 reads
            // "+30 ms (picture later)".
            labels.push_back(
                offset_ms == 0
                    ? std::string("0 ms (as the output reports)")
                    : (offset_ms > 0 ? "+" : "") + std::to_string(offset_ms) +
                          (offset_ms > 0 ? " ms (picture later)" : " ms (picture earlier)"));
        }
        return labels;
    }
    case 3:
        // Must keep the order of mixing_rates, since apply_state uses the same index there.
        return {"22050 Hz", "44100 Hz", "48000 Hz"};
    case 4:
        return {"Stereo", "Mono"};
    case 6: {
        std::vector<std::string> labels;
        for (const int percent : state.separations) {
            labels.push_back(std::to_string(percent) + " %" +
                             (percent == 100 ? " (the module's)" : ""));
        }
        return labels;
    }
    default: {
        std::vector<std::string> labels;
        for (const auto& choice : interpolation_choices) {
            labels.emplace_back(choice.label);
        }
        return labels;
    }
    }
}

// Returns a reference into state, so callers read and assign through it. A number without a case
// falls to the interpolation, and start_item would too, so callers rule that out first.
std::size_t& choice_of(SetupState& state, std::size_t setting)
{
    switch (setting) {
    case 0:
        return state.look;
    case 1:
        return state.output;
    case 2:
        return state.av_offset;
    case 3:
        return state.rate;
    case 4:
        return state.mode;
    case 6:
        return state.separation;
    default:
        return state.interpolation;
    }
}

// The picture's look first, so the sound's choices keep their places above "Start the demo".
constexpr std::array<const char*, 7> setting_names{"Picture",     "Audio output", "A/V offset",
                                                   "Mixing rate", "Output mode",  "Interpolation",
                                                   "Separation"};
// One past the last setting, so Up and Down reach it as the line below them.
constexpr std::size_t start_item = setting_names.size(); // "Start the demo"

// state is not const only because choice_of hands out a writable reference; drawing changes
// nothing in it.
void draw_main_screen(SetupState& state, std::size_t selected)
{
    Page page{};
    draw_desk(page, "\x18\x19 choose   \x1b\x1a change   Enter select   Esc quit");
    draw_box(page, 2, 12, 18, 67, "Sound and picture");
    for (std::size_t setting = 0; setting < setting_names.size(); ++setting) {
        // Settings 0 to 6 take rows 4 to 16, in a box whose bottom edge is row 18. An eighth
        // setting would land on that edge.
        const int row = 4 + static_cast<int>(setting) * 2;
        const auto labels = choice_labels(state, setting);
        // 32 characters from column 32 end at column 63, inside the bar that ends at 65.
        const std::string value = shown_name(labels[choice_of(state, setting)], 32);
        const std::uint8_t attribute = selected == setting ? attribute_selected : attribute_box;
        fill_row(page, row, 14, 65, ' ', attribute);
        put_text(page, row, 16, setting_names[setting],
                 selected == setting ? attribute_selected : attribute_label);
        put_text(page, row, 32, value, attribute);
    }
    const std::uint8_t start_attribute =
        selected == start_item ? attribute_selected : attribute_box;
    constexpr std::string_view start_label = "Start the demo";
    fill_row(page, 20, 30, 49, ' ', start_attribute);
    put_text(page, 20, 40 - static_cast<int>(start_label.size()) / 2, start_label, start_attribute);
    show_page(page);
}

constexpr int list_rows = 12; // choices in view at once

// At least as many labels as are drawn must follow from first_shown on, since the loop indexes
// without a check; choose_from_list keeps to that.
void draw_list_screen(SetupState& state, std::size_t setting, std::size_t selected,
                      std::size_t first_shown)
{
    Page page{};
    draw_desk(page, "\x18\x19 choose   Enter accept   Esc back");
    const auto labels = choice_labels(state, setting);
    const int shown = std::min(list_rows, static_cast<int>(labels.size()));
    // The box grows with the list: 12 choices fill rows 5 to 16, rows 4 and 17 hold the scroll
    // marks, and the bottom edge is row 18.
    draw_box(page, 3, 14, 3 + shown + 3, 65, setting_names[setting]);
    for (int line = 0; line < shown; ++line) {
        const std::size_t index = first_shown + static_cast<std::size_t>(line);
        const int row = 5 + line;
        const std::uint8_t attribute = index == selected ? attribute_selected : attribute_box;
        fill_row(page, row, 16, 63, ' ', attribute);
        put_text(page, row, 18, shown_name(labels[index], 44), attribute);
        // Marks the stored choice, which stays put while the highlight moves.
        if (index == choice_of(state, setting)) {
            put_text(page, row, 16, "\x10", attribute);
        }
    }
    if (first_shown > 0) {
        put_text(page, 4, 63, "\x1e", attribute_box);
    }
    if (first_shown + static_cast<std::size_t>(shown) < labels.size()) {
        put_text(page, 5 + shown, 63, "\x1f", attribute_box);
    }
    show_page(page);
}

enum class Move { none, up, down, left, right, home, end, page_up, page_down, enter, escape };

// By the make code alone: the keypad's digits move as the grey keys do, its Enter is Enter.
Move key_move(const ConsoleKey& key)
{
    switch (key.scan_code) {
    case scan_up.code:
        return Move::up;
    case scan_down.code:
        return Move::down;
    case scan_left.code:
        return Move::left;
    case scan_right.code:
        return Move::right;
    case scan_home.code:
        return Move::home;
    case scan_end.code:
        return Move::end;
    case scan_page_up.code:
        return Move::page_up;
    case scan_page_down.code:
        return Move::page_down;
    case scan_enter.code:
        return Move::enter;
    case scan_escape.code:
        return Move::escape;
    // Both key loops take none as no change: they redraw and wait for the next key.
    default:
        return Move::none;
    }
}

// The list of one setting's choices; Enter takes the highlighted one, Esc keeps the old.
void choose_from_list(SetupState& state, std::size_t setting)
{
    // Taken once, since the labels do not change while the list is open. No setting has an empty
    // list, so count - 1 cannot wrap.
    const std::size_t count = choice_labels(state, setting).size();
    std::size_t selected = choice_of(state, setting);
    std::size_t first_shown = 0;
    for (;;) {
        // Scrolls by the least that brings the highlight into view: from first_shown 0, choice 15
        // gives 15 - 12 + 1 = 4, so choices 4 to 15 show. On opening, this also brings the stored
        // choice into view.
        if (selected < first_shown) {
            first_shown = selected;
        } else if (selected >= first_shown + list_rows) {
            first_shown = selected - list_rows + 1;
        }
        draw_list_screen(state, setting, selected, first_shown);
        switch (key_move(console_take_key())) {
        case Move::up:
        case Move::left:
            // The index is unsigned, so 0 has to be tested before subtracting.
            selected = selected > 0 ? selected - 1 : 0;
            break;
        case Move::down:
        case Move::right:
            selected = std::min(selected + 1, count - 1);
            break;
        case Move::home:
            selected = 0;
            break;
        case Move::end:
            selected = count - 1;
            break;
        case Move::page_up:
            selected = selected > list_rows ? selected - list_rows : 0;
            break;
        case Move::page_down:
            selected = std::min(selected + list_rows, count - 1);
            break;
        case Move::enter:
            choice_of(state, setting) = selected;
            return;
        case Move::escape:
            return;
        case Move::none:
            break;
        }
    }
}

std::vector<std::string> find_devices()
{
    std::vector<std::string> devices = audio_device_names();
    // parse_setup_file refuses a whole file over a device name that is not plain, so such names
    // are left out of the offer.
    std::erase_if(devices, [](const std::string& name) { return !plain_device_name(name); });
    return devices;
}

SetupState state_from(const AudioSettings& settings, std::vector<std::string> devices)
{
    SetupState state;
    state.look = crt_look() ? 1 : 0;
    // A device chosen before stays on offer even when it cannot be listed now.
    if (!settings.device.empty() &&
        std::find(devices.begin(), devices.end(), settings.device) == devices.end()) {
        devices.push_back(settings.device);
    }
    // The list has to be complete before output is worked out, since the index for no sound
    // depends on its size.
    state.devices = std::move(devices);
    if (settings.output == AudioOutput::none) {
        // With two devices, 0 is the default, 1 and 2 are the devices and 3 is no sound. No sound
        // wins here even when a device name is set.
        state.output = state.devices.size() + 1;
    } else if (!settings.device.empty()) {
        state.output = static_cast<std::size_t>(
            std::find(state.devices.begin(), state.devices.end(), settings.device) -
            state.devices.begin() + 1);
    }
    for (std::size_t index = 0; index < mixing_rates.size(); ++index) {
        if (mixing_rates[index] == settings.rate_hz) {
            state.rate = index;
        }
    }
    state.mode = settings.channels == 1 ? 1 : 0;
    // The nearest step; one given on the command line in between is kept unless changed here.
    const std::int32_t offset_ms =
        std::clamp(settings.av_offset_ms, -av_offset_limit_ms, av_offset_limit_ms);
    // Half a step is added so that the division rounds to the nearest: 14 ms gives (14 + 500 + 5)
    // / 10 = 51, shown as 10 ms, and 15 ms gives 52, shown as 20 ms. The clamp keeps the index
    // within 0 to 100.
    state.av_offset = static_cast<std::size_t>(
        (offset_ms + av_offset_limit_ms + av_offset_step_ms / 2) / av_offset_step_ms);
    for (std::size_t index = 0; index < interpolation_choices.size(); ++index) {
        if (interpolation_choices[index].taps == settings.interpolation) {
            state.interpolation = index;
        }
    }
    for (int percent = 0; percent <= stereo_separation_most; percent += stereo_separation_step) {
        state.separations.push_back(percent);
    }
    // A value between the steps gets its own entry in sorted place: 110 goes between 100 and 125,
    // at index 5. It can then be shown and accepted without rounding.
    if (settings.stereo_separation % stereo_separation_step != 0) {
        state.separations.insert(std::upper_bound(state.separations.begin(),
                                                  state.separations.end(),
                                                  settings.stereo_separation),
                                 settings.stereo_separation);
    }
    state.separation = static_cast<std::size_t>(
        std::find(state.separations.begin(), state.separations.end(), settings.stereo_separation) -
        state.separations.begin());
    return state;
}

void apply_state(const SetupState& state, const SetupState& shown, AudioSettings& settings)
{
    // shown is the state as first built from the settings. An offset of 14 ms is displayed as 10
    // ms, and it stays 14 if the index ends where it began.
    if (state.av_offset != shown.av_offset) {
        settings.av_offset_ms = av_offset_of(state.av_offset);
    }
    settings.output =
        state.output == state.devices.size() + 1 ? AudioOutput::none : AudioOutput::device;
    // The default and no sound both leave the name empty, so accepting no sound also forgets the
    // device.
    settings.device = state.output >= 1 && state.output <= state.devices.size()
                          ? state.devices[state.output - 1]
                          : std::string();
    settings.rate_hz = mixing_rates[state.rate];
    settings.channels = state.mode == 1 ? 1 : 2;
    settings.interpolation = interpolation_choices[state.interpolation].taps;
    // The look is not part of AudioSettings; run_setup_screens asks crt_look() for it when saving,
    // so it has to be set before that.
    crt_look_set(state.look == 1);
    settings.stereo_separation = state.separations[state.separation];
}

} // namespace

void setup_prepare(const SetupPlan& plan)
{
    // Set before the early returns, since a missing or refused file must not keep the screens from
    // running.
    screens_enabled = plan.interactive && !plan.no_setup;
    // The headless machine is the reference: only the command line decides its sound.
    if (!plan.interactive) {
        return;
    }
    const std::string path = setup_file_path();
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        return; // nothing saved yet
    }
    std::string error;
    // Starts from the settings in force, so a key the file lacks leaves its value as it is.
    AudioSettings saved = audio_settings();
    bool saved_look = crt_look();
    if (!read_setup_file(path, saved, saved_look, error)) {
        std::fprintf(stderr, "textdemo: ignoring %s: %s\n", escaped_text(path).c_str(),
                     error.c_str());
        return;
    }
    AudioSettings& settings = audio_settings();
    // Output and device go together: an output fixed on the command line must not be paired with
    // the file's device.
    if (!plan.output_given) {
        settings.output = saved.output;
        settings.device = saved.device;
    }
    if (!plan.rate_given) {
        settings.rate_hz = saved.rate_hz;
    }
    if (!plan.channels_given) {
        settings.channels = saved.channels;
    }
    // SetupPlan has no flag for the interpolation, so the file's value is taken whenever the file
    // is read.
    settings.interpolation = saved.interpolation;
    if (!plan.crt_given) {
        crt_look_set(saved_look);
    }
    if (!plan.av_offset_given) {
        settings.av_offset_ms = saved.av_offset_ms;
    }
    if (!plan.separation_given) {
        settings.stereo_separation = saved.stereo_separation;
    }
}

bool setup_screens_enabled()
{
    return screens_enabled;
}

bool run_setup_screens()
{
    video_bios(0x0003, 0);
    // The devices are listed once per run, so the indices in state keep their meaning while the
    // screens are up.
    SetupState state = state_from(audio_settings(), find_devices());
    const SetupState shown = state;
    // The highlight begins on the start line, so a single Enter accepts the choices as they stand.
    std::size_t selected = start_item;
    for (;;) {
        draw_main_screen(state, selected);
        const Move move = key_move(console_take_key());
        // Leaves before apply_state, so the audio settings and the file stay as they were.
        if (move == Move::escape) {
            return false;
        }
        // Tested before the switch, so Enter in there means one of the settings and start_item
        // does not reach choose_from_list.
        if (move == Move::enter && selected == start_item) {
            break;
        }
        switch (move) {
        case Move::up:
            selected = selected > 0 ? selected - 1 : 0;
            break;
        case Move::down:
            selected = std::min(selected + 1, start_item);
            break;
        case Move::home:
        case Move::page_up:
            selected = 0;
            break;
        case Move::end:
        case Move::page_down:
            selected = start_item;
            break;
        case Move::left:
        case Move::right:
            // On the start line there is nothing to change, and choice_of would hand back the
            // interpolation.
            if (selected < start_item) {
                std::size_t& choice = choice_of(state, selected);
                const std::size_t count = choice_labels(state, selected).size();
                // Stops at either end of the list instead of wrapping round.
                choice = move == Move::left ? (choice > 0 ? choice - 1 : 0)
                                            : std::min(choice + 1, count - 1);
            }
            break;
        case Move::enter:
            choose_from_list(state, selected);
            break;
        default:
            break;
        }
    }
    apply_state(state, shown, audio_settings());
    const std::string path = setup_file_path();
    std::string error;
    // A failed save is only reported: the choices already hold for this run, so they still count
    // as accepted. With an empty path nothing is saved and nothing is printed.
    if (!path.empty() && !save_setup_file(path, audio_settings(), error, crt_look())) {
        std::fprintf(stderr, "textdemo: the setup choices are not saved: %s\n", error.c_str());
    }
    return true;
}
