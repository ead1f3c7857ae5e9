// frontends/capture/capture.cpp: the capture frontend. It runs in the main flow's wait on the
// virtual clock: at refresh n the adapter's state of refresh n is copied for the video's frame
// (scanned out, scaled by nearest dots and encoded later, on the encoding threads), and the audio
// up to floor(n x rate / 70.086 Hz) goes with it, so the file is frame exact however long each
// step takes. A signal ends the run at the main flow's next wait through the ordinary exit
// (machine/termination.cpp), and the exit handler finishes the file at the last whole frame.
// To standard output (--record -) the stream gets the descriptor standard output had, and
// descriptor 1 becomes standard error's, so no line of the demo's enters the stream; a reader
// that goes away ends the run at once, quietly, by SIGPIPE, as a pipeline's writers end.

#include "frontends/capture/capture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "frontends/capture/capture_formats.h"
#include "frontends/capture/capture_picture.h"
#include "frontends/capture/media_file.h"
#include "frontends/capture/media_loader.h"
#include "frontends/capture/picture_folder.h"
#include "frontends/capture/png_writer.h"
#include "machine/audio_output.h"
#include "machine/console.h"
#include "machine/crt.h"
#include "machine/escaped_text.h"
#include "machine/font.h"
#include "machine/machine_control.h"
#include "machine/picture.h"
#include "machine/recorders.h"
#include "machine/termination.h"
#include "machine/vga.h"
#include "parts/part_sequence.h"

namespace {

// ---- the parts, by the music's position ----

// Where each part starts in a run that no key cuts short, from the part sequence, and the outro:
// the music after the last part's end, while the demo waits for its final key.
struct Section {
    SongPoint start;
    const char* name;
};
constexpr std::array<Section, part_sequence.size() + 1> sections = [] {
    std::array<Section, part_sequence.size() + 1> result{};
    for (std::size_t index = 0; index < part_sequence.size(); ++index) {
        result[index] = {part_start(index), part_sequence[index].name};
    }
    result.back() = {part_start(part_sequence.size()), "outro"};
    return result;
}();
// The progress line's 100 %.
constexpr std::uint32_t demo_end_order = sections.back().start.position;

// The last section to start at or before `position`; a part that draws no frame starts where the
// next one does, so it is passed over.
const char* section_name(SongPosition position)
{
    const char* name = sections[0].name;
    for (const auto& section : sections) {
        if (song_reached(section.start, position.order, position.row)) {
            name = section.name;
        }
    }
    return name;
}

// The contact sheet's default moments: one typical picture of each part (two of the tunnel's
// zooms, two of the landscape), by the music's position.
struct SheetMoment {
    std::uint32_t order;
    std::uint32_t row;
};
constexpr std::array<SheetMoment, 8> default_sheet_moments{{
    {0, 50},
    {2, 16},
    {5, 8},
    {6, 32},
    {8, 32},
    {12, 0},
    {15, 32},
    {19, 8},
}};

// ---- state ----

struct SheetTile {
    std::uint32_t refresh = 0;
    std::string label;
    std::vector<std::uint32_t> dots; // tile_width x tile_height
};

struct Capture {
    FrontendSettings settings;
    CaptureKind kind = CaptureKind::mp4;
    std::string path;       // the file (or the folder, with a trailing /), or "-"
    std::string audio_path; // the file the audio is in: path, or the folder's audio.wav
    bool created = false;   // audio_path is a regular file this run created
    int stream_fd = -1;     // standard output's own descriptor, for --record -
    bool reader_gone = false; // the stream's reader went away: the run ends without a word
    MediaFile media;
    PngWriter png;          // the contact sheet
    PictureFolder pictures; // a folder of pictures
    bool has_video = false;
    bool failed = false;

