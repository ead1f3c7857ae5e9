// tests/frontends/capture/capture_test.cpp: the capture frontend, read back by FFmpeg's own
// command-line tools: the streams of each container, pictures against the scan-out of the same
// refresh from --dump-pages, the music against a render of our own through libopenmpt, and the
// file after an interruption and on a full disk.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/recorders.h"
#include "machine/vga.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

bool ffmpeg_tools_available()
{
    return std::system("ffprobe -version >/dev/null 2>&1") == 0 &&
           std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

#define REQUIRE_CAPTURE_TOOLS()                                                                    \
    if (!data_set_available()) {                                                                   \
        GTEST_SKIP() << "the generated data set is not built";                                     \
    }                                                                                              \
    if (!ffmpeg_tools_available()) {                                                               \
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed";                                    \
    }

// Standard output of a shell command (our temporary paths hold no spaces or quotes).
std::string command_output(const std::string& command)
{
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    pclose(pipe);
    return out;
}

std::vector<std::string> capture_arguments(const fs::path& file, int max_ticks)
{
    return {"--data",      TEXTDEMO_DATA_DIR, "--record",
            file.string(), "--max-ticks",     std::to_string(max_ticks)};
}

// ffprobe's "key=value" lines of each stream, in order, with the frames counted by decoding.
// `input` is a file, or ffprobe's input with the shell's redirection ("pipe:0 < FILE").
std::vector<std::map<std::string, std::string>> probe_streams(const std::string& input)
{
    const std::string text = command_output(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames,duration,"
        "sample_rate,channels,color_space,color_range,color_primaries:stream_tags=DURATION "
        "-of default=noprint_wrappers=0 " +
        input + " 2>&1");
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") {
            streams.emplace_back();
        } else if (const auto equals = line.find('=');
                   equals != std::string::npos && !streams.empty()) {
            std::string key = line.substr(0, equals);
            if (key.rfind("TAG:", 0) == 0) {
                key = "tag_duration";
            }
            streams.back()[key] = line.substr(equals + 1);
        }
    }
    return streams;
}

struct VideoPacket {
    long long pts;
    long long dts;
    bool key;
};

// The video stream's packets in file order.
std::vector<VideoPacket> probe_video_packets(const fs::path& file)
{
    const std::string text = command_output("ffprobe -v error -select_streams v "
                                            "-show_entries packet=pts,dts,flags -of csv " +
                                            file.string() + " 2>&1");
    std::vector<VideoPacket> packets;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        VideoPacket packet{};
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "packet,%lld,%lld,%7s", &packet.pts, &packet.dts, flags) ==
            3) {
            packet.key = flags[0] == 'K';
            packets.push_back(packet);
        }
    }
    return packets;
}

// A stream's length in seconds: its own duration, else the Matroska tag (HH:MM:SS.nnnnnnnnn).
double stream_seconds(const std::map<std::string, std::string>& stream)
{
    const auto duration = stream.find("duration");
    if (duration != stream.end() && duration->second != "N/A") {
        return std::stod(duration->second);
    }
    const auto tag = stream.find("tag_duration");
    if (tag == stream.end()) {
        return -1;
    }
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    std::sscanf(tag->second.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds);
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::string decode_frame(const fs::path& file, int index, const char* pixel_format)
{
    return command_output("ffmpeg -v error -i " + file.string() + " -vf 'select=eq(n\\," +
                          std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt " +
                          pixel_format + " - 2>/dev/null");
}

// The 0xRRGGBB dots of a picture as FFmpeg decodes them (frame `index` of a video).
std::vector<std::uint32_t> decode_rgb(const fs::path& file, int index)
{
    const std::string raw = decode_frame(file, index, "rgb24");
    std::vector<std::uint32_t> dots(raw.size() / 3);
    for (std::size_t dot = 0; dot < dots.size(); ++dot) {
        dots[dot] = std::uint32_t{static_cast<std::uint8_t>(raw[3 * dot])} << 16 |
                    std::uint32_t{static_cast<std::uint8_t>(raw[3 * dot + 1])} << 8 |
                    static_cast<std::uint8_t>(raw[3 * dot + 2]);
    }
    return dots;
}

// The picture of one dumped refresh as the capture should draw it: its scan-out, each dot's
// register widened from 6 bits, in a centred 4:3 area of `left`, `top`, `area_width` x
// `area_height` (each output dot the source dot under its centre), black around it.
std::vector<std::uint32_t> expected_picture(const PageRecord& record, int cell_dots, int width,
                                            int height, int left, int top, int area_width,
                                            int area_height)
{
    const std::vector<std::uint8_t> dots = scan_out_record(record, cell_dots);
    const int source_width = 80 * cell_dots;
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(width * height), 0);
    for (int y = 0; y < area_height; ++y) {
        for (int x = 0; x < area_width; ++x) {
            const int source_y = (2 * y + 1) * 400 / (2 * area_height);
            const int source_x = (2 * x + 1) * source_width / (2 * area_width);
            const std::uint8_t index =
                dots[static_cast<std::size_t>(source_y * source_width + source_x)];
            std::uint32_t rgb = 0;
            for (int component = 0; component < 3; ++component) {
                const int six =
                    record.registers[static_cast<std::size_t>(3 * index + component)] & 63;
                rgb = rgb << 8 | static_cast<std::uint32_t>((six * 255 + 31) / 63);
            }
            picture[static_cast<std::size_t>((top + y) * width + left + x)] = rgb;
        }
    }
    return picture;
}

// PSNR of a decoded 4:2:0 picture's luma against the BT.709 limited-range luma of the expected
// dots. Luma, because the colour planes hold a quarter of the dots by design: the shade
// characters' dot-sized colour patterns cannot survive that in any encoder.
double luma_psnr(const std::string& yuv, const std::vector<std::uint32_t>& expected)
{
    double squares = 0;
    for (std::size_t dot = 0; dot < expected.size(); ++dot) {
        const double red = (expected[dot] >> 16) & 0xFF;
        const double green = (expected[dot] >> 8) & 0xFF;
        const double blue = expected[dot] & 0xFF;
        const double luma = 16.0 + 219.0 * (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255;
        const double difference = static_cast<std::uint8_t>(yuv[dot]) - luma;
        squares += difference * difference;
    }
    const double mean = squares / static_cast<double>(expected.size());
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

const PageRecord& record_of(const std::vector<PageRecord>& records, std::uint32_t refresh)
{
    return *std::find_if(records.begin(), records.end(),
                         [refresh](const PageRecord& record) { return record.refresh == refresh; });
}

// The module rendered on its own: the demo's gain (800 per cent: the player's level), looping,
// no dither, the default interpolation, clamped, as 16-bit samples.
std::vector<std::int16_t> reference_music(int rate_hz, int channels, std::size_t frames)
{
    std::ifstream file(fs::path(TEXTDEMO_DATA_DIR) / "ppp.s3m", std::ios::binary);
    openmpt::module player(file);
    player.ctl_set_integer("dither", 0);
    player.set_repeat_count(-1);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t done = 0; done < frames;) {
        const std::size_t count = std::min<std::size_t>(frames - done, 1000);
        float* out = samples.data() + done * static_cast<std::size_t>(channels);
        done += channels == 2 ? player.read_interleaved_stereo(rate_hz, count, out)
                              : player.read(rate_hz, count, out);
    }
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const long value = std::lrint(std::clamp(samples[index], -1.0f, 1.0f) * 32768.0f);
        pcm[index] = static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L));
    }
    return pcm;
}

