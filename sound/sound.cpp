// sound/sound.cpp: the sound system over libopenmpt, the audio output and the machine's refresh
// clock. One thread owns the player at a time (the audio thread on the real clock, or with nobody
// listening whoever paces under the output's pacing lock; the main flow's wait on the virtual one,
// or a worker that renders ahead of it when no sink takes the sound) and the position is published
// as one atomic word, so a status query never touches the player while it renders.

#include "sound/sound.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

#include "machine/audio_output.h"
#include "machine/escaped_text.h"
#include "machine/heard_clock.h"
#include "machine/listener_audio.h"
#include "machine/machine_control.h"
#include "machine/recorders.h"
#include "machine/vga.h"
#include "sound/setup.h"

struct SoundModule {
    std::unique_ptr<openmpt::module> player;
    std::string file_name;
    std::vector<std::uint32_t> order_patterns;
};

namespace {

constexpr std::uint32_t playback_handle = 1;
constexpr std::size_t render_chunk_frames = 256;

bool started = false;
bool initialised = false;
bool timer_installed = false;
int last_error = sound_ok;
std::string last_error_text;
TimerCallback before_retrace_callback = nullptr;
TimerCallback at_retrace_callback = nullptr;
TimerCallback in_retrace_callback = nullptr;

// The player and what the owner of the player shares with the main flow.
SoundModule* playing = nullptr;
std::uint64_t frames_rendered = 0;          // by the player's owner alone
std::atomic<std::uint64_t> heard_status{0}; // (order << 32) | row of what is heard now
std::atomic<std::int32_t> gain_millibel{0};
std::int32_t applied_gain_millibel = 0;
// What the player renders with now, by its owner; the listener's keys change the wanted values
// (machine/listener_audio.h). Silent paces keep the cheapest resampler: nobody hears them.
std::atomic<bool> listener_hears{false}; // by the main flow at the start, once the output opened
int applied_stereo_separation = 100;
int applied_interpolation = 0;
std::uint32_t latency_frames = 0;
// Channels the player renders: the listener's, or one when nobody listens (the same rows at the
// same frames, less mixing). Set before anyone renders.
int render_channels = 2;

// Positions of the last rendered chunks, so the published status trails the output buffer. They
// must reach back past the whole latency in the device's fine chunks: the page keeps 6,144 frames
// and more queued, which 64 chunks of 64 frames did not cover, so its position never moved.
struct ChunkPosition {
    std::uint64_t end_frame;
    std::uint64_t status;
};
std::array<ChunkPosition, 4096> chunk_positions{};
std::size_t chunk_count = 0;

// The same for a device output that the heard clock follows, read on the refresh thread: enough
// chunks for seconds of latency. A slot is marked as being written while it changes, so a reader
// never takes one chunk's frame with another's status.
// 64 frames are 1.45 ms at 44.1 kHz; below that rate the chunk shrinks to keep that time: a row's
// start is published up to a chunk late, and 64 frames at 22.05 kHz would be twice as late.
constexpr std::size_t heard_chunk_frames = 64;
constexpr std::uint32_t heard_chunk_rate_hz = 44100;
constexpr std::uint64_t slot_changing = ~std::uint64_t{0};
struct HeardChunk {
    std::atomic<std::uint64_t> end_frame{slot_changing};
    std::atomic<std::uint64_t> status{0};
};
std::array<HeardChunk, 16384> heard_chunks;
std::atomic<std::uint64_t> heard_chunk_count{0}; // by the player's owner
std::size_t chunk_frames = render_chunk_frames;  // set before the player's owner starts

void record_heard_chunk(std::uint64_t end_frame, std::uint64_t status)
{
    const std::uint64_t count = heard_chunk_count.load();
    HeardChunk& slot = heard_chunks[count % heard_chunks.size()];
    slot.end_frame.store(slot_changing);
    slot.status.store(status);
    slot.end_frame.store(end_frame);
    heard_chunk_count.store(count + 1);
}

// Any thread: the position after the newest chunk that has been heard by `heard_frame`; order 0,
// row 0 before the first.
std::uint64_t status_heard_at(double heard_frame)
{
    const std::uint64_t count = heard_chunk_count.load();
    // The newest few slots may be overwritten while we look: stay a quarter of the ring behind.
    const std::uint64_t kept = std::min<std::uint64_t>(count, heard_chunks.size() * 3 / 4);
    for (std::uint64_t back = 1; back <= kept; ++back) {
        const HeardChunk& slot = heard_chunks[(count - back) % heard_chunks.size()];
        const std::uint64_t end_frame = slot.end_frame.load();
        const std::uint64_t status = slot.status.load();
        if (end_frame == slot_changing || slot.end_frame.load() != end_frame) {
            continue;
        }
        if (static_cast<double>(end_frame) <= heard_frame) {
            return status;
        }
    }
    return 0;
}

int fail(int code, std::string text = {})
{
    last_error = code;
    last_error_text = std::move(text);
    return 0;
}

std::uint64_t pack_status(std::int32_t order, std::int32_t row)
{
    return (static_cast<std::uint64_t>(std::max(order, 0)) << 32) |
           static_cast<std::uint32_t>(std::max(row, 0));
}

// Player owner only. True with the newest position that has reached the listener in `heard`;
// false where the heard clock leads (the refresh publishes it then) or no chunk has been heard.
bool render_into(float* samples, std::size_t frames, std::uint64_t& heard)
{
    const int channels = render_channels;
    const auto rate = static_cast<std::int32_t>(audio_settings().rate_hz);
    std::size_t done = 0;
    if (playing != nullptr) {
        const std::int32_t gain = gain_millibel.load();
        if (gain != applied_gain_millibel) {
            playing->player->set_render_param(openmpt::module::RENDER_MASTERGAIN_MILLIBEL, gain);
            applied_gain_millibel = gain;
        }
        if (const int separation = listener_stereo_separation();
            separation != applied_stereo_separation) {
            playing->player->set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT,
                                              separation);
            applied_stereo_separation = separation;
        }
        // A seek's replay is heard by nobody either, unless a capture takes the sound after it:
        // the filter's first frames after a change are not the same.
        const bool replay_unheard = machine_replaying() && audio_sink() == nullptr;
        if (const int taps = listener_hears && !replay_unheard ? listener_interpolation() : 1;
            taps != applied_interpolation) {
            playing->player->set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH,
                                              taps);
            applied_interpolation = taps;
        }
        while (done < frames) {
            const std::size_t count = std::min(chunk_frames, frames - done);
            float* out = samples + done * static_cast<std::size_t>(channels);
            const std::size_t got = channels == 2
                                        ? playing->player->read_interleaved_stereo(rate, count, out)
                                        : playing->player->read(rate, count, out);
            if (got == 0) {
                break; // a song that does not loop has ended
            }
            done += got;
            frames_rendered += got;
            const std::uint64_t status = pack_status(playing->player->get_current_order(),
                                                     playing->player->get_current_row());
            chunk_positions[chunk_count % chunk_positions.size()] = {frames_rendered, status};
            ++chunk_count;
            record_heard_chunk(frames_rendered, status);
        }
    }
    std::fill(samples + done * static_cast<std::size_t>(channels),
              samples + frames * static_cast<std::size_t>(channels), 0.0f);
    // Loud modules can pass full scale in float; the device takes [-1, 1].
    for (std::size_t index = 0; index < frames * static_cast<std::size_t>(channels); ++index) {
        samples[index] = std::clamp(samples[index], -1.0f, 1.0f);
    }
    // The newest position that has reached the listener; where the heard clock leads, the
    // refresh publishes it instead.
    if (heard_clock_state() != HeardState::free) {
        return false;
    }
    const std::uint64_t latency = audio_latency_frames(latency_frames);
    const std::uint64_t heard_frame = frames_rendered > latency ? frames_rendered - latency : 0;
    const std::size_t kept = std::min(chunk_count, chunk_positions.size());
    for (std::size_t back = 1; back <= kept; ++back) {
        const auto& chunk = chunk_positions[(chunk_count - back) % chunk_positions.size()];
        if (chunk.end_frame <= heard_frame) {
            heard = chunk.status;
            return true;
        }
    }
    return false;
}

