// sound/setup.cpp: the sound setup screens and setup.conf. The screens draw whole 80x25 pages
// into the adapter's memory and read keys from the console's queue, so they need nothing of the
// frontend; row 24 stays empty, since a 24-line terminal crops it.

#include "sound/setup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/audio_output.h"
#include "machine/console.h"
#include "machine/escaped_text.h"
#include "machine/listener_audio.h"
#include "main/machine_services.h"
#include "main/scan_codes.h"

const std::vector<InterpolationChoice> interpolation_choices{
    {0, "default", "Player's default"},
    {1, "none", "None (nearest sample)"},
    {2, "linear", "Linear"},
    {4, "cubic", "Cubic"},
    {8, "sinc", "Windowed sinc, 8 taps"},
};

namespace {

bool screens_enabled = false;
constexpr std::size_t longest_setup_file = 64 * 1024;
constexpr std::size_t longest_device_name = 255;
constexpr std::array<std::uint32_t, 3> mixing_rates{22050, 44100, 48000};

// ---- setup.conf ----

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// A device name we can keep on one line and show: no control characters, not too long.
bool plain_device_name(std::string_view name)
{
    return name.size() <= longest_device_name &&
           std::none_of(name.begin(), name.end(), [](char character) {
               const auto byte = static_cast<unsigned char>(character);
               return byte < 0x20 || byte == 0x7F;
           });
}

bool read_small_file(const std::string& path, std::string& text, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::array<char, 4096> block{};
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
        text.append(block.data(), got);
        if (text.size() > longest_setup_file) {
            std::fclose(file);
            error = "larger than " + std::to_string(longest_setup_file) + " bytes";
            return false;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot be read";
        return false;
    }
    return true;
}

bool make_folders(const std::string& path, std::string& error)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + escaped_text(folder) + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// ---- the screens ----

constexpr int screen_width = 80;
constexpr std::uint8_t attribute_desk = 0x17;     // grey on blue
constexpr std::uint8_t attribute_title = 0x70;    // black on grey
constexpr std::uint8_t attribute_box = 0x1F;      // white on blue
constexpr std::uint8_t attribute_label = 0x1B;    // bright cyan on blue
constexpr std::uint8_t attribute_selected = 0x3F; // white on cyan
constexpr std::uint8_t attribute_help = 0x1E;     // yellow on blue

using Page = std::array<std::uint8_t, 4000>; // the 80x25 cells in view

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
        const int start = left + (right - left + 1 - static_cast<int>(title.size()) - 2) / 2;
        put_text(page, top, start, " ", attribute_box);
        put_text(page, top, start + 1, title, attribute_box);
        put_text(page, top, start + 1 + static_cast<int>(title.size()), " ", attribute_box);
    }
}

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
        if (byte < 0x80) {
            shown += character;
        } else if ((byte & 0xC0) != 0x80) {
            shown += '?';
        }
    }
    if (shown.size() > width) {
        shown.resize(width - 3);
        shown += "...";
    }
    return shown;
}

struct SetupState {
    std::vector<std::string> devices; // as the audio output names them
    // The choices, as indices into their lists.
    std::size_t output = 0; // 0 default, 1.. devices, last: no sound
    std::size_t rate = 1;
    std::size_t mode = 0; // 0 stereo, 1 mono
    std::size_t interpolation = 0;
    std::vector<int> separations; // per cent: every 25 from 0 to 200, and the current one
    std::size_t separation = 0;
};

std::vector<std::string> output_labels(const SetupState& state)
{
    std::vector<std::string> labels{"Default output"};
    for (const auto& device : state.devices) {
        labels.push_back(device);
    }
    labels.emplace_back("No sound");
    return labels;
}

