// machine/screenshot.cpp: the PNG of the refresh shown: a copy of each shown page kept under a
// lock the refresh never waits for, scanned out 9 dots wide and written as an indexed PNG (the
// picture has at most the 256 colour registers) with zlib. The file is created with O_EXCL, so a
// name taken by anyone, even between two tries, is never written over.

#include "machine/screenshot.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "machine/escaped_text.h"
#include "machine/machine_control.h"
#include "machine/picture.h"
#include "machine/vga.h"

namespace {

// ---- the page shown ----

std::mutex kept_mutex; // the refresh only tries it
VgaSnapshot kept_page;
std::uint32_t kept_refresh = 0;
bool kept_any = false;

// ---- the PNG ----

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A chunk's CRC covers its type and data, not its length.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               std::span<const std::uint8_t> data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// The picture of `snapshot` at `refresh` as an 8-bit indexed PNG whose palette is the colour
// registers: every dot keeps its register's exact colour. Empty when zlib fails.
std::vector<std::uint8_t> screenshot_png(const VgaSnapshot& snapshot, std::uint32_t refresh)
{
    constexpr int cell_dots = 9;
    constexpr int width = scanout_width(cell_dots);
    auto dots = std::make_unique<std::array<std::uint8_t, scanout_max_width * scanout_height>>();
    scan_out(snapshot, blink_visible_at(refresh), cell_dots, *dots);

    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(width + 1) * scanout_height);
    for (int line = 0; line < scanout_height; ++line) {
        raw.push_back(0); // filter: none; the flat colours of text compress well as they are
        const auto* first = dots->data() + static_cast<std::size_t>(line) * width;
        raw.insert(raw.end(), first, first + width);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        return {};
    }
    packed.resize(packed_size);

    std::vector<std::uint8_t> header;
    put_u32(header, width);
    put_u32(header, scanout_height);
    header.insert(header.end(), {8, 3, 0, 0, 0}); // 8 bits, indexed, deflate, no filters set, no
                                                  // interlace
    std::vector<std::uint8_t> palette;
    for (std::size_t index = 0; index < 256; ++index) {
        const std::uint32_t rgb = register_rgb(snapshot, index);
        palette.insert(palette.end(),
                       {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb)});
    }
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(png, "IHDR", header);
    put_chunk(png, "PLTE", palette);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

// ---- the folder ----