void audio_thread_source(float* samples, std::size_t frames)
{
    if (std::uint64_t heard = 0; render_into(samples, frames, heard)) {
        heard_status.store(heard);
    }
}

void run_callbacks()
{
    for (const auto callback :
         {before_retrace_callback, at_retrace_callback, in_retrace_callback}) {
        if (callback != nullptr) {
            callback();
        }
    }
}

// Virtual clock, the player's owner: renders exactly the frames of refresh `tick` (whole frames,
// from the start), in reads of at most 256 frames, and hands them to the sink if there is one.
// `heard` keeps the position before when no chunk was heard.
void render_refresh(std::uint32_t tick, std::vector<float>& scratch, std::uint64_t& heard)
{
    const std::uint64_t target =
        std::uint64_t{tick} * audio_settings().rate_hz * 1000 / vga_refresh_rate_mhz;
    while (playing != nullptr && frames_rendered < target) {
        const auto frames = static_cast<std::size_t>(
            std::min<std::uint64_t>(target - frames_rendered, render_chunk_frames * 16));
        scratch.resize(frames * static_cast<std::size_t>(render_channels));
        const std::uint64_t before = frames_rendered;
        render_into(scratch.data(), frames, heard);
        if (frames_rendered == before) {
            break;
        }
        if (const auto sink = audio_sink(); sink != nullptr && !machine_refresh_hidden()) {
            sink(scratch.data(), static_cast<std::size_t>(frames_rendered - before));
        }
    }
}