    // The picture: the scan-out, scaled into its width x height by nearest dots, or in the CRT
    // look (--crt) at that size.
    CaptureScaling scaling;
    bool crt = false;
    VgaSnapshot snapshot; // the sheet draws on the main flow
    std::array<std::uint8_t, scanout_max_width * scanout_height> dots{};
    VideoPicture video_picture; // a video's frames and the folder's pictures: on their threads

    // Time.
    int fps = 0;                 // 0: one frame per refresh
    std::uint32_t refreshes = 0; // the newest presented
    // The first presented: 1, or where --start-at put the run. The frame grid and the sound start
    // there.
    std::uint32_t first_refresh = 0;
    std::int64_t frames_written = 0;
    std::uint64_t audio_frames_written = 0;
    std::uint32_t rate_hz = 44100;
    int channels = 2;
    std::vector<float> audio_pending; // rendered, not yet due
    std::chrono::steady_clock::time_point started_at;

    // The contact sheet.
    std::vector<SheetTile> tiles;
    std::size_t next_moment = 0;

    // The progress line, and the console lines held back while it shows.
    bool progress = false;
    std::chrono::steady_clock::time_point progress_at;
    std::string held_console;
};

// On the heap and released by capture_stop: a static's destructor could run before the exit
// handler that still needs it.
Capture* capture = nullptr;

bool to_standard_output(const Capture& c)
{
    return c.stream_fd >= 0;
}

// A file as the messages name it.
std::string shown_name(const std::string& file)
{
    return file == record_to_standard_output ? std::string("standard output") : escaped_text(file);
}

void hold_console(const char* bytes, std::size_t size)
{
    capture->held_console.append(bytes, size);
}

// Another line takes the progress line's place; the next refresh shows it again below.
void clear_progress()
{
    write_all(STDERR_FILENO, "\r\033[K", 4);
    capture->progress_at = {};
}

double elapsed_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - capture->started_at)
        .count();
}

double seconds_of(std::uint32_t refreshes)
{
    return refreshes * 1000.0 / vga_refresh_rate_mhz;
}

std::string clock_text(double seconds, int decimals)
{
    const auto whole_minutes = static_cast<int>(seconds / 60);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%0*.*f", whole_minutes, decimals > 0 ? decimals + 3 : 2,
                  decimals, seconds - whole_minutes * 60.0);
    return text;
}

std::string size_text(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= 1000000) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    }
    return text;
}

// ---- failures ----

// A write failed: say which file and why, take away a half-written file this run created, and
// end the run with status 1.
void fail_write(const std::string& file, const std::string& reason)
{
    if (capture->progress) {
        clear_progress();
    }
    capture->media.abandon();
    capture->pictures.abandon();
    std::string what;
    if (capture->created && unlink(capture->audio_path.c_str()) == 0) {
        what = "; the incomplete " + escaped_text(capture->audio_path) + " was removed";
    } else if (capture->kind != CaptureKind::pictures && capture->kind != CaptureKind::sheet &&
               !to_standard_output(*capture)) {
        what = "; what was written is left as it is, incomplete";
    }
    if (capture->kind == CaptureKind::pictures) {
        what += "; the pictures written so far are left in " + escaped_text(capture->path);
    }
    std::fprintf(stderr, "textdemo: cannot write %s: %s%s\n", shown_name(file).c_str(),
                 reason.c_str(), what.c_str());
    capture->failed = true;
}

// The stream's reader went away: nothing more can reach it, and nobody is left to tell. The run
// ends as SIGPIPE would have ended it, but through the exit path, so the recorders' files and the
// terminal's line are whole.
void end_for_gone_reader()
{
    if (capture->progress) {
        clear_progress();
    }
    capture->media.abandon();
    capture->failed = true;
    capture->reader_gone = true;
    termination_request(SIGPIPE);
}

bool check_media()
{
    if (capture->media.reader_gone()) {
        end_for_gone_reader();
        return false;
    }
    if (!capture->media.error().empty()) {
        fail_write(capture->audio_path, capture->media.error());
        return false;
    }
    return true;
}

