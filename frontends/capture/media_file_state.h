#pragma once
// frontends/capture/media_file_state.h: behind a MediaFile: the container, the video's encoding
// threads and the audio's thread, shared by media_file.cpp (the container and the order packets
// enter it), video_encoder.cpp (the runs) and audio_encoder.cpp (the audio's conversion and
// encoding). Only those three include it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontends/capture/media_file.h"

extern "C" {
#include <libavutil/rational.h>

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;
struct SwrContext;
}

// Video goes out in runs of frames, each run encoded whole by an encoder of its own on one of the
// encoding threads: a run starts with a key frame and needs nothing from the one before, so the
// runs share the machine's cores however few threads the codec itself would keep busy. Every
// run's encoder is set up alike, so their streams join into one. A run's packets enter the file
// once every earlier run's have; the audio, encoded on its own thread, is held until the video
// has caught up with it, so the file stays interleaved.
// A run of the lossless video is a second; the lossy qualities' lengths are in video_encoder.cpp.
inline constexpr std::size_t lossless_run_frames = 70;

struct VideoRun {
    std::int64_t first = 0; // its first frame's number
    std::vector<VideoPicture> pictures;
    std::vector<AVPacket*> packets; // in the codec's time base
    bool done = false;
    ~VideoRun();
};

struct MediaFile::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* audio_codec = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    std::vector<std::uint8_t*> converted; // one plane per channel (planar) or one
    int converted_capacity = 0;
    std::int64_t audio_samples_sent = 0; // in the codec's rate
    int channels = 2;
    bool header_written = false;
    bool finished = false;

    // The video's encoders: how each is set up, and the threads that run them.
    VideoStreamFormat video{};
    bool global_header = false;
    const AVCodec* video_encoder = nullptr;
    AVRational video_time_base{1, 1};
    CapturePixels pixels = CapturePixels::yuv420;
    VideoPainter painter;
    std::vector<std::thread> encoders;
    std::unique_ptr<VideoRun> filling; // the run the main flow adds frames to
    std::int64_t frames_queued = 0;

    // Shared by the main flow and the encoding threads, under `mutex`: the container and what
    // waits to enter it.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<VideoRun>> runs; // in frame order, until written
    std::size_t runs_claimed = 0;               // of `runs`, from the front
    std::deque<AVPacket*> held_audio;           // in the stream's time base
    std::int64_t audio_reached = 0;             // the end of the audio encoded so far
    bool audio_complete = false;                // all of it encoded
    bool closing = false;                       // no more runs come
    std::atomic<bool> stopping{false}; // give up: a failure, or abandon (set under `mutex`)

    // The audio's own thread: FFmpeg's AAC encoder alone runs at some 15 times real time, too
    // slow to share the main flow with the demo. The main flow queues what the music rendered.
    std::thread audio_encoder;
    std::mutex audio_mutex;
    std::condition_variable audio_changed;
    std::deque<std::vector<float>> audio_queue;
    std::size_t audio_queued_frames = 0;
    bool audio_closing = false; // everything is queued: encode it, drain the encoder, end

    mutable std::mutex error_mutex; // taken inside `mutex`, never around it
    std::string error;
    int error_code = 0;          // FFmpeg's code of the first failure, 0 for one without
    std::uint64_t bytes_out = 0; // the container's bytes, counted before the output is closed

    // media_file.cpp: failures, the container and what enters it, the threads' end.
    bool fail(const std::string& what, int code);
    bool failed() const;
    bool write_packet(AVPacket* out);
    void write_ready(bool video_complete);
    bool collect(AVCodecContext* codec, AVPacket* scratch, std::vector<AVPacket*>& out);
    void give_up();
    void stop_encoders();
    ~State();

    // media_file.cpp: the stages of MediaFile::open, in its order.
    bool open_container(const std::string& path, const char* container);
    bool add_video_stream(const VideoStreamFormat& video_format, VideoPainter video_painter,
                          AVCodecID codec_id);
    bool add_audio_stream(const AudioStreamFormat& audio, AVCodecID codec_id);
    bool write_header(const std::string& path);
    void start_encoders();

    // video_encoder.cpp: the runs, on the encoding threads.
    std::size_t frames_a_run() const; // by the quality, or the lossless video's
    AVCodecContext* open_video_encoder();
    bool encode_run(VideoRun& run);
    void encoding_thread();
    bool submit_run();

    // audio_encoder.cpp: the audio, on its own thread.
    bool encode_samples(const float* samples, std::size_t frames);
    void audio_thread();
    bool drain_audio();
    bool encode_audio_frame(AVFrame* frame);
    bool encode_audio(bool all);
    bool convert_audio(const float* samples, int frames);
};