std::vector<std::int16_t> decode_pcm(const fs::path& file, int channels)
{
    const std::string raw =
        command_output("ffmpeg -v error -i " + file.string() + " -map 0:a -f s16le -ac " +
                       std::to_string(channels) + " - 2>/dev/null");
    std::vector<std::int16_t> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    return pcm;
}

} // namespace

struct ContainerCase {
    const char* note;
    const char* file;
    std::vector<std::string> extra;
    const char* video_codec; // empty: no video stream
    const char* pix_fmt;
    const char* audio_codec;
    const char* frame_rate; // ffprobe's r_frame_rate
    int frames;             // of 140 refreshes
    int audio_rate;
    int channels;
};

TEST(Capture, EachContainerHoldsOneFramePerRefreshAndTheAudioBesideIt)
{
    REQUIRE_CAPTURE_TOOLS();
    constexpr int refreshes = 140;
    const std::vector<ContainerCase> cases = {
        {"mp4: H.264 and AAC at the adapter's rate",
         "out.mp4",
         {},
         "h264",
         "yuv420p",
         "aac",
         "35043/500",
         refreshes,
         44100,
         2},
        {"mp4 at 60 frames a second",
         "sixty.mp4",
         {"--fps", "60"},
         "h264",
         "yuv420p",
         "aac",
         "60/1",
         120,
         44100,
         2}, // ceil(140 x 60 / 70.086)
        // Matroska stores no decoding times: with the B-frames of the slower qualities ffprobe
        // cannot give the first ones, which the packets' check below reads.
        {"mkv: H.264 and FLAC, at 22.05 kHz mono",
         "out.mkv",
         {"--rate", "22050", "--mono", "--quality", "fast"},
         "h264",
         "yuv420p",
         "flac",
         nullptr,
         refreshes,
         22050,
         1},
        {"mkv lossless: FFV1 in RGB",
         "lossless.mkv",
         {"--lossless"},
         "ffv1",
         "bgr0",
         "flac",
         nullptr,
         refreshes,
         44100,
         2},
        {"webm: VP9 and Opus at 48 kHz",
         "out.webm",
         {},
         "vp9",
         "yuv420p",
         "opus",
         nullptr,
         refreshes,
         48000,
         2},
        {"wav: the music alone", "out.wav", {}, "", "", "pcm_s16le", nullptr, 0, 44100, 2},
    };
    const TempDir temp;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        auto arguments = capture_arguments(temp.path / row.file, refreshes);
        arguments.insert(arguments.end(), {"--size", "320x240"});
        arguments.insert(arguments.end(), row.extra.begin(), row.extra.end());
        const RunResult run = run_textdemo(arguments);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("textdemo: wrote " + (temp.path / row.file).string()),
                  std::string::npos)
            << run.err;
        const auto streams = probe_streams(temp.path / row.file);
        ASSERT_EQ(streams.size(), *row.video_codec != '\0' ? 2u : 1u);
        const auto& audio = streams.back();
        EXPECT_EQ(audio.at("codec_name"), row.audio_codec);
        EXPECT_EQ(audio.at("sample_rate"), std::to_string(row.audio_rate));
        EXPECT_EQ(audio.at("channels"), std::to_string(row.channels));
        const double frame_seconds = 1000.0 / 70086;
        if (*row.video_codec == '\0') {
            EXPECT_NEAR(stream_seconds(audio), refreshes * frame_seconds, 0.001);
            continue;
        }
        const auto& video = streams.front();
        EXPECT_EQ(video.at("codec_name"), row.video_codec);
        EXPECT_EQ(video.at("pix_fmt"), row.pix_fmt);
        EXPECT_EQ(video.at("width"), "320");
        EXPECT_EQ(video.at("height"), "240");
        EXPECT_EQ(video.at("nb_read_frames"), std::to_string(row.frames));
        if (row.frame_rate != nullptr) {
            EXPECT_EQ(video.at("r_frame_rate"), row.frame_rate);
        }
        const bool rgb = std::string(row.pix_fmt) == "bgr0";
        EXPECT_EQ(video.at("color_space"), rgb ? "gbr" : "bt709");
        EXPECT_EQ(video.at("color_range"), rgb ? "pc" : "tv");
        EXPECT_EQ(video.at("color_primaries"), "bt709");
        const double video_seconds = stream_seconds(video);
        EXPECT_NEAR(video_seconds, refreshes * frame_seconds, frame_seconds);
        EXPECT_NEAR(stream_seconds(audio), video_seconds, frame_seconds);

        // The frames are encoded a run at a time, each run on its own: the runs must join into
        // one stream, every frame once, in order, a key frame starting each. A run is a second
        // at the fast quality and lossless; the smaller qualities' longer runs are checked below.
        const auto packets = probe_video_packets(temp.path / row.file);
        ASSERT_EQ(packets.size(), static_cast<std::size_t>(row.frames));
        std::vector<long long> times;
        for (std::size_t index = 0; index < packets.size(); ++index) {
            times.push_back(packets[index].pts);
            if (index > 0) {
                EXPECT_GT(packets[index].dts, packets[index - 1].dts) << "packet " << index;
            }
        }
        std::sort(times.begin(), times.end());
        EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());
        EXPECT_TRUE(packets[0].key);
        const bool second_runs =
            std::string(row.pix_fmt) == "bgr0" ||
            std::find(row.extra.begin(), row.extra.end(), "fast") != row.extra.end();
        if (second_runs) {
            EXPECT_TRUE(packets[70].key);
        }
    }
}