// ---- the picture ----

void scan_out_refresh(Capture& c, std::uint32_t refresh)
{
    vga_snapshot(c.snapshot);
    scan_out(c.snapshot, blink_visible_at(refresh), c.settings.cell_dots, c.dots);
}

// The scan-out of a refresh's snapshot, into this thread's own dots.
ScannedDots scan_out_picture(const Capture& c, const VideoPicture& picture)
{
    thread_local std::vector<std::uint8_t> dots(scanout_max_width * scanout_height);
    const std::span<std::uint8_t, scanout_max_width * scanout_height> scanned(dots);
    scan_out(picture.snapshot, picture.blink_visible, c.settings.cell_dots, scanned);
    return scanned;
}

// The CRT look of a picture at the capture's size, each thread with its own screen (the look
// keeps the picture's dots and glow).
void draw_crt(const Capture& c, const VgaSnapshot& snapshot, bool blink_visible, std::uint32_t* out,
              std::ptrdiff_t stride)
{
    thread_local CrtScreen screen;
    if (screen.width != c.scaling.width || screen.height != c.scaling.height ||
        screen.cell_dots != c.settings.cell_dots) {
        screen = crt_screen(c.settings.cell_dots, c.scaling.width, c.scaling.height);
    }
    crt_draw_whole(screen, snapshot, blink_visible, out, stride);
}

// Any picture of the capture as 0xFFRRGGBB dots, `stride` words a line.
void draw_picture(const Capture& c, const VideoPicture& picture, std::uint32_t* out,
                  std::ptrdiff_t stride)
{
    if (c.crt) {
        draw_crt(c, picture.snapshot, picture.blink_visible, out, stride);
        return;
    }
    draw_rgb(c.scaling, picture.snapshot, scan_out_picture(c, picture), out, stride);
}

// On an encoding thread: one video frame, from its refresh's snapshot.
void paint_video(const Capture& c, const VideoPicture& picture, CapturePixels pixels,
                 AVFrame* frame)
{
    if (c.crt) {
        if (pixels == CapturePixels::rgb32) {
            draw_crt(c, picture.snapshot, picture.blink_visible,
                     reinterpret_cast<std::uint32_t*>(frame->data[0]), frame->linesize[0] / 4);
            return;
        }
        thread_local std::vector<std::uint32_t> rgb;
        rgb.resize(static_cast<std::size_t>(c.scaling.width) *
                   static_cast<std::size_t>(c.scaling.height));
        draw_crt(c, picture.snapshot, picture.blink_visible, rgb.data(), c.scaling.width);
        const YuvPlanes planes{{frame->data[0], frame->data[1], frame->data[2]},
                               {frame->linesize[0], frame->linesize[1], frame->linesize[2]}};
        draw_yuv_from_rgb(c.scaling.width, c.scaling.height, rgb.data(), planes);
        return;
    }
    const ScannedDots scanned = scan_out_picture(c, picture);
    if (pixels == CapturePixels::rgb32) {
        draw_rgb(c.scaling, picture.snapshot, scanned,
                 reinterpret_cast<std::uint32_t*>(frame->data[0]), frame->linesize[0] / 4);
    } else {
        const YuvPlanes planes{{frame->data[0], frame->data[1], frame->data[2]},
                               {frame->linesize[0], frame->linesize[1], frame->linesize[2]}};
        draw_yuv(c.scaling, picture.snapshot, scanned, planes);
    }
}

// ---- the contact sheet ----

constexpr int sheet_label_height = 24;
constexpr int sheet_gap = 8;