#if !defined(__EMSCRIPTEN__)
// ---- the music ahead of the virtual clock ----
//
// With no sink nobody takes a virtual run's music, and nothing the demo does changes its course
// (the gain only scales the discarded samples): a worker renders it ahead on a core of its own,
// refresh by refresh in the very reads the main flow's wait would make, and the wait takes each
// refresh's position from the ring. The worker owns the player until it is stopped; it stays at
// most a ring's length ahead, so a looping song does not run away.
namespace ahead {
constexpr std::uint32_t ring_ticks = 1024;
std::array<std::uint64_t, ring_ticks> positions{}; // position after refresh t at [t % ring_ticks]
std::thread worker;
bool running = false;                           // main flow
std::uint32_t taken_tick = 0;                   // main flow
std::atomic<std::uint32_t> rendered_tick{0};    // the worker: newest refresh in the ring
std::atomic<std::uint32_t> consumed_tick{0};    // the main flow: newest refresh taken
std::atomic<std::uint32_t> worker_resume_at{0}; // the worker sleeps until this is consumed; 0 awake
std::atomic<std::uint32_t> main_flow_wants{0};  // the main flow sleeps until this is rendered
std::atomic<bool> stopping{false};
std::mutex stop_lock; // the main flow's end and an exit handler's may meet
// The player's exception at refresh failed_tick, the worker's last: written before `failed`.
std::exception_ptr failure;
std::uint32_t failed_tick = 0;
std::atomic<bool> failed{false};

void run_worker(std::uint32_t tick, std::uint64_t heard)
{
    std::vector<float> scratch;
    for (;; ++tick) {
        // Full: sleep until the main flow has taken half the ring, so it wakes us seldom.
        if (tick - consumed_tick.load() > ring_ticks) {
            worker_resume_at.store(tick - ring_ticks / 2);
            for (std::uint32_t consumed = consumed_tick.load();
                 consumed < tick - ring_ticks / 2 && !stopping.load();
                 consumed = consumed_tick.load()) {
                consumed_tick.wait(consumed);
            }
            worker_resume_at.store(0);
        }
        if (stopping.load()) {
            return;
        }
        bool threw = false;
        try {
            render_refresh(tick, scratch, heard);
        } catch (...) {
            failure = std::current_exception();
            failed_tick = tick;
            failed.store(true);
            threw = true;
        }
        positions[tick % ring_ticks] = heard;
        rendered_tick.store(tick);
        if (const std::uint32_t wanted = main_flow_wants.load(); wanted != 0 && tick >= wanted) {
            rendered_tick.notify_one();
        }
        if (threw) {
            return; // the main flow throws it at that refresh, as if it had rendered it
        }
    }
}

// Main flow: the position after refresh `tick`, once the worker has rendered it.
std::uint64_t take(std::uint32_t tick)
{
    if (rendered_tick.load() < tick) {
        main_flow_wants.store(tick);
        for (std::uint32_t rendered = rendered_tick.load(); rendered < tick;
             rendered = rendered_tick.load()) {
            rendered_tick.wait(rendered);
        }
        main_flow_wants.store(0);
    }
    if (failed.load() && failed_tick == tick) {
        std::rethrow_exception(failure);
    }
    const std::uint64_t heard = positions[tick % ring_ticks];
    taken_tick = tick;
    consumed_tick.store(tick);
    if (const std::uint32_t resume = worker_resume_at.load(); resume != 0 && tick >= resume) {
        consumed_tick.notify_one();
    }
    return heard;
}

// Main flow: the worker gives the player back; whatever it rendered ahead is gone with the run.
void stop()
{
    const std::lock_guard lock(stop_lock);
    if (!running) {
        return;
    }
    stopping.store(true);
    consumed_tick.fetch_add(1); // a waiting worker wakes only to a changed word
    consumed_tick.notify_one();
    worker.join();
    running = false;
    stopping.store(false);
    failed.store(false);
    failure = nullptr;
}

void stop_at_exit()
{
    stop();
}

// Main flow, at refresh `tick` of a virtual run: the worker starts with it.
void start(std::uint32_t tick)
{
    static const bool exit_handler_registered = [] {
        std::atexit(stop_at_exit); // exit() while the worker renders: it must not outlive us
        return true;
    }();
    (void)exit_handler_registered;
    taken_tick = tick - 1;
    rendered_tick.store(tick - 1);
    consumed_tick.store(tick - 1);
    worker_resume_at.store(0);
    main_flow_wants.store(0);
    running = true;
    worker = std::thread(run_worker, tick, heard_status.load());
}
} // namespace ahead
#endif