// The seconds of video are encoded at once on many threads and the audio on another, yet the
// file must not depend on which of them finished first.
TEST(Capture, TheSameRunWritesTheSameFile)
{
    REQUIRE_CAPTURE_TOOLS();
    const TempDir temp;
    std::vector<std::string> files;
    for (const char* name : {"first.mp4", "second.mp4"}) {
        auto arguments = capture_arguments(temp.path / name, 420);
        arguments.insert(arguments.end(), {"--size", "320x240"});
        const RunResult run = run_textdemo(arguments);
        ASSERT_EQ(run.status, 3) << run.err;
        std::ifstream file(temp.path / name, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(files[0].size(), 10000u);
    EXPECT_TRUE(files[0] == files[1]);

    // VP9's encoders share their rows between threads; the video must not depend on them either
    // (WebM's container gives every file identifiers of its own, so the packets are compared).
    std::vector<std::string> videos;
    for (const char* name : {"first.webm", "second.webm"}) {
        auto arguments = capture_arguments(temp.path / name, 420);
        arguments.insert(arguments.end(), {"--size", "320x240"});
        const RunResult run = run_textdemo(arguments);
        ASSERT_EQ(run.status, 3) << run.err;
        videos.push_back(command_output("ffmpeg -v error -i " + (temp.path / name).string() +
                                        " -map 0:v -c copy -f md5 - 2>&1"));
    }
    EXPECT_NE(videos[0].find("MD5="), std::string::npos) << videos[0];
    EXPECT_EQ(videos[0], videos[1]);
}

TEST(Capture, TheDemoRunsAsInAHeadlessRunKeysIncluded)
{
    REQUIRE_CAPTURE_TOOLS();
    const TempDir temp;
    const fs::path keys = temp.path / "keys.txt";
    write_text(keys, "1500 down esc\n1504 up esc\n"); // leaves the wobble early
    const auto run_with = [&](std::vector<std::string> arguments, const std::string& tag) {
        arguments.insert(arguments.end(),
                         {"--keys", keys.string(), "--max-ticks", "1700", "--trace",
                          (temp.path / (tag + ".trace")).string(), "--dump-pages",
                          (temp.path / (tag + ".pages")).string()});
        return run_textdemo(arguments);
    };
    const RunResult headless = run_with(headless_arguments(TEXTDEMO_DATA_DIR), "headless");
    const RunResult captured = run_with(
        {"--data", TEXTDEMO_DATA_DIR, "--record", (temp.path / "out.wav").string()}, "capture");
    EXPECT_EQ(headless.status, 3);
    EXPECT_EQ(captured.status, 3) << captured.err;
    EXPECT_EQ(captured.out, headless.out);
    // Rendered with another interpolation, the music still moves the same way, and the keys
    // arrive at the same refreshes.
    EXPECT_EQ(read_text(temp.path / "capture.trace"), read_text(temp.path / "headless.trace"));
    EXPECT_TRUE(read_text(temp.path / "capture.pages") == read_text(temp.path / "headless.pages"));
}

struct PictureCase {
    const char* note;
    const char* file;
    std::vector<std::string> extra;
    int width, height;                      // of the picture
    int left, top, area_width, area_height; // the 4:3 area inside it
    int cell_dots;
    double minimum_psnr; // 99: equal dot for dot
};

TEST(Capture, PicturesAreTheScanOutOfTheSameRefresh)
{
    REQUIRE_CAPTURE_TOOLS();
    constexpr int refreshes = 200; // the intro's first page; blinking hidden at 180, shown at 200
    const std::vector<PictureCase> cases = {
        {"PNG folder, 4:3", "pictures/", {"--size", "960x720"}, 960, 720, 0, 0, 960, 720, 9, 99},
        {"PNG folder letterboxed left and right, 8-dot cells",
         "wide/",
         {"--size", "800x300", "--dots", "8"},
         800,
         300,
         200,
         0,
         400,
         300,
         8,
         99},
        {"FFV1, bars above and below",
         "lossless.mkv",
         {"--lossless", "--size", "400x400"},
         400,
         400,
         0,
         50,
         400,
         300,
         9,
         99},
        {"H.264 at the default quality and size (luma)",
         "out.mp4",
         {},
         1440,
         1080,
         0,
         0,
         1440,
         1080,
         9,
         40},
        {"H.264 with bars left and right, 8-dot cells",
         "bars.mp4",
         {"--size", "640x360", "--dots", "8"},
         640,
         360,
         80,
         0,
         480,
         360,
         8,
         40},
    };
    const TempDir temp;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        const fs::path dump = temp.path / "pages.bin";
        auto arguments = capture_arguments(temp.path / row.file, refreshes);
        arguments.insert(arguments.end(), {"--dump-pages", dump.string()});
        arguments.insert(arguments.end(), row.extra.begin(), row.extra.end());
        const RunResult run = run_textdemo(arguments);
        ASSERT_EQ(run.status, 3) << run.err;
        const auto records = read_dump(dump);
        for (const std::uint32_t refresh : {180u, 200u}) {
            SCOPED_TRACE("refresh " + std::to_string(refresh));
            const bool folder = std::string(row.file).back() == '/';
            char name[16];
            std::snprintf(name, sizeof name, "%06u.png", refresh);
            const fs::path file = folder ? temp.path / row.file / name : temp.path / row.file;
            const int index = folder ? 0 : static_cast<int>(refresh) - 1;
            const auto expected =
                expected_picture(record_of(records, refresh), row.cell_dots, row.width, row.height,
                                 row.left, row.top, row.area_width, row.area_height);
            if (row.minimum_psnr >= 99) {
                const auto decoded = decode_rgb(file, index);
                ASSERT_EQ(decoded.size(), expected.size());
                EXPECT_TRUE(decoded == expected);
            } else {
                const std::string yuv = decode_frame(file, index, "yuv420p");
                ASSERT_EQ(yuv.size(), expected.size() * 3 / 2);
                EXPECT_GE(luma_psnr(yuv, expected), row.minimum_psnr);
            }
        }
    }
}

// Every frame of a video, decoded to `pixel_format`.
std::string decode_all_frames(const fs::path& file, const char* pixel_format)
{
    return command_output("ffmpeg -v error -i " + file.string() +
                          " -fps_mode passthrough -f rawvideo -pix_fmt " + pixel_format +
                          " - 2>/dev/null");
}

TEST(Capture, EachQualityMakesAVideoTrueToTheDots)
{
    REQUIRE_CAPTURE_TOOLS();
    constexpr int refreshes = 300;
    constexpr std::size_t dots = 320 * 240;
    const TempDir temp;
    // The reference: the lossless capture of the same refreshes, every frame's dots.
    auto arguments = capture_arguments(temp.path / "lossless.mkv", refreshes);
    arguments.insert(arguments.end(), {"--lossless", "--size", "320x240"});
    ASSERT_EQ(run_textdemo(arguments).status, 3);
    const std::string rgb = decode_all_frames(temp.path / "lossless.mkv", "rgb24");
    ASSERT_EQ(rgb.size(), dots * 3 * refreshes);
    std::vector<std::uint32_t> expected(dots * refreshes);
    for (std::size_t dot = 0; dot < expected.size(); ++dot) {
        expected[dot] = std::uint32_t{static_cast<std::uint8_t>(rgb[3 * dot])} << 16 |
                        std::uint32_t{static_cast<std::uint8_t>(rgb[3 * dot + 1])} << 8 |
                        static_cast<std::uint8_t>(rgb[3 * dot + 2]);
    }
    struct QualityCase {
        const char* file;
        const char* codec;
    };
    const QualityCase containers[] = {
        {"out.mp4", "h264"}, {"out.mkv", "h264"}, {"out.webm", "vp9"}};
    for (const char* quality : {"fast", "balanced", "small"}) {
        for (const auto& container : containers) {
            SCOPED_TRACE(std::string(quality) + " " + container.file);
            const fs::path file = temp.path / container.file;
            arguments = capture_arguments(file, refreshes);
            arguments.insert(arguments.end(), {"--quality", quality, "--size", "320x240"});
            const RunResult run = run_textdemo(arguments);
            ASSERT_EQ(run.status, 3) << run.err;
            EXPECT_NE(run.err.find(std::string(", ") + quality + " quality,"), std::string::npos)
                << run.err;
            const auto streams = probe_streams(file);
            ASSERT_EQ(streams.size(), 2u);
            EXPECT_EQ(streams[0].at("codec_name"), container.codec);
            EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(refreshes));
            // A key frame a second at fast, every four seconds at the smaller qualities (not read
            // from Matroska, where ffprobe cannot time the first B-frames; its H.264 is the
            // .mp4's).
            if (std::string(container.file) != "out.mkv") {
                const std::size_t frames_a_run = std::string(quality) == "fast" ? 70 : 280;
                const auto packets = probe_video_packets(file);
                ASSERT_EQ(packets.size(), static_cast<std::size_t>(refreshes));
                for (std::size_t start = 0; start < packets.size(); start += frames_a_run) {
                    EXPECT_TRUE(packets[start].key) << "frame " << start;
                }
            }
            // The whole capture's luma against the lossless one's.
            const std::string yuv = decode_all_frames(file, "yuv420p");
            ASSERT_EQ(yuv.size(), dots * 3 / 2 * refreshes);
            std::string luma;
            for (int frame = 0; frame < refreshes; ++frame) {
                luma.append(yuv, static_cast<std::size_t>(frame) * dots * 3 / 2, dots);
            }
            EXPECT_GE(luma_psnr(luma, expected), 40.0);
        }
    }
}

