// sound/setup_file.cpp: setup.conf, where the setup screens keep the accepted choices. Read
// strictly, since a hand-edited file that half applies would be worse than none; written whole
// through a new file renamed over the old, so a crash mid-write leaves the old choices.

#include "sound/setup_file.h"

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

#include "machine/escaped_text.h"
#include "machine/listener_audio.h"

// Turns the audio settings and the picture's look into the text of setup.conf and back. Reading
// takes the file through a size limit to parse_setup_file, which hands values over only when the
// whole text is good. Saving makes the folders, formats the text, writes it to a temporary file
// and renames that over the real one. The steps that can fail return false with the reason in
// error. This table serves both directions and the setup screens: the file holds word, the
// settings hold taps, and the screen shows label.
const std::vector<InterpolationChoice> interpolation_choices{
    {0, "default", "Player's default"},
    {1, "none", "None (nearest sample)"},
    {2, "linear", "Linear"},
    {4, "cubic", "Cubic"},
    {8, "sinc", "Windowed sinc, 8 taps"},
};

namespace {

constexpr std::size_t longest_setup_file = 64 * 1024;
constexpr std::size_t longest_device_name = 255;

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // The carriage return goes too, so a file with CRLF line ends reads the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Appends to text, so the caller passes it in empty.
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
        // Stops a huge file early. The test follows each block, so text can end up to one block
        // over the limit; a file of exactly 65536 bytes still passes.
        if (text.size() > longest_setup_file) {
            std::fclose(file);
            error = "larger than " + std::to_string(longest_setup_file) + " bytes";
            return false;
        }
    }
    // fread returns 0 both at the end and on an error. ferror tells them apart and has to be asked
    // before fclose.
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
    // Starts at 1 to pass over the leading slash. For /a/b/setup.conf it makes /a and then /a/b;
    // what follows the last slash is the file itself and is not made.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        // A folder that is already there is the usual case and no failure. New ones are open to
        // their owner alone.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + escaped_text(folder) + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

// A device name we can keep on one line and show: no control characters, not too long.
bool plain_device_name(std::string_view name)
{
    // The limit counts bytes, not characters. Bytes from 0x80 up pass, so UTF-8 names are kept,
    // and so does an empty name, which the setup screens treat as the default output.
    return name.size() <= longest_device_name &&
           std::none_of(name.begin(), name.end(), [](char character) {
               const auto byte = static_cast<unsigned char>(character);
               return byte < 0x20 || byte == 0x7F;
           });
}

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
    // An empty path means there is no place for the file: setup_prepare then loads nothing and
    // run_setup_screens saves nothing.
    return {};
}

bool parse_setup_file(std::string_view text, AudioSettings& settings, std::string& error)
{
    // A look line is still checked, but its value is dropped here.
    bool crt_look = false;
    return parse_setup_file(text, settings, crt_look, error);
}

bool parse_setup_file(std::string_view text, AudioSettings& settings, bool& crt_look,
                      std::string& error)
{
    // Works on copies, so an error on a late line leaves the caller's values alone. Keys the text
    // lacks keep the values passed in.
    AudioSettings parsed = settings;
    bool parsed_look = crt_look;
    std::vector<std::string> seen;
    int line_number = 0;
    while (!text.empty()) {
        ++line_number;
        // A last line without a newline gives npos: substr then takes the rest, and remove_prefix
        // empties text, which ends the loop.
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Returns false, so a check can set error and leave in one statement.
        const auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        };
        // A # starts a comment only at the front of a line; further on it belongs to the value, as
        // in "device = Card #2".
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Splits at the first equals sign, so a device name may contain more of them.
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
            // The pointer test refuses trailing text: "44100 Hz" yields 44100 but stops at the
            // space. An empty value fails through ec.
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
        } else if (key == "av-offset") {
            std::int32_t offset_ms = 0;
            const auto result =
                std::from_chars(value.data(), value.data() + value.size(), offset_ms);
            // std::from_chars accepts a minus but no plus, so "+50" is refused; format_setup_file
            // writes plain 50.
            if (result.ec != std::errc{} || result.ptr != value.data() + value.size() ||
                offset_ms < -av_offset_limit_ms || offset_ms > av_offset_limit_ms) {
                return fail("av-offset is a whole number of milliseconds from -500 to 500");
            }
            parsed.av_offset_ms = offset_ms;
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
            const auto result = std::from_chars(value.data(), value.data() + value.size(), percent);
            // Takes whole numbers between the screens' steps too, such as 110; state_from adds an
            // entry for them.
            if (result.ec != std::errc{} || result.ptr != value.data() + value.size() ||
                percent < 0 || percent > stereo_separation_most) {
                return fail("separation is a whole number of per cent, 0 to 200");
            }
            parsed.stereo_separation = percent;
        } else if (key == "look") {
            if (value != "sharp" && value != "crt") {
                return fail("look is sharp or crt");
            }
            parsed_look = value == "crt";
        } else {
            return fail("unknown key \"" + escaped_text(key) + "\"");
        }
    }
    settings = parsed;
    crt_look = parsed_look;
    return true;
}

std::string format_setup_file(const AudioSettings& settings, bool crt_look)
{
    std::string text = "# textdemo sound setup, written when its setup screens are accepted\n";
    text += settings.output == AudioOutput::none ? "output = none\n" : "output = sound\n";
    // A name that parse_setup_file would refuse is left out, since it would make the whole file
    // fail on the next read. With no sound chosen the name is not written either.
    if (settings.output == AudioOutput::device && !settings.device.empty() &&
        plain_device_name(settings.device)) {
        text += "device = " + settings.device + "\n";
    }
    text += "rate = " + std::to_string(settings.rate_hz) + "\n";
    text += settings.channels == 1 ? "mode = mono\n" : "mode = stereo\n";
    for (const auto& choice : interpolation_choices) {
        // If taps matches no entry, no line is written, and a later read keeps the value it was
        // given.
        if (choice.taps == settings.interpolation) {
            text += std::string("interpolation = ") + choice.word + "\n";
        }
    }
    // Only where one is chosen: most outputs need none.
    if (settings.av_offset_ms != 0) {
        text += "av-offset = " + std::to_string(settings.av_offset_ms) + "\n";
    }
    text += "separation = " + std::to_string(settings.stereo_separation) + "\n";
    text += crt_look ? "look = crt\n" : "look = sharp\n";
    return text;
}

bool save_setup_file(const std::string& path, const AudioSettings& settings, std::string& error,
                     bool crt_look)
{
    if (!make_folders(path, error)) {
        return false;
    }
    const std::string text = format_setup_file(settings, crt_look);
    // Lies in the same folder as the target, since rename cannot cross file systems. O_TRUNC
    // clears what an interrupted save may have left.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + escaped_text(temporary) + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so each round goes on from done.
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    // Kept before close, which can change errno.
    const int write_errno = errno;
    // close stands first so that it runs after a short write as well. Its own failure counts too,
    // since some file systems report a write error only then.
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

bool read_setup_file(const std::string& path, AudioSettings& settings, bool& crt_look,
                     std::string& error)
{
    std::string text;
    // text starts empty, as read_small_file appends. Parsing is not tried after a failed read, so
    // error holds the reason of the step that failed.
    return read_small_file(path, text, error) && parse_setup_file(text, settings, crt_look, error);
}

bool read_setup_file(const std::string& path, AudioSettings& settings, std::string& error)
{
    // Receives the file's look, which this overload does not pass on.
    bool crt_look = false;
    return read_setup_file(path, settings, crt_look, error);
}