void draw_label(std::vector<std::uint32_t>& sheet, int sheet_width, int left, int top,
                const std::string& text)
{
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto character = static_cast<std::uint8_t>(text[index]);
        for (int line = 0; line < 16; ++line) {
            const std::uint8_t bits = font_8x16[static_cast<std::size_t>(character * 16 + line)];
            for (int dot = 0; dot < 8; ++dot) {
                const int x = left + static_cast<int>(index) * 8 + dot;
                if ((bits & (0x80 >> dot)) != 0 && x < sheet_width) {
                    sheet[static_cast<std::size_t>((top + line) * sheet_width + x)] = 0xFFE0E0E0u;
                }
            }
        }
    }
}

void take_tile(Capture& c, std::uint32_t refresh)
{
    SheetTile tile;
    tile.refresh = refresh;
    const SongPosition position = recorders_song_position();
    tile.label = std::string(section_name(position)) + "  " +
                 clock_text(seconds_of(refresh - 1), 2) + "  refresh " + std::to_string(refresh);
    tile.dots.resize(static_cast<std::size_t>(c.scaling.width) *
                     static_cast<std::size_t>(c.scaling.height));
    if (c.crt) {
        draw_crt(c, c.snapshot, blink_visible_at(refresh), tile.dots.data(), c.scaling.width);
    } else {
        draw_rgb(c.scaling, c.snapshot, c.dots, tile.dots.data(), c.scaling.width);
    }
    c.tiles.push_back(std::move(tile));
}

bool write_sheet(Capture& c)
{
    if (c.tiles.empty()) {
        std::fprintf(stderr,
                     "textdemo: the run ended after %u refreshes, before any picture of "
                     "the contact sheet; %s is not written\n",
                     c.refreshes, escaped_text(c.path).c_str());
        return false;
    }
    for (const std::uint32_t wanted : c.settings.sheet_refreshes) {
        if (wanted > c.refreshes) {
            std::fprintf(stderr,
                         "textdemo: refresh %u never came (the run ended after %u); the "
                         "contact sheet leaves it out\n",
                         wanted, c.refreshes);
        }
    }
    const int columns = std::min<int>(4, static_cast<int>(c.tiles.size()));
    const int rows = (static_cast<int>(c.tiles.size()) + columns - 1) / columns;
    const int cell_width = c.scaling.width + sheet_gap;
    const int cell_height = c.scaling.height + sheet_label_height + sheet_gap;
    const int sheet_width = columns * cell_width + sheet_gap;
    const int sheet_height = rows * cell_height + sheet_gap;
    std::vector<std::uint32_t> sheet(static_cast<std::size_t>(sheet_width) *
                                         static_cast<std::size_t>(sheet_height),
                                     0xFF202020u);
    for (std::size_t index = 0; index < c.tiles.size(); ++index) {
        const int left = sheet_gap + static_cast<int>(index) % columns * cell_width;
        const int top = sheet_gap + static_cast<int>(index) / columns * cell_height;
        for (int y = 0; y < c.scaling.height; ++y) {
            std::memcpy(&sheet[static_cast<std::size_t>((top + y) * sheet_width + left)],
                        &c.tiles[index].dots[static_cast<std::size_t>(y * c.scaling.width)],
                        static_cast<std::size_t>(c.scaling.width) * 4);
        }
        draw_label(sheet, sheet_width, left, top + c.scaling.height + 4, c.tiles[index].label);
    }
    std::string error;
    if (!c.png.write(c.path, sheet.data(), sheet_width, sheet_height, error)) {
        fail_write(c.path, error);
        return false;
    }
    return true;
}

// ---- each refresh ----

// The output frames that show refresh `refresh`: at --fps, frame k shows the refresh on screen at
// k / fps, the one with (refresh - 1) / 70.086 Hz <= k / fps < refresh / 70.086 Hz.
std::int64_t frames_through(const Capture& c, std::uint32_t shown_refresh)
{
    const std::uint32_t refresh = shown_refresh - c.first_refresh + 1;
    if (c.fps == 0) {
        return refresh;
    }
    const std::uint64_t scaled = std::uint64_t{refresh} * static_cast<std::uint64_t>(c.fps) * 1000;
    return static_cast<std::int64_t>((scaled + vga_refresh_rate_mhz - 1) / vga_refresh_rate_mhz);
}