// Side and middle energy of interleaved 16-bit stereo: what separation widens or narrows.
struct StereoEnergy {
    double side = 0;
    double middle = 0;
};

StereoEnergy stereo_energy(const std::vector<std::int16_t>& pcm)
{
    StereoEnergy energy;
    for (std::size_t index = 0; index + 1 < pcm.size(); index += 2) {
        const double left = pcm[index];
        const double right = pcm[index + 1];
        energy.side += (left - right) * (left - right);
        energy.middle += (left + right) * (left + right);
    }
    return energy;
}

TEST(Capture, StereoSeparationWidensTheMusicAndChangesNoRefresh)
{
    REQUIRE_CAPTURE_TOOLS();
    constexpr int refreshes = 700;
    const TempDir temp;
    std::map<int, StereoEnergy> energies;
    for (const int percent : {0, 100, 200}) {
        SCOPED_TRACE(std::to_string(percent) + " per cent");
        const std::string name = "sep" + std::to_string(percent);
        auto arguments = capture_arguments(temp.path / (name + ".wav"), refreshes);
        arguments.insert(arguments.end(),
                         {"--stereo-separation", std::to_string(percent), "--trace",
                          (temp.path / (name + ".trace")).string(), "--dump-pages",
                          (temp.path / (name + ".pages")).string()});
        const RunResult run = run_textdemo(arguments);
        ASSERT_EQ(run.status, 3) << run.err;
        energies[percent] = stereo_energy(decode_pcm(temp.path / (name + ".wav"), 2));
        EXPECT_EQ(read_text(temp.path / (name + ".trace")), read_text(temp.path / "sep0.trace"));
        EXPECT_TRUE(read_text(temp.path / (name + ".pages")) ==
                    read_text(temp.path / "sep0.pages"));
    }
    // Both sides alike at 0; at 200 the side of the mix is about twice as loud as at 100 (four
    // times the energy, less what clamping takes).
    ASSERT_GT(energies[100].side, 0.01 * energies[100].middle) << "the music is stereo";
    EXPECT_LT(energies[0].side, 1e-6 * energies[0].middle);
    EXPECT_GT(energies[200].side, 2.5 * energies[100].side);
    EXPECT_NEAR(energies[200].middle, energies[100].middle, 0.05 * energies[100].middle);
}

TEST(Capture, TheMusicIsTheModuleRenderedOnItsOwn)
{
    REQUIRE_CAPTURE_TOOLS();
    struct AudioCase {
        const char* note;
        const char* file;
        std::vector<std::string> extra;
        int rate_hz;
        int channels;
    };
    const std::vector<AudioCase> cases = {
        {"WAV, stereo at 44.1 kHz", "out.wav", {}, 44100, 2},
        {"WAV, mono at 22.05 kHz", "mono.wav", {"--rate", "22050", "--mono"}, 22050, 1},
        {"FLAC in Matroska at 48 kHz", "out.mkv", {"--rate", "48000", "--size", "64x48"}, 48000, 2},
        {"the PNG folder's audio.wav", "pictures/", {"--size", "32x24"}, 44100, 2},
    };
    constexpr int refreshes = 350;
    const TempDir temp;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        auto arguments = capture_arguments(temp.path / row.file, refreshes);
        arguments.insert(arguments.end(), row.extra.begin(), row.extra.end());
        const RunResult run = run_textdemo(arguments);
        ASSERT_EQ(run.status, 3) << run.err;
        const fs::path file = std::string(row.file).back() == '/'
                                  ? temp.path / row.file / "audio.wav"
                                  : temp.path / row.file;
        const auto captured = decode_pcm(file, row.channels);
        // By refresh n, floor(n x rate / 70.086 Hz) frames.
        const auto frames = static_cast<std::size_t>(
            std::uint64_t{refreshes} * static_cast<std::uint64_t>(row.rate_hz) * 1000 / 70086);
        ASSERT_EQ(captured.size(), frames * static_cast<std::size_t>(row.channels));
        // The player mixes in float and its last bits depend on where each render call ends,
        // so a sample that lies on a rounding edge may come out one step apart; nothing more.
        const auto reference = reference_music(row.rate_hz, row.channels, frames);
        std::size_t equal = 0;
        int largest_difference = 0;
        for (std::size_t index = 0; index < captured.size(); ++index) {
            const int difference = std::abs(captured[index] - reference[index]);
            largest_difference = std::max(largest_difference, difference);
            equal += difference == 0 ? 1 : 0;
        }
        EXPECT_LE(largest_difference, 1);
        EXPECT_GE(static_cast<double>(equal), 0.999 * static_cast<double>(captured.size()));
        // The music is playing, not silence.
        EXPECT_GT(*std::max_element(captured.begin(), captured.end()), 1000);
    }
}