bool is_folder(const std::string& path)
{
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// At `text[at]`, just past a '$': $HOME or ${HOME}, expanded into `out`; false for any other
// name (the file holds nothing else that a shell would expand).
bool expand_home(std::string_view text, std::size_t& at, std::string& out)
{
    for (const std::string_view form : {std::string_view{"HOME"}, std::string_view{"{HOME}"}}) {
        if (text.substr(at, form.size()) == form) {
            const std::size_t end = at + form.size();
            const bool name_goes_on =
                form.back() != '}' && end < text.size() &&
                (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_');
            if (name_goes_on) {
                return false;
            }
            const char* home = std::getenv("HOME");
            out += home != nullptr ? home : "";
            at = end;
            return true;
        }
    }
    return false;
}

// The value of an assignment as a shell reads it: one word of unquoted, "double-quoted" (\ before
// $ ` " \ escapes) and 'single-quoted' pieces, $HOME expanded outside single quotes. False for an
// unterminated quote or another variable.
bool shell_word(std::string_view text, std::string& value)
{
    value.clear();
    std::size_t at = 0;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r') {
        const char next = text[at++];
        if (next == '\'') {
            const std::size_t end = text.find('\'', at);
            if (end == std::string_view::npos) {
                return false;
            }
            value += text.substr(at, end - at);
            at = end + 1;
        } else if (next == '"') {
            for (;;) {
                if (at >= text.size()) {
                    return false;
                }
                const char inside = text[at++];
                if (inside == '"') {
                    break;
                }
                if (inside == '\\' && at < text.size() &&
                    std::string_view{"$`\"\\"}.find(text[at]) != std::string_view::npos) {
                    value += text[at++];
                } else if (inside == '$') {
                    if (!expand_home(text, at, value)) {
                        return false;
                    }
                } else if (inside == '`') {
                    return false;
                } else {
                    value += inside;
                }
            }
        } else if (next == '\\' && at < text.size()) {
            value += text[at++];
        } else if (next == '$') {
            if (!expand_home(text, at, value)) {
                return false;
            }
        } else if (next == '`' || next == ';' || next == '|' || next == '&') {
            return false;
        } else {
            value += next;
        }
    }
    return true;
}

// XDG_PICTURES_DIR from user-dirs.dirs, the last assignment that reads as an absolute path; ""
// for none.
std::string user_dirs_pictures(const std::string& file_name)
{
    std::FILE* file = std::fopen(file_name.c_str(), "re");
    if (file == nullptr) {
        return {};
    }
    constexpr std::string_view key = "XDG_PICTURES_DIR=";
    std::string found;
    std::string line;
    for (int next = std::fgetc(file);; next = std::fgetc(file)) {
        if (next != EOF && next != '\n') {
            line += static_cast<char>(next);
            continue;
        }
        std::string_view text = line;
        const std::size_t first = text.find_first_not_of(" \t");
        text.remove_prefix(first == std::string_view::npos ? text.size() : first);
        std::string value;
        if (text.substr(0, key.size()) == key && shell_word(text.substr(key.size()), value) &&
            value.starts_with('/')) {
            found = value;
        }
        line.clear();
        if (next == EOF) {
            break;
        }
    }
    std::fclose(file);
    return found;
}

// ---- the file ----

bool write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// "textdemo-2026-12-26-101530-r004211" in `folder` (ending in "/", or "" for the current one).
std::string name_stem(const std::string& folder, std::uint32_t refresh)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d-%H%M%S", &local);
    char stem[64];
    std::snprintf(stem, sizeof stem, "textdemo-%s-r%06u", date, static_cast<unsigned>(refresh));
    return folder + stem;
}

} // namespace

void screenshot_keep_shown(std::uint32_t refresh)
{
    if (machine_virtual_clock()) {
        return;
    }
    const std::unique_lock lock(kept_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    vga_snapshot(kept_page);
    kept_refresh = refresh;
    kept_any = true;
}

std::string screenshot_folder()
{
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string config;
    if (config_home != nullptr && config_home[0] == '/') {
        config = config_home;
    } else if (home != nullptr && home[0] != '\0') {
        config = std::string(home) + "/.config";
    } else {
        return {};
    }
    const std::string pictures = user_dirs_pictures(config + "/user-dirs.dirs");
    return is_folder(pictures) ? pictures : std::string{};
}

bool screenshot_take(std::string& path, std::string& error)
{
    path.clear();
    auto page = std::make_unique<VgaSnapshot>();
    std::uint32_t refresh = 0;
    bool kept = false;
    {
        const std::lock_guard lock(kept_mutex);
        if (kept_any) {
            *page = kept_page;
            refresh = kept_refresh;
            kept = true;
        }
    }
    if (!kept) {
        // Nothing shown on the real clock yet: the page as it stands.
        vga_snapshot(*page);
        refresh = machine_refresh_count();
    }
    const std::vector<std::uint8_t> png = screenshot_png(*page, refresh);
    if (png.empty()) {
        error = "cannot compress the screenshot";
        return false;
    }

    std::string folder = screenshot_folder();
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    const std::string stem = name_stem(folder, refresh);
    constexpr int max_tries = 1000;
    for (int attempt = 1; attempt <= max_tries; ++attempt) {
        const std::string name =
            attempt == 1 ? stem + ".png" : stem + "-" + std::to_string(attempt) + ".png";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            error = "cannot create " + escaped_text(name) + ": " + std::strerror(errno);
            return false;
        }
        const bool written = write_all(fd, png);
        const int write_failure = errno;
        const bool closed = close(fd) == 0;
        if (!written || !closed) {
            const int failure = !written ? write_failure : errno;
            unlink(name.c_str());
            error = "cannot write " + escaped_text(name) + ": " + std::strerror(failure);
            return false;
        }
        path = name;
        return true;
    }
    error = "cannot name the screenshot: " + escaped_text(stem) + ".png and " +
            std::to_string(max_tries - 1) + " numbered names are taken";
    return false;
}