// The music's frames by the end of refresh `refresh`, counted from the start of the whole run.
std::uint64_t music_frames_by(const Capture& c, std::uint32_t refresh)
{
    return std::uint64_t{refresh} * c.rate_hz * 1000 / vga_refresh_rate_mhz;
}

// The sound of the refreshes shown so far: the machine hands over the music from the first
// shown refresh on, so the file's frames are the whole run's from there.
void write_due_audio(Capture& c, std::uint32_t refresh)
{
    const std::uint64_t due = music_frames_by(c, refresh) - music_frames_by(c, c.first_refresh - 1);
    const auto channels = static_cast<std::size_t>(c.channels);
    const std::size_t pending_frames = c.audio_pending.size() / channels;
    const auto wanted = static_cast<std::size_t>(due - c.audio_frames_written);
    // Before the music starts (and after a song without a loop ends) the machine is silent.
    if (pending_frames < wanted) {
        c.audio_pending.resize(wanted * channels, 0.0f);
    }
    if (wanted > 0 && !c.media.write_audio(c.audio_pending.data(), wanted)) {
        return;
    }
    c.audio_pending.erase(c.audio_pending.begin(),
                          c.audio_pending.begin() + static_cast<std::ptrdiff_t>(wanted * channels));
    c.audio_frames_written = due;
}

// ", balanced quality" for a lossy video, which --quality chose; nothing for any other file.
std::string quality_text(const Capture& c)
{
    const bool lossy_video = (c.kind == CaptureKind::mp4 || c.kind == CaptureKind::mkv ||
                              c.kind == CaptureKind::webm || c.kind == CaptureKind::nut) &&
                             !c.settings.lossless;
    if (!lossy_video) {
        return {};
    }
    constexpr std::array<const char*, 3> names{"fast", "balanced", "small"};
    return std::string(", ") + names[static_cast<std::size_t>(c.settings.quality)] + " quality";
}

void show_progress(Capture& c)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - c.progress_at < std::chrono::milliseconds(100)) {
        return;
    }
    c.progress_at = now;
    const SongPosition position = recorders_song_position();
    const double elapsed = elapsed_seconds();
    const double speed = elapsed > 0 ? seconds_of(c.refreshes) / elapsed : 0.0;
    const double done = (position.order * 64.0 + position.row) / (demo_end_order * 64.0);
    std::string left = "?";
    if (done > 0.01 && done < 1.0) {
        left = clock_text(elapsed / done - elapsed, 0);
    } else if (done >= 1.0) {
        left = "0:00";
    }
    char line[200];
    const int length = std::snprintf(
        line, sizeof line,
        "\r\033[Ktextdemo: %s, order %u row %u, %lld frames%s, %.1fx real time, %s left",
        section_name(position), position.order, position.row,
        static_cast<long long>(c.frames_written), quality_text(c).c_str(), speed, left.c_str());
    write_all(STDERR_FILENO, line, static_cast<std::size_t>(std::clamp(length, 0, 199)));
}

// Whether the contact sheet takes refresh `refresh`: one of --frames, or without them the first
// refresh at or past the next default moment.
bool sheet_wants(Capture& c, std::uint32_t refresh)
{
    const auto& chosen = c.settings.sheet_refreshes;
    if (!chosen.empty()) {
        return std::find(chosen.begin(), chosen.end(), refresh) != chosen.end();
    }
    if (c.next_moment >= default_sheet_moments.size()) {
        return false;
    }
    const SongPosition at = recorders_song_position();
    const SheetMoment& moment = default_sheet_moments[c.next_moment];
    if (at.order < moment.order || (at.order == moment.order && at.row < moment.row)) {
        return false;
    }
    ++c.next_moment;
    return true;
}