// Runs textdemo with a terminal for its standard output and error: what the terminal got, as the
// pieces between line clears ("\r\033[K"), and the status.
RunResult run_on_a_terminal(const std::vector<std::string>& arguments)
{
    RunResult result;
    std::string binary = TEXTDEMO_BINARY;
    std::vector<std::string> all = arguments;
    std::vector<char*> argv{binary.data()};
    for (auto& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        const int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, STDIN_FILENO);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            result.err.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break; // EIO: the program has closed its side
        }
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> cleared_pieces(const std::string& text)
{
    std::vector<std::string> pieces;
    const std::string clear = "\r\033[K";
    std::size_t at = 0;
    for (std::size_t next = text.find(clear); next != std::string::npos;
         at = next + clear.size(), next = text.find(clear, at)) {
        pieces.push_back(text.substr(at, next - at));
    }
    pieces.push_back(text.substr(at));
    return pieces;
}

// On a terminal the progress line is rewritten in place and every other line stands whole below
// it: the machine's, the summary, then the demo's console lines held back during the run.
TEST(Capture, OnATerminalOneProgressLineIsRewrittenInPlace)
{
    REQUIRE_CAPTURE_TOOLS();
    const TempDir temp;
    struct TerminalCase {
        const char* note;
        int max_ticks; // 0: the whole demo
        std::string
            before_summary; // the last piece before the summary, or empty for a progress line
        bool console_after; // the demo's closing lines follow the summary
    };
    const std::vector<TerminalCase> cases = {
        {"stopped by --max-ticks", 300, "textdemo: stopped after 300 ticks (--max-ticks)\r\n",
         false},
        {"the whole demo", 0, "", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        const fs::path file = temp.path / "music.wav";
        std::vector<std::string> arguments{"--data", TEXTDEMO_DATA_DIR, "--record", file.string()};
        if (row.max_ticks > 0) {
            arguments.insert(arguments.end(), {"--max-ticks", std::to_string(row.max_ticks)});
        }
        const RunResult run = run_on_a_terminal(arguments);
        EXPECT_EQ(run.status, row.max_ticks > 0 ? 3 : 0) << run.err;
        const auto pieces = cleared_pieces(run.err);
        ASSERT_GE(pieces.size(), 3u) << run.err;
        const std::size_t last_progress = pieces.size() - (row.before_summary.empty() ? 2 : 3);
        for (std::size_t index = 1; index <= last_progress; ++index) {
            SCOPED_TRACE("piece " + std::to_string(index) + ": " + pieces[index]);
            EXPECT_EQ(pieces[index].rfind("textdemo: ", 0), 0u);
            EXPECT_NE(pieces[index].find(" real time, "), std::string::npos);
            EXPECT_EQ(pieces[index].find('\n'), std::string::npos) << "one line, not ended";
        }
        if (!row.before_summary.empty()) {
            EXPECT_EQ(pieces[pieces.size() - 2], row.before_summary);
        }
        const std::string& summary = pieces.back();
        EXPECT_EQ(summary.rfind("textdemo: wrote " + file.string() + ": ", 0), 0u) << summary;
        const std::size_t summary_end = summary.find("real time\r\n");
        ASSERT_NE(summary_end, std::string::npos) << summary;
        EXPECT_EQ(summary.size() > summary_end + 11, row.console_after) << summary;
    }
    // A stream of --record - is never written onto the terminal.
    const RunResult onto_terminal = run_on_a_terminal(
        {"--data", TEXTDEMO_DATA_DIR, "--record", "-", "--format", "mkv", "--max-ticks", "10"});
    EXPECT_EQ(onto_terminal.status, 2);
    EXPECT_EQ(onto_terminal.err.rfind("textdemo: --record - would write the stream onto the "
                                      "terminal: send standard output to a pipe or a file\r\n",
                                      0),
              0u)
        << onto_terminal.err;
    // Standard error a pipe: no progress line at all.
    const RunResult piped = run_textdemo(capture_arguments(temp.path / "piped.wav", 300));
    EXPECT_EQ(piped.status, 3);
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
}

TEST(Capture, TheContactSheetShowsTheChosenRefreshesLabelled)
{
    REQUIRE_CAPTURE_TOOLS();
    const TempDir temp;
    const fs::path sheet = temp.path / "sheet.png";
    const fs::path dump = temp.path / "pages.bin";
    auto arguments = capture_arguments(sheet, 400);
    arguments.insert(arguments.end(), {"--frames", "100,350,390,900", "--size", "160x120",
                                       "--dump-pages", dump.string()});
    const RunResult run = run_textdemo(arguments);
    ASSERT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("refresh 900 never came (the run ended after 400)"), std::string::npos)
        << run.err;
    // Three pictures in a row, each with its label strip, 8 dots apart and around.
    const auto streams = probe_streams(sheet);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("width"), std::to_string(3 * (160 + 8) + 8));
    EXPECT_EQ(streams[0].at("height"), std::to_string(120 + 24 + 8 + 8));
    const auto decoded = decode_rgb(sheet, 0);
    const auto records = read_dump(dump);
    const int sheet_width = 3 * (160 + 8) + 8;
    for (int tile = 0; tile < 3; ++tile) {
        const std::uint32_t refresh =
            std::array<std::uint32_t, 3>{100, 350, 390}[std::size_t(tile)];
        SCOPED_TRACE("refresh " + std::to_string(refresh));
        const auto expected =
            expected_picture(record_of(records, refresh), 9, 160, 120, 0, 0, 160, 120);
        bool equal = true;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                equal =
                    equal &&
                    decoded[static_cast<std::size_t>((8 + y) * sheet_width + 8 + tile * 168 + x)] ==
                        expected[static_cast<std::size_t>(y * 160 + x)];
            }
        }
        EXPECT_TRUE(equal);
        // The label strip holds lit dots (its text) on the sheet's dark grey.
        const auto lit = std::count_if(decoded.begin() + (8 + 120 + 4) * sheet_width,
                                       decoded.begin() + (8 + 120 + 20) * sheet_width,
                                       [](std::uint32_t dot) { return dot == 0xE0E0E0; });
        EXPECT_GT(lit, 100);
    }
}