// Main flow: before the player stops, goes or the sound system closes.
void stop_rendering_ahead()
{
#if !defined(__EMSCRIPTEN__)
    ahead::stop();
#endif
}

// Virtual clock: the main flow's wait renders refresh `tick` (or takes it from the worker that
// renders ahead), then the callbacks run.
void virtual_timer(std::uint32_t tick)
{
#if !defined(__EMSCRIPTEN__)
    // The worker follows a run refresh by refresh. A clock that starts again comes with the
    // sound's restart, which has stopped it already; any other break in the count stops it too.
    // Not in a seek's replay on the real clock: there the output takes the player at the landing.
    if (ahead::running && tick != ahead::taken_tick + 1) {
        ahead::stop();
    }
    if (!ahead::running && machine_virtual_clock() && playing != nullptr &&
        audio_sink() == nullptr && frames_rendered == 0) {
        ahead::start(tick);
    }
    if (ahead::running) {
        heard_status.store(ahead::take(tick));
    } else
#endif
    {
        static std::vector<float> scratch;
        if (std::uint64_t heard = heard_status.load(); playing != nullptr) {
            render_refresh(tick, scratch, heard);
            heard_status.store(heard);
        }
    }
    const std::uint64_t status = heard_status.load();
    recorders_trace(tick, static_cast<std::uint32_t>(status >> 32),
                    static_cast<std::uint32_t>(status));
    run_callbacks();
}

// Real clock: whoever runs the refresh's tick (the refresh thread, or the main flow waiting for
// it); the player belongs to the audio thread. With nobody listening the timer paces the music
// itself first, so the position the parts read next is the one due now.
// Where the heard clock leads, the parts get the position heard while the picture they draw now
// is on the screen: halfway between this refresh's retrace and the next, so a row's start shows
// at the retrace nearest to it, at most half a refresh early or late.
void real_timer(std::uint32_t tick)
{
    audio_pace();
    const HeardState heard = heard_clock_state();
    if (heard == HeardState::following) {
        const auto to_shown = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>((0.035 + 0.5) * 1000.0 / vga_refresh_rate_mhz));
        heard_status.store(
            status_heard_at(heard_clock_frame(std::chrono::steady_clock::now() + to_shown)));
    } else if (heard == HeardState::waiting) {
        heard_status.store(0);
    }
    const std::uint64_t status = heard_status.load();
    recorders_trace(tick, static_cast<std::uint32_t>(status >> 32),
                    static_cast<std::uint32_t>(status));
    run_callbacks();
}