// Inside the main flow's wait, at the retrace of refresh `refresh` (1, 2, ...).
void present_capture(std::uint32_t refresh)
{
    Capture& c = *capture;
    if (c.failed) {
        return;
    }
    c.refreshes = refresh;
    if (c.first_refresh == 0) {
        c.first_refresh = refresh;
    }
    if (c.kind == CaptureKind::sheet) {
        const bool chosen = sheet_wants(c, refresh);
        if (chosen) {
            scan_out_refresh(c, refresh);
            take_tile(c, refresh);
        }
        ++c.frames_written;
    } else {
        write_due_audio(c, refresh);
        if (!check_media()) {
            machine_request_exit(1);
            return;
        }
        const std::int64_t through = c.has_video ? frames_through(c, refresh) : refresh;
        if (c.has_video && through > c.frames_written) {
            vga_snapshot(c.video_picture.snapshot);
            c.video_picture.blink_visible = blink_visible_at(refresh);
        }
        while (c.frames_written < through) {
            if (!c.has_video) {
                ++c.frames_written;
                continue;
            }
            if (c.kind == CaptureKind::pictures) {
                if (!c.pictures.write(c.video_picture, c.frames_written + 1)) {
                    fail_write(c.pictures.failed_path(), c.pictures.error());
                    machine_request_exit(1);
                    return;
                }
            } else if (!c.media.write_video(c.video_picture)) {
                check_media();
                machine_request_exit(1);
                return;
            }
            ++c.frames_written;
        }
    }
    if (c.progress) {
        show_progress(c);
    }
}

// From inside the main flow's wait, after each piece the music renders.
void take_audio(const float* samples, std::size_t frames)
{
    capture->audio_pending.insert(capture->audio_pending.end(), samples,
                                  samples + frames * static_cast<std::size_t>(capture->channels));
}