// The CRT look against the sharp picture of the same refreshes at 1067x800: two output lines a
// picture line, and both show the dot under each column's centre. The gap line is half its beam
// line, dot for dot; each cell's mean colour, divided by the look's mean gain (the grille's 0.854
// times the lines' 0.75), is the sharp cell's but for the glow and the grille's stripes falling
// unevenly on a cell's 13 or 14 columns.
TEST(Capture, TheCrtLookKeepsEachCellsColourBehindItsScanLines)
{
    REQUIRE_CAPTURE_TOOLS();
    const TempDir temp;
    const std::array<std::uint32_t, 2> refreshes{200, 700}; // the intro's text; its picture
    std::array<std::vector<std::uint32_t>, 2> sheets;       // sharp, CRT
    std::array<std::string, 2> dumps;
    for (std::size_t look = 0; look < 2; ++look) {
        const fs::path sheet = temp.path / (look == 0 ? "sharp.png" : "crt.png");
        const fs::path dump = temp.path / (look == 0 ? "sharp.pages" : "crt.pages");
        auto arguments = capture_arguments(sheet, 700);
        arguments.insert(arguments.end(), {"--frames", "200,700", "--size", "1067x800",
                                           "--dump-pages", dump.string()});
        if (look == 1) {
            arguments.push_back("--crt");
        }
        const RunResult run = run_textdemo(arguments);
        ASSERT_EQ(run.status, 3) << run.err;
        sheets[look] = decode_rgb(sheet, 0);
        dumps[look] = read_text(dump);
    }
    EXPECT_TRUE(dumps[0] == dumps[1]) << "the look changes no page";
    constexpr int width = 1067;
    constexpr int sheet_width = 2 * (width + 8) + 8;
    const auto channel = [](std::uint32_t dot, int shift) {
        return static_cast<int>((dot >> shift) & 0xFF);
    };
    for (std::size_t tile = 0; tile < refreshes.size(); ++tile) {
        SCOPED_TRACE("refresh " + std::to_string(refreshes[tile]));
        const int left = 8 + static_cast<int>(tile) * (width + 8);
        const auto dot_of = [&](const std::vector<std::uint32_t>& sheet, int x, int y) {
            return sheet[static_cast<std::size_t>((8 + y) * sheet_width + left + x)];
        };
        int gap_misses = 0;
        int lit_beams = 0;
        for (int line = 0; line < 400; ++line) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t beam = dot_of(sheets[1], x, 2 * line);
                const std::uint32_t gap = dot_of(sheets[1], x, 2 * line + 1);
                lit_beams += beam != 0;
                for (const int shift : {16, 8, 0}) {
                    gap_misses += std::abs(channel(gap, shift) - channel(beam, shift) / 2) > 1;
                }
            }
        }
        EXPECT_EQ(gap_misses, 0);
        EXPECT_GT(lit_beams, 100000);
        // The 50 rows' cells: 16 lines by the columns whose centres fall in the cell, in both.
        const double gain = (1 + 2 * 200 / 256.0) / 3 * (1 + 128 / 256.0) / 2;
        double worst = 0;
        double total_difference = 0;
        for (int row = 0; row < 50; ++row) {
            for (int column = 0; column < 80; ++column) {
                std::array<double, 3> sharp{};
                std::array<double, 3> crt{};
                int columns = 0;
                for (int x = 0; x < width; ++x) {
                    if ((2 * x + 1) * 720 / (2 * width) / 9 != column) {
                        continue;
                    }
                    ++columns;
                    for (int y = row * 16; y < row * 16 + 16; ++y) {
                        for (int rgb = 0; rgb < 3; ++rgb) {
                            const auto index = static_cast<std::size_t>(rgb);
                            sharp[index] += channel(dot_of(sheets[0], x, y), 16 - 8 * rgb);
                            crt[index] += channel(dot_of(sheets[1], x, y), 16 - 8 * rgb);
                        }
                    }
                }
                for (std::size_t rgb = 0; rgb < 3; ++rgb) {
                    const double difference = (crt[rgb] / gain - sharp[rgb]) / (16.0 * columns);
                    worst = std::max(worst, std::abs(difference));
                    total_difference += difference;
                }
            }
        }
        // Bounds in 0..255 levels: the glow spills at most 16 into a dark cell from its left and
        // right neighbours (127 x 128/256 x 1/8 each: the field falls from half the neighbour's
        // block at the edge to none at the cell's middle), 8 from above and below (x 1/16 each over
        // the cell's 8 lines) and 2 from the corners; on 13 columns the grille's stripes fall one
        // column unevenly, up to 255 x (1 - 200/256) / 13 / 0.854 = 5; the look's roundings, 2
        // more.
        EXPECT_LE(worst, 16 + 8 + 2 + 5 + 2);
        // Over the whole picture the glow is all that remains, and it only adds.
        const double mean_difference = total_difference / (50 * 80 * 3);
        EXPECT_GE(mean_difference, -1.0);
        EXPECT_LE(mean_difference, 8.0);
    }
}