// The one timer the machine is given: a seek's replay runs the virtual clock inside a real-clock
// run, and the player is the main flow's for as long as it does.
void sound_timer(std::uint32_t tick)
{
    if (machine_virtual_clock() || machine_replaying()) {
        virtual_timer(tick);
    } else {
        real_timer(tick);
    }
}

std::string file_problem(const char* verb, const char* file_name)
{
    return std::string("cannot ") + verb + " " + escaped_text(file_name) + ": " +
           std::strerror(errno);
}

std::uint32_t read_u16(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return read_u16(bytes, offset) | (read_u16(bytes, offset + 2) << 16);
}

// The player loads a cut-short S3M without complaint and plays silence or noise where the data
// is missing; we refuse it instead, naming what lies beyond the end.
std::string s3m_truncation(const std::vector<std::uint8_t>& bytes, const char* file_name)
{
    if (bytes.size() < 0x60 || std::memcmp(bytes.data() + 0x2C, "SCRM", 4) != 0) {
        return {};
    }
    const std::size_t size = bytes.size();
    const auto cut = [&](const std::string& what, std::uint64_t end) {
        return escaped_text(file_name) + " is cut short: " + what + " needs " +
               std::to_string(end) + " bytes, the file has " + std::to_string(size);
    };
    const std::uint32_t orders = read_u16(bytes, 0x20);
    const std::uint32_t instruments = read_u16(bytes, 0x22);
    const std::uint32_t patterns = read_u16(bytes, 0x24);
    const std::uint64_t pointers_end = 0x60 + orders + 2ull * instruments + 2ull * patterns;
    if (pointers_end > size) {
        return cut("the order list and pointers", pointers_end);
    }
    const std::size_t instrument_pointers = 0x60 + orders;
    for (std::uint32_t index = 0; index < instruments; ++index) {
        const std::uint64_t header = 16ull * read_u16(bytes, instrument_pointers + 2 * index);
        if (header == 0) {
            continue;
        }
        if (header + 80 > size) {
            return cut("sample " + std::to_string(index + 1) + "'s header", header + 80);
        }
        const auto at = static_cast<std::size_t>(header);
        if (bytes[at] != 1) {
            continue; // not a PCM sample: no data
        }
        const std::uint64_t data =
            16ull * ((std::uint64_t{bytes[at + 0x0D]} << 16) | read_u16(bytes, at + 0x0E));
        std::uint64_t length = read_u32(bytes, at + 0x10);
        const std::uint8_t flags = bytes[at + 0x1F];
        length *= (flags & 4) ? 2 : 1;
        length *= (flags & 2) ? 2 : 1;
        if (data + length > size) {
            return cut("sample " + std::to_string(index + 1) + "'s data", data + length);
        }
    }
    const std::size_t pattern_pointers = instrument_pointers + 2 * instruments;
    for (std::uint32_t index = 0; index < patterns; ++index) {
        const std::uint64_t start = 16ull * read_u16(bytes, pattern_pointers + 2 * index);
        if (start == 0) {
            continue;
        }
        if (start + 2 > size) {
            return cut("pattern " + std::to_string(index), start + 2);
        }
        const std::uint64_t end = start + read_u16(bytes, static_cast<std::size_t>(start));
        if (end > size) {
            return cut("pattern " + std::to_string(index), end);
        }
    }
    return {};
}

} // namespace

int sound_startup()
{
    started = true;
    last_error = sound_ok;
    last_error_text.clear();
    gain_millibel.store(0);
    return 1;
}

int sound_setup_dialog()
{
    if (!started) {
        return fail(sound_error_not_started);
    }
    if (setup_screens_enabled() && !run_setup_screens()) {
        last_error = sound_ok; // left with Esc: not a failure
        last_error_text.clear();
        return 0;
    }
    return 1;
}