std::vector<std::string> choice_labels(const SetupState& state, std::size_t setting)
{
    switch (setting) {
    case 0:
        return output_labels(state);
    case 1:
        return {"22050 Hz", "44100 Hz", "48000 Hz"};
    case 2:
        return {"Stereo", "Mono"};
    case 4: {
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

std::size_t& choice_of(SetupState& state, std::size_t setting)
{
    switch (setting) {
    case 0:
        return state.output;
    case 1:
        return state.rate;
    case 2:
        return state.mode;
    case 4:
        return state.separation;
    default:
        return state.interpolation;
    }
}

constexpr std::array<const char*, 5> setting_names{"Audio output", "Mixing rate", "Output mode",
                                                   "Interpolation", "Separation"};
constexpr std::size_t start_item = setting_names.size(); // "Start the demo"

void draw_main_screen(SetupState& state, std::size_t selected)
{
    Page page{};
    draw_desk(page, "\x18\x19 choose   \x1b\x1a change   Enter select   Esc quit");
    draw_box(page, 5, 12, 16, 67, "Sound");
    for (std::size_t setting = 0; setting < setting_names.size(); ++setting) {
        const int row = 7 + static_cast<int>(setting) * 2;
        const auto labels = choice_labels(state, setting);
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
    fill_row(page, 19, 30, 49, ' ', start_attribute);
    put_text(page, 19, 40 - static_cast<int>(start_label.size()) / 2, start_label, start_attribute);
    show_page(page);
}

constexpr int list_rows = 12; // choices in view at once

void draw_list_screen(SetupState& state, std::size_t setting, std::size_t selected,
                      std::size_t first_shown)
{
    Page page{};
    draw_desk(page, "\x18\x19 choose   Enter accept   Esc back");
    const auto labels = choice_labels(state, setting);
    const int shown = std::min(list_rows, static_cast<int>(labels.size()));
    draw_box(page, 3, 14, 3 + shown + 3, 65, setting_names[setting]);
    for (int line = 0; line < shown; ++line) {
        const std::size_t index = first_shown + static_cast<std::size_t>(line);
        const int row = 5 + line;
        const std::uint8_t attribute = index == selected ? attribute_selected : attribute_box;
        fill_row(page, row, 16, 63, ' ', attribute);
        put_text(page, row, 18, shown_name(labels[index], 44), attribute);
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
    default:
        return Move::none;
    }
}

// The list of one setting's choices; Enter takes the highlighted one, Esc keeps the old.
void choose_from_list(SetupState& state, std::size_t setting)
{
    const std::size_t count = choice_labels(state, setting).size();
    std::size_t selected = choice_of(state, setting);
    std::size_t first_shown = 0;
    for (;;) {
        if (selected < first_shown) {
            first_shown = selected;
        } else if (selected >= first_shown + list_rows) {
            first_shown = selected - list_rows + 1;
        }
        draw_list_screen(state, setting, selected, first_shown);
        switch (key_move(console_take_key())) {
        case Move::up:
        case Move::left:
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
    std::erase_if(devices, [](const std::string& name) { return !plain_device_name(name); });
    return devices;
}

SetupState state_from(const AudioSettings& settings, std::vector<std::string> devices)
{
    SetupState state;
    // A device chosen before stays on offer even when it cannot be listed now.
    if (!settings.device.empty() &&
        std::find(devices.begin(), devices.end(), settings.device) == devices.end()) {
        devices.push_back(settings.device);
    }
    state.devices = std::move(devices);
    if (settings.output == AudioOutput::none) {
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
    for (std::size_t index = 0; index < interpolation_choices.size(); ++index) {
        if (interpolation_choices[index].taps == settings.interpolation) {
            state.interpolation = index;
        }
    }
    for (int percent = 0; percent <= stereo_separation_most; percent += stereo_separation_step) {
        state.separations.push_back(percent);
    }
    if (settings.stereo_separation % stereo_separation_step != 0) {
        state.separations.insert(std::upper_bound(state.separations.begin(),
                                                  state.separations.end(),
                                                  settings.stereo_separation),
                                 settings.stereo_separation);
    }
    state.separation = static_cast<std::size_t>(
        std::find(state.separations.begin(), state.separations.end(),
                  settings.stereo_separation) -
        state.separations.begin());
    return state;
}

void apply_state(const SetupState& state, AudioSettings& settings)
{
    settings.output =
        state.output == state.devices.size() + 1 ? AudioOutput::none : AudioOutput::device;
    settings.device = state.output >= 1 && state.output <= state.devices.size()
                          ? state.devices[state.output - 1]
                          : std::string();
    settings.rate_hz = mixing_rates[state.rate];
    settings.channels = state.mode == 1 ? 1 : 2;
    settings.interpolation = interpolation_choices[state.interpolation].taps;
    settings.stereo_separation = state.separations[state.separation];
}

} // namespace

// ---- setup.conf ----

std::string setup_file_path()
{
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // The base-directory rules ignore a relative folder.
    if (config_home != nullptr && config_home[0] == '/') {
        return std::string(config_home) + "/textdemo/setup.conf";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/textdemo/setup.conf";
    }
    return {};
}

bool parse_setup_file(std::string_view text, AudioSettings& settings, std::string& error)
{
    AudioSettings parsed = settings;
    std::vector<std::string> seen;
    int line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        };
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fail("expected \"key = value\"");
        }
        const std::string key(trimmed(line.substr(0, equals)));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            return fail("\"" + escaped_text(key) + "\" is given twice");
        }
        seen.push_back(key);
        if (key == "output") {
            if (value != "sound" && value != "none") {
                return fail("output is sound or none");
            }
            parsed.output = value == "none" ? AudioOutput::none : AudioOutput::device;
        } else if (key == "device") {
            if (!plain_device_name(value)) {
                return fail("the device name has control characters or is too long");
            }
            parsed.device = std::string(value);
        } else if (key == "rate") {
            std::uint32_t rate = 0;
            const auto result = std::from_chars(value.data(), value.data() + value.size(), rate);
            if (result.ec != std::errc{} || result.ptr != value.data() + value.size() ||
                std::find(mixing_rates.begin(), mixing_rates.end(), rate) == mixing_rates.end()) {
                return fail("rate is 22050, 44100 or 48000");
            }
            parsed.rate_hz = rate;
        } else if (key == "mode") {
            if (value != "stereo" && value != "mono") {
                return fail("mode is stereo or mono");
            }
            parsed.channels = value == "mono" ? 1 : 2;
        } else if (key == "interpolation") {
            const auto found = std::find_if(
                interpolation_choices.begin(), interpolation_choices.end(),
                [value](const InterpolationChoice& choice) { return value == choice.word; });
            if (found == interpolation_choices.end()) {
                return fail("interpolation is default, none, linear, cubic or sinc");
            }
            parsed.interpolation = found->taps;
        } else if (key == "separation") {
            int percent = 0;
            const auto result =
                std::from_chars(value.data(), value.data() + value.size(), percent);
            if (result.ec != std::errc{} || result.ptr != value.data() + value.size() ||
                percent < 0 || percent > stereo_separation_most) {
                return fail("separation is a whole number of per cent, 0 to 200");
            }
            parsed.stereo_separation = percent;
        } else {
            return fail("unknown key \"" + escaped_text(key) + "\"");
        }
    }
    settings = parsed;
    return true;
}

std::string format_setup_file(const AudioSettings& settings)
{
    std::string text = "# textdemo sound setup, written when its setup screens are accepted\n";
    text += settings.output == AudioOutput::none ? "output = none\n" : "output = sound\n";
    if (settings.output == AudioOutput::device && !settings.device.empty() &&
        plain_device_name(settings.device)) {
        text += "device = " + settings.device + "\n";
    }
    text += "rate = " + std::to_string(settings.rate_hz) + "\n";
    text += settings.channels == 1 ? "mode = mono\n" : "mode = stereo\n";
    for (const auto& choice : interpolation_choices) {
        if (choice.taps == settings.interpolation) {
            text += std::string("interpolation = ") + choice.word + "\n";
        }
    }
    text += "separation = " + std::to_string(settings.stereo_separation) + "\n";
    return text;
}

bool save_setup_file(const std::string& path, const AudioSettings& settings, std::string& error)
{
    if (!make_folders(path, error)) {
        return false;
    }
    const std::string text = format_setup_file(settings);
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + escaped_text(temporary) + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    const int write_errno = errno;
    if (close(fd) != 0 || done < text.size()) {
        const int failure = done < text.size() ? write_errno : errno;
        error = "cannot write " + escaped_text(temporary) + ": " + std::strerror(failure);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + escaped_text(path) + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// ---- the plan and the screens ----

void setup_prepare(const SetupPlan& plan)
{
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
    std::string text;
    std::string error;
    AudioSettings saved = audio_settings();
    if (!read_small_file(path, text, error) || !parse_setup_file(text, saved, error)) {
        std::fprintf(stderr, "textdemo: ignoring %s: %s\n", escaped_text(path).c_str(),
                     error.c_str());
        return;
    }
    AudioSettings& settings = audio_settings();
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
    settings.interpolation = saved.interpolation;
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
    SetupState state = state_from(audio_settings(), find_devices());
    std::size_t selected = start_item;
    for (;;) {
        draw_main_screen(state, selected);
        const Move move = key_move(console_take_key());
        if (move == Move::escape) {
            return false;
        }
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
            if (selected < start_item) {
                std::size_t& choice = choice_of(state, selected);
                const std::size_t count = choice_labels(state, selected).size();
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
    apply_state(state, audio_settings());
    const std::string path = setup_file_path();
    std::string error;
    if (!path.empty() && !save_setup_file(path, audio_settings(), error)) {
        std::fprintf(stderr, "textdemo: the setup choices are not saved: %s\n", error.c_str());
    }
    return true;
}