TEST(Capture, AnInterruptedCaptureIsWholeToItsLastFrame)
{
    REQUIRE_CAPTURE_TOOLS();
    const TempDir temp;
    const fs::path file = temp.path / "cut.mp4";
    auto arguments = capture_arguments(file, 100000);
    arguments.insert(arguments.end(), {"--size", "160x120"});
    std::vector<char*> argv;
    std::string binary = TEXTDEMO_BINARY;
    argv.push_back(binary.data());
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // As a shell starts a job in the foreground; one started in the background ignores
        // SIGINT, and textdemo leaves an ignored signal ignored.
        std::signal(SIGINT, SIG_DFL);
        const int null_output = open("/dev/null", O_WRONLY);
        dup2(null_output, STDOUT_FILENO);
        dup2(null_output, STDERR_FILENO);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // Interrupt once the file has grown past its first pieces (written as the run goes).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::error_code error;
    while (!(fs::exists(file, error) && fs::file_size(file, error) > 200000) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the file finished, then the end by the signal";
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    const auto streams = probe_streams(file);
    ASSERT_EQ(streams.size(), 2u);
    const int frames = std::stoi(streams[0].at("nb_read_frames"));
    EXPECT_GT(frames, 140);
    const double frame_seconds = 1000.0 / 70086;
    EXPECT_NEAR(stream_seconds(streams[0]), frames * frame_seconds, frame_seconds);
    EXPECT_NEAR(stream_seconds(streams[1]), frames * frame_seconds, frame_seconds);
    // Decodes to its end without a complaint.
    EXPECT_EQ(command_output("ffmpeg -v error -i " + file.string() + " -f null - 2>&1"), "");
}

TEST(Capture, AFileThatCannotBeWrittenEndsWithStatusOneAndTheReason)
{
    REQUIRE_CAPTURE_TOOLS();
    const TempDir temp;
    fs::create_symlink("/dev/full", temp.path / "full.mp4");
    fs::create_directory(temp.path / "locked");
    // A picture of the folder that cannot be written, while the others are written around it.
    fs::create_directories(temp.path / "pictures" / "000005.png");
    fs::permissions(temp.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct FailureCase {
        const char* note;
        fs::path file;
        std::string message;
    };
    const std::vector<FailureCase> cases = {
        {"a full disk", temp.path / "full.mp4",
         "textdemo: cannot write " + (temp.path / "full.mp4").string() +
             ": No space left on device\n"},
        {"a missing folder", temp.path / "missing" / "out.mkv",
         "textdemo: cannot write " + (temp.path / "missing" / "out.mkv").string() +
             ": No such file or directory\n"},
        {"a picture in a folder", temp.path / "pictures/",
         "textdemo: cannot write " + (temp.path / "pictures" / "000005.png").string() +
             ": Is a directory; the incomplete " + (temp.path / "pictures" / "audio.wav").string() +
             " was removed; the pictures written so far are left in " +
             (temp.path / "pictures/").string() + "\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        auto arguments = capture_arguments(row.file, 3000);
        arguments.insert(arguments.end(), {"--size", "320x240"});
        const RunResult run = run_textdemo(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.substr(run.err.find("textdemo: cannot")), row.message);
    }
    EXPECT_TRUE(fs::is_symlink(temp.path / "full.mp4")); // not ours to remove

    // A limit on file sizes stops the writes half-way: the file this run made goes again.
    const fs::path cut = temp.path / "cut.mkv";
    const fs::path err = temp.path / "err.txt";
    const int status =
        std::system(("trap '' XFSZ; ulimit -f 400; exec " TEXTDEMO_BINARY
                     " --data " TEXTDEMO_DATA_DIR " --record " +
                     cut.string() + " --max-ticks 3000 2>" + err.string() + " >/dev/null")
                        .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_text(err).substr(read_text(err).find("textdemo: cannot")),
              "textdemo: cannot write " + cut.string() + ": File too large; the incomplete " +
                  cut.string() + " was removed\n");
    EXPECT_FALSE(fs::exists(cut));
    if (geteuid() != 0) { // root writes anywhere
        const RunResult run = run_textdemo(capture_arguments(temp.path / "locked" / "a.wav", 10));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("a.wav: Permission denied"), std::string::npos) << run.err;
    }
    fs::permissions(temp.path / "locked", fs::perms::owner_all);
}

// --record - writes a stream that a reader takes from a pipe as it comes: ffprobe and ffmpeg read
// it from their standard input, which cannot seek. Standard output holds the stream alone; the
// demo's own lines go to standard error.
TEST(Capture, ToStandardOutputAStreamThatAPipeReadsWhole)
{
    REQUIRE_CAPTURE_TOOLS();
    constexpr int refreshes = 140;
    struct StreamCase {
        const char* format;
        std::string magic;       // the container's first bytes
        const char* video_codec; // empty: the music alone
        const char* audio_codec;
    };
    const StreamCase cases[] = {
        {"mkv", "\x1a\x45\xdf\xa3", "h264", "flac"},
        {"webm", "\x1a\x45\xdf\xa3", "vp9", "opus"},
        {"nut", "nut/multimedia container", "h264", "flac"},
        {"wav", "RIFF", "", "pcm_s16le"},
    };
    const TempDir temp;
    for (const StreamCase& row : cases) {
        SCOPED_TRACE(row.format);
        const RunResult run =
            run_textdemo({"--data", TEXTDEMO_DATA_DIR, "--record", "-", "--format", row.format,
                          "--size", "64x48", "--max-ticks", std::to_string(refreshes)});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("Loading music\n"), std::string::npos) << "the demo's line";
        EXPECT_NE(run.err.find("textdemo: wrote standard output: 0:02.00, "), std::string::npos)
            << run.err;
        ASSERT_EQ(run.out.substr(0, row.magic.size()), row.magic);
        const fs::path saved = temp.path / (std::string("stream.") + row.format);
        write_text(saved, run.out);

        const auto streams = probe_streams("pipe:0 < " + saved.string());
        ASSERT_EQ(streams.size(), *row.video_codec != '\0' ? 2u : 1u);
        EXPECT_EQ(streams.back().at("codec_name"), row.audio_codec);
        if (*row.video_codec != '\0') {
            EXPECT_EQ(streams.front().at("codec_name"), row.video_codec);
            EXPECT_EQ(streams.front().at("width"), "64");
            EXPECT_EQ(streams.front().at("nb_read_frames"), std::to_string(refreshes));
        }
        // Every sample of the 140 refreshes: floor(140 x 44100 / 70.086 Hz) frames, or at Opus's
        // 48 kHz that many within its coding delay.
        const std::string pcm =
            command_output("ffmpeg -v error -i pipe:0 -map 0:a -f s16le -ac 2 -ar 44100 - < " +
                           saved.string() + " 2>/dev/null");
        const std::size_t frames = pcm.size() / 4;
        const std::size_t due = std::size_t{refreshes} * 44100 * 1000 / 70086;
        if (std::string(row.audio_codec) == "opus") {
            EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(due), 1000.0);
        } else {
            EXPECT_EQ(frames, due);
        }
    }

    // A file of the stream's container, --format agreeing with its name.
    const fs::path nut = temp.path / "named.nut";
    const RunResult named =
        run_textdemo({"--data", TEXTDEMO_DATA_DIR, "--record", nut.string(), "--format", "nut",
                      "--size", "64x48", "--max-ticks", std::to_string(refreshes)});
    EXPECT_EQ(named.status, 3) << named.err;
    EXPECT_EQ(named.out.find('\0'), std::string::npos) << "only the demo's lines";
    const auto streams = probe_streams(nut);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("nb_read_frames"), std::to_string(refreshes));
    EXPECT_EQ(streams[1].at("codec_name"), "flac");
}