std::uint32_t sound_refresh_rate()
{
    return audio_settings().refresh_measurable ? vga_refresh_rate_mhz : 0;
}

int sound_init()
{
    if (!started) {
        return fail(sound_error_not_started);
    }
    initialised = true;
    return 1;
}

SoundModule* sound_load_module(const char* file_name)
{
    if (!initialised) {
        fail(sound_error_not_started);
        return nullptr;
    }
    std::FILE* file = std::fopen(file_name, "rb");
    if (file == nullptr) {
        fail(sound_error_no_file, file_problem("open", file_name));
        return nullptr;
    }
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> block{};
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
        bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    const bool read_failed = std::ferror(file) != 0;
    std::fclose(file);
    if (read_failed) {
        fail(sound_error_read, file_problem("read", file_name));
        return nullptr;
    }
    if (const std::string cut = s3m_truncation(bytes, file_name); !cut.empty()) {
        fail(sound_error_truncated_module, cut);
        return nullptr;
    }
    auto module = std::make_unique<SoundModule>();
    module->file_name = file_name;
    try {
        module->player = std::make_unique<openmpt::module>(bytes);
        module->player->ctl_set_integer("dither", 0);
        for (std::int32_t order = 0; order < module->player->get_num_orders(); ++order) {
            module->order_patterns.push_back(
                static_cast<std::uint32_t>(std::max(module->player->get_order_pattern(order), 0)));
        }
    } catch (const std::bad_alloc&) {
        fail(sound_error_no_memory, "not enough memory to load " + escaped_text(file_name));
        return nullptr;
    } catch (const std::exception& error) {
        fail(sound_error_bad_module, escaped_text(file_name) +
                                         " is not a module that can be played (" +
                                         escaped_text(error.what()) + ")");
        return nullptr;
    }
    return module.release();
}

int sound_set_timer_callbacks(std::uint32_t rate_mhz, int synchronise, TimerCallback before_retrace,
                              TimerCallback at_retrace, TimerCallback in_retrace)
{
    if (!initialised) {
        return fail(sound_error_not_started);
    }
    if (rate_mhz < 1000 || rate_mhz > 1000000) {
        return fail(sound_error_timer,
                    "timer rate " + std::to_string(rate_mhz) + " mHz is outside 1..1000 Hz");
    }
    before_retrace_callback = before_retrace;
    at_retrace_callback = at_retrace;
    in_retrace_callback = in_retrace;
    clock_set_timer(sound_timer, rate_mhz, synchronise != 0);
    audio_set_timer_paces(!machine_virtual_clock()); // real_timer paces at every tick
    timer_installed = true;
    return 1;
}

std::uint32_t sound_play_module(SoundModule* module, int loop)
{
    if (!initialised) {
        fail(sound_error_not_started);
        return 0;
    }
    if (module == nullptr || module->player == nullptr) {
        fail(sound_error_bad_handle);
        return 0;
    }
    if (playing != nullptr) {
        fail(sound_error_state, "a module is already playing");
        return 0;
    }
    module->player->set_repeat_count(loop ? -1 : 0);
    module->player->set_position_order_row(0, 0);
    frames_rendered = 0;
    chunk_count = 0;
    heard_chunk_count.store(0);
    heard_status.store(0);
    // A device output renders in finer chunks: the heard clock finds a row's start to 1.5 ms.
    heard_clock_set_offset_ms(audio_settings().av_offset_ms);
    const bool virtual_clock = machine_virtual_clock();
    const std::uint32_t rate_hz = audio_settings().rate_hz;
    chunk_frames = !virtual_clock && audio_settings().output == AudioOutput::device
                       ? std::clamp<std::size_t>(heard_chunk_frames * rate_hz / heard_chunk_rate_hz,
                                                 16, heard_chunk_frames)
                       : render_chunk_frames;
    // The player's settings go in before any thread renders: a device's thread starts rendering
    // inside audio_start. Nobody listens to the silent paces: the cheapest resampler, in mono,
    // keeps the same timing; a device that then fails to open leaves the listener's settings,
    // which time the music just the same.
    listener_audio_reset(audio_settings().stereo_separation, audio_settings().interpolation);
    const bool listened =
        virtual_clock ? audio_sink() != nullptr : audio_settings().output == AudioOutput::device;
    listener_hears.store(listened);
    render_channels = listened ? audio_settings().channels : 1;
    applied_interpolation = listened ? listener_interpolation() : 1;
    applied_stereo_separation = listener_stereo_separation();
    module->player->set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH,
                                     applied_interpolation);
    module->player->set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT,
                                     applied_stereo_separation);
    playing = module;
    // A replay after a restart finds the output open and held; it plays on once the seek lands.
    if (!virtual_clock && !machine_replaying()) {
        audio_start(audio_thread_source, latency_frames);
    }
    return playback_handle;
}