bool path_exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool regular_file(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

[[noreturn]] void cannot_start(const std::string& file, const std::string& reason)
{
    std::fprintf(stderr, "textdemo: cannot write %s: %s\n", shown_name(file).c_str(),
                 reason.c_str());
    std::exit(1);
}

// --record -: the stream keeps standard output's descriptor, and descriptor 1 (every console
// write, the demo's own lines) goes to standard error from now on. SIGPIPE is ignored so that a
// write to a reader gone fails with EPIPE where the capture can end the run itself.
void take_standard_output(Capture& c)
{
    c.stream_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (c.stream_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        cannot_start(c.path, std::strerror(errno));
    }
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

bool capture_check(const std::string& file, const std::string& format, bool lossless,
                   bool quality_given, bool frames_given, bool fps_given, std::string& error)
{
    CaptureKind kind{};
    if (!capture_kind_of(file, format, kind, error)) {
        return false;
    }
    // A terminal would take the stream's bytes as its own controls.
    if (file == record_to_standard_output && isatty(STDOUT_FILENO) != 0) {
        error = "--record - would write the stream onto the terminal: send standard output to a "
                "pipe or a file";
        return false;
    }
    if (lossless && kind != CaptureKind::mkv) {
        error = "--lossless is for .mkv (FFV1 and FLAC), not " + shown_name(file);
        return false;
    }
    if (quality_given && (lossless || (kind != CaptureKind::mp4 && kind != CaptureKind::mkv &&
                                       kind != CaptureKind::webm && kind != CaptureKind::nut))) {
        error = std::string("--quality chooses the lossy video of .mp4, .mkv, .webm and .nut, "
                            "not ") +
                (lossless ? "--lossless" : shown_name(file));
        return false;
    }
    if (frames_given && kind != CaptureKind::sheet) {
        error = "--frames chooses the pictures of a contact sheet (--record NAME.png), not " +
                shown_name(file);
        return false;
    }
    if (fps_given && (kind == CaptureKind::sheet || kind == CaptureKind::wav)) {
        error =
            "--fps sets the frame rate of a video or a folder of pictures, not " + shown_name(file);
        return false;
    }
    return true;
}

bool capture_start(const FrontendSettings& settings, std::string& error)
{
    capture = new Capture;
    Capture& c = *capture;
    c.settings = settings;
    c.path = settings.record_file;
    if (!capture_kind_of(c.path, settings.record_format, c.kind, error)) {
        return false;
    }
    // Every kind writes through FFmpeg (the WAV and the PNG pictures too): its module first.
    if (!media_module_load(error)) {
        return false;
    }
    c.fps = settings.frames_per_second;
    c.rate_hz = audio_settings().rate_hz;
    c.channels = audio_settings().channels;
    c.scaling.source_width = scanout_width(settings.cell_dots);
    c.crt = crt_look(); // --crt; a capture has no setup screens and no keys to change it
    c.has_video = c.kind != CaptureKind::wav;
    c.scaling.width = settings.width;
    c.scaling.height = settings.height;
    if (c.kind == CaptureKind::sheet && !settings.size_given) {
        c.scaling.width = 480;
        c.scaling.height = 360;
    }
    // The sheet keeps its pictures until the end: a grid past a gigabyte is refused, not tried.
    const std::size_t sheet_pictures = settings.sheet_refreshes.empty()
                                           ? default_sheet_moments.size()
                                           : settings.sheet_refreshes.size();
    if (c.kind == CaptureKind::sheet && sheet_pictures * static_cast<std::size_t>(c.scaling.width) *
                                                static_cast<std::size_t>(c.scaling.height) >
                                            (std::size_t{1} << 28)) {
        error = "a contact sheet of " + std::to_string(sheet_pictures) + " pictures of " +
                std::to_string(c.scaling.width) + "x" + std::to_string(c.scaling.height) +
                " is too large: choose fewer --frames or a smaller --size";
        return false;
    }
    const bool four_two_zero = c.kind == CaptureKind::mp4 || c.kind == CaptureKind::webm ||
                               c.kind == CaptureKind::nut ||
                               (c.kind == CaptureKind::mkv && !settings.lossless);
    if (four_two_zero && (c.scaling.width % 2 != 0 || c.scaling.height % 2 != 0)) {
        std::fprintf(
            stderr, "textdemo: --size %dx%d rounded to %dx%d (the codec takes even sizes)\n",
            c.scaling.width, c.scaling.height, c.scaling.width & ~1, c.scaling.height & ~1);
        c.scaling.width &= ~1;
        c.scaling.height &= ~1;
    }
    if (c.has_video) {
        build_scaling(c.scaling, four_two_zero);
    }

    if (c.kind == CaptureKind::pictures) {
        if (c.path.back() != '/') {
            c.path += '/';
        }
        if (mkdir(c.path.c_str(), 0777) != 0 && errno != EEXIST) {
            cannot_start(c.path, std::strerror(errno));
        }
        c.audio_path = c.path + "audio.wav";
        c.pictures.open(c.path, c.scaling.width, c.scaling.height,
                        [&c](const VideoPicture& picture, std::uint32_t* dots) {
                            draw_picture(c, picture, dots, c.scaling.width);
                        });
    } else if (c.kind != CaptureKind::sheet) {
        c.audio_path = c.path;
    }
    if (c.path == record_to_standard_output) {
        take_standard_output(c);
    }
    if (!c.audio_path.empty()) {
        const bool existed = to_standard_output(c) || path_exists(c.audio_path);
        VideoStreamFormat video;
        video.width = c.scaling.width;
        video.height = c.scaling.height;
        if (c.fps != 0) {
            video.rate_numerator = c.fps;
            video.rate_denominator = 1;
        }
        video.lossless = settings.lossless;
        video.quality = settings.quality;
        const bool in_file = c.kind != CaptureKind::pictures && c.has_video;
        const std::string url =
            to_standard_output(c) ? "pipe:" + std::to_string(c.stream_fd) : c.audio_path;
        const bool opened =
            c.media.open(url, c.kind == CaptureKind::pictures ? CaptureKind::wav : c.kind,
                         in_file ? &video : nullptr, {static_cast<int>(c.rate_hz), c.channels},
                         [&c](const VideoPicture& picture, CapturePixels pixels, AVFrame* frame) {
                             paint_video(c, picture, pixels, frame);
                         });
        c.created = !existed && regular_file(c.audio_path);
        if (!opened && c.media.reader_gone()) {
            end_for_gone_reader(); // before the first refresh: the run ends at the first wait
        } else if (!opened) {
            const std::string reason = c.media.error();
            c.media.abandon();
            if (c.created) {
                unlink(c.audio_path.c_str());
            }
            cannot_start(c.audio_path, reason);
        }
    }

    if (c.kind != CaptureKind::sheet) {
        audio_set_sink(take_audio); // a sheet has no sound: the music plays at its cheapest
    }
    machine_set_present(present_capture);
    c.progress = isatty(STDERR_FILENO) != 0;
    if (c.progress) {
        console_set_hooks({hold_console, nullptr, clear_progress});
    }
    if (c.failed) {
        return true; // the reader had gone already: the exit was asked for
    }
    c.started_at = std::chrono::steady_clock::now();
    return true;
}

void capture_stop()
{
    if (capture == nullptr) {
        return;
    }
    Capture& c = *capture;
    machine_set_present(nullptr);
    audio_set_sink(nullptr);
    const bool failed_before = c.failed; // the status already says so
    bool whole = !c.failed;
    if (whole && c.kind == CaptureKind::sheet) {
        whole = write_sheet(c);
    } else if (whole && c.kind == CaptureKind::pictures && !c.pictures.finish()) {
        fail_write(c.pictures.failed_path(), c.pictures.error());
        whole = false;
    }
    if (whole && c.kind != CaptureKind::sheet) {
        whole = c.media.finish() || check_media();
    }
    const bool quiet = c.reader_gone; // the trailer may have found the reader gone too
    if (c.progress) {
        clear_progress();
    }
    if (whole) {
        struct stat info {};
        std::uint64_t size = c.png.bytes_written() + c.pictures.bytes_written();
        if (to_standard_output(c)) {
            size += c.media.bytes_written();
        } else if (!c.audio_path.empty() && stat(c.audio_path.c_str(), &info) == 0) {
            size += static_cast<std::uint64_t>(info.st_size);
        }
        const double elapsed = elapsed_seconds();
        // What the capture holds: from --start-at's refresh on, not from the run's start.
        const std::uint32_t captured = c.first_refresh == 0 ? 0 : c.refreshes - c.first_refresh + 1;
        const std::string frames = c.kind == CaptureKind::sheet
                                       ? std::to_string(c.tiles.size()) + " pictures"
                                   : c.has_video ? std::to_string(c.frames_written) + " frames"
                                                 : std::to_string(captured) + " refreshes";
        std::fprintf(stderr, "textdemo: wrote %s: %s, %s, %s%s, %.1fx real time\n",
                     shown_name(c.path).c_str(), clock_text(seconds_of(captured), 2).c_str(),
                     frames.c_str(), size_text(size).c_str(), quality_text(c).c_str(),
                     elapsed > 0 ? seconds_of(captured) / elapsed : 0.0);
    }
    if (c.progress) {
        console_set_hooks({}); // they reach into the capture, which goes now
    }
    if (!c.held_console.empty()) {
        write_all(STDOUT_FILENO, c.held_console.data(), c.held_console.size());
    }
    // A failure during the run already set the status; one while finishing has to set it here.
    const bool failed_now = !whole && !failed_before && !quiet;
    delete capture;
    capture = nullptr;
    if (failed_now) {
        // Already inside the exit: the later handlers (the recorders) still close their files,
        // then the status says the capture failed.
        recorders_close();
        std::fflush(nullptr);
        _exit(1);
    }
}