// A reader that goes away ends the run at once, as SIGPIPE ends a pipeline's writer, without a
// word; the exit path still runs (the page dump is whole, record by record).
TEST(Capture, AReaderThatLeavesEndsTheStreamQuietly)
{
    REQUIRE_CAPTURE_TOOLS();
    const TempDir temp;
    const fs::path dump = temp.path / "pages.bin";
    int out_pipe[2];
    int err_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    ASSERT_EQ(pipe(err_pipe), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The whole demo: a run that missed the reader's end would go on for some 15000 more.
        // The fast quality's one-second runs keep what the encoders hold when the reader goes
        // (a run an encoder, one an available core) well under the bound below.
        exec_textdemo({"--data", TEXTDEMO_DATA_DIR, "--record", "-", "--format", "mkv", "--size",
                       "64x48", "--quality", "fast", "--dump-pages", dump.string()});
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::string head;
    char buffer[4096];
    while (head.size() < 20000) {
        const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    close(out_pipe[0]);
    std::string err;
    for (ssize_t got = 0; (got = read(err_pipe[0], buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<std::size_t>(got));
    }
    close(err_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_GE(head.size(), 20000u) << err;
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << WEXITSTATUS(status) << ": " << err;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(err.find("textdemo:"), std::string::npos) << err;
    const auto size = fs::file_size(dump);
    EXPECT_EQ(size % page_record_size, 0u);
    EXPECT_LT(size / page_record_size, 3000u) << "the run went on after the reader left";
}

TEST(Capture, CommandLinesThatCannotMakeACaptureAreRefused)
{
    if (!data_set_available()) {
        GTEST_SKIP() << "the generated data set is not built";
    }
    const TempDir temp;
    const std::string avi = (temp.path / "out.avi").string();
    const std::string mp4 = (temp.path / "out.mp4").string();
    const std::string png = (temp.path / "sheet.png").string();
    const std::string wav = (temp.path / "music.wav").string();
    const std::string mkv = (temp.path / "out.mkv").string();
    struct UsageCase {
        const char* note;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<UsageCase> cases = {
        {"an unknown extension",
         {"--record", avi},
         "--record writes .mp4, .mkv, .webm, .nut, .wav, .png, a folder (a name ending in /) or - "
         "(standard output, with --format), not \"" +
             avi + "\""},
        {"another frontend beside it",
         {"--record", mp4, "--video", "none"},
         "--record writes a capture, not --video none"},
        {"the real clock",
         {"--record", mp4, "--clock", "real"},
         "--record runs on the virtual clock, not --clock real"},
        {"--video capture alone", {"--video", "capture"}, "--video capture needs --record FILE"},
        {"--fps without a capture",
         {"--fps", "60"},
         "--fps belongs to a capture: add --record FILE"},
        {"--frames with a video",
         {"--record", mp4, "--frames", "10"},
         "--frames chooses the pictures of a contact sheet (--record NAME.png), not " + mp4},
        {"--lossless with mp4",
         {"--record", mp4, "--lossless"},
         "--lossless is for .mkv (FFV1 and FLAC), not " + mp4},
        {"--quality with a WAV",
         {"--record", wav, "--quality", "small"},
         "--quality chooses the lossy video of .mp4, .mkv, .webm and .nut, not " + wav},
        {"--quality with --lossless",
         {"--record", mkv, "--lossless", "--quality", "fast"},
         "--quality chooses the lossy video of .mp4, .mkv, .webm and .nut, not --lossless"},
        {"an unknown quality",
         {"--record", mp4, "--quality", "best\x1b"},
         "--quality takes fast, balanced or small, not \"best\\x1b\""},
        {"--fps with a contact sheet",
         {"--record", png, "--fps", "30"},
         "--fps sets the frame rate of a video or a folder of pictures, not " + png},
        {"an odd frame rate",
         {"--record", mp4, "--fps", "25"},
         "--fps takes 60, 50 or 30, not \"25\""},
        {"a size without a height",
         {"--record", mp4, "--size", "640"},
         "--size takes WxH, each 16 to 8192, not \"640\""},
        {"a refresh 0",
         {"--record", png, "--frames", "5,0"},
         "--frames takes up to 100 refresh numbers (1 or more) separated by commas, not \"5,0\""},
        {"standard output without --format",
         {"--record", "-"},
         "--record - writes to standard output, where no file name says the container: add "
         "--format mkv, webm, nut or wav"},
        {"mp4 to standard output",
         {"--record", "-", "--format", "mp4"},
         "--format mp4 cannot go to standard output: its index is written at the file's start "
         "once the end is known; use mkv, webm, nut or wav"},
        {"--format against the extension",
         {"--record", mkv, "--format", "webm"},
         "--format webm does not match " + mkv + ": a file's extension names its container"},
        {"--format without a capture",
         {"--format", "mkv"},
         "--format belongs to a capture: add --record FILE"},
        {"an unknown format",
         {"--record", "-", "--format", "avi"},
         "--format takes mp4, mkv, webm, nut or wav, not \"avi\""},
        {"--lossless to standard output in webm",
         {"--record", "-", "--format", "webm", "--lossless"},
         "--lossless is for .mkv (FFV1 and FLAC), not standard output"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.note);
        auto arguments = row.arguments;
        arguments.insert(arguments.end(), {"--data", TEXTDEMO_DATA_DIR});
        const RunResult run = run_textdemo(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  "textdemo: " + row.message + "\nTry 'textdemo --help' for the options.\n");
        EXPECT_TRUE(fs::is_empty(temp.path)) << "nothing is written";
    }
    // Past the command line, the capture's own check, still before the demo starts.
    const RunResult large = run_textdemo({"--record", png, "--size", "8192x8192", "--frames",
                                          "1,2,3,4,5", "--data", TEXTDEMO_DATA_DIR});
    EXPECT_EQ(large.status, 2);
    EXPECT_EQ(large.err, "textdemo: a contact sheet of 5 pictures of 8192x8192 is too large: "
                         "choose fewer --frames or a smaller --size\n");
    EXPECT_TRUE(fs::is_empty(temp.path));
}