int sound_set_amplification(std::uint32_t per_cent)
{
    // 800 per cent is the player's own level, loud but unclipped for a typical module; 100 per
    // cent, the level a card plays at without amplification, is 18 dB below it.
    const double millibel =
        per_cent == 0 ? -10000.0 : 2000.0 * std::log10(static_cast<double>(per_cent) / 800.0);
    gain_millibel.store(static_cast<std::int32_t>(std::clamp(millibel, -10000.0, 2000.0)));
    return 1;
}

int sound_play_status(std::uint32_t playback, PlayStatus* status)
{
    if (playback != playback_handle || playing == nullptr || status == nullptr) {
        return fail(sound_error_bad_handle, "no playback with handle " + std::to_string(playback));
    }
    const std::uint64_t heard = heard_status.load();
    status->position = static_cast<std::uint32_t>(heard >> 32);
    status->row = static_cast<std::uint32_t>(heard);
    status->pattern = status->position < playing->order_patterns.size()
                          ? playing->order_patterns[status->position]
                          : 0;
    return 1;
}

int sound_stop_module(std::uint32_t playback)
{
    if (playback != playback_handle || playing == nullptr) {
        return fail(sound_error_bad_handle, "no playback with handle " + std::to_string(playback));
    }
    stop_rendering_ahead();
    audio_stop();
    playing = nullptr;
    return 1;
}

int sound_free_module(SoundModule* module)
{
    if (module == nullptr) {
        return fail(sound_error_bad_handle, "no module to free");
    }
    if (module == playing) {
        return fail(sound_error_state, "the module is still playing");
    }
    delete module;
    return 1;
}

int sound_remove_timer_callbacks()
{
    if (!timer_installed) {
        return fail(sound_error_timer, "no timer is running");
    }
    clock_remove_timer();
    audio_set_timer_paces(false);
    timer_installed = false;
    return 1;
}

int sound_close()
{
    if (timer_installed) {
        clock_remove_timer();
        audio_set_timer_paces(false);
        timer_installed = false;
    }
    stop_rendering_ahead();
    audio_stop();
    // A module still playing here belongs to a failed run; the process is about to end with it.
    playing = nullptr;
    initialised = false;
    started = false;
    return 1;
}

int sound_restart()
{
    if (timer_installed) {
        clock_remove_timer();
        timer_installed = false;
    }
    // The output is held (or there is none): nobody renders while the module goes.
    stop_rendering_ahead();
    delete playing;
    playing = nullptr;
    return 1;
}

int sound_last_error()
{
    return last_error;
}

const char* sound_error_message(int code)
{
    if (code == last_error && !last_error_text.empty()) {
        return last_error_text.c_str();
    }
    switch (code) {
    case sound_ok:
        return "no error";
    case sound_error_not_started:
        return "the sound system is not started";
    case sound_error_no_file:
        return "the module file cannot be opened";
    case sound_error_read:
        return "the module file cannot be read";
    case sound_error_bad_module:
        return "the file is not a module that can be played";
    case sound_error_truncated_module:
        return "the module file is cut short";
    case sound_error_no_memory:
        return "not enough memory";
    case sound_error_bad_handle:
        return "no such module or playback";
    case sound_error_timer:
        return "the timer cannot be set";
    case sound_error_state:
        return "the operation does not fit the sound system's state";
    case sound_error_setup:
        return "the sound setup failed";
    case sound_error_player:
        return "the player failed";
    default:
        return "unknown error";
    }
}
