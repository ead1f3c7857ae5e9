// frontends/capture/media_loader.cpp: finds and loads the capture's media module, then stands in
// for every FFmpeg function the capture calls, passing the call on to the module's entry. Built
// with hidden visibility: the module's own calls must reach FFmpeg, never these.

#include "frontends/capture/media_loader.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <dlfcn.h>

#include "frontends/capture/media_entries.h"
#include "machine/escaped_text.h"

#ifndef TEXTDEMO_RELATIVE_MODULE_DIR
// Keeps one table of FFmpeg function pointers for the whole program. media_module_load works out
// two paths from the running binary, opens the first that exists and publishes its table in an
// atomic pointer once the header matches. The C functions further down read that pointer through
// media_entries() and call the entry of the same name, so arguments and return codes pass
// unchanged. Loading is serialised by a lock; after that a call costs an atomic load and an
// indirect jump, from whichever thread.
#define TEXTDEMO_RELATIVE_MODULE_DIR "../libexec/textdemo"
#endif

namespace {

constexpr const char* module_file_name = "textdemo-media.so";
// Null until a table has passed the header check, then set once and never reset, so a reader that
// sees it non-null can use it without the lock.
std::atomic<const MediaEntries*> loaded_entries{nullptr};
std::mutex load_lock; // held while loading

// The order matters: load_locked takes the first path that exists, so a module beside the binary
// wins over an installed one.
std::vector<std::filesystem::path> module_candidates()
{
    std::error_code failure;
    // The kernel's link names the real executable, so the result doesn't depend on the working
    // directory, argv[0] or a symlink the program was started through.
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        // With no candidates the loop in load_locked has nothing to try and ends in its
        // missing-module error.
        return {};
    }
    const std::filesystem::path folder = binary.parent_path();
    // For /usr/bin/textdemo and the default directory: /usr/bin/textdemo-media.so, then
    // /usr/bin/../libexec/textdemo/textdemo-media.so, normalised to
    // /usr/libexec/textdemo/textdemo-media.so. An absolute directory in the macro would replace
    // the binary's folder, as operator/ does.
    return {folder / module_file_name,
            (folder / TEXTDEMO_RELATIVE_MODULE_DIR / module_file_name).lexically_normal()};
}

// The caller holds load_lock. Only a missing file moves the search on; a module that exists but
// cannot be used ends it with an error, so a broken one is reported and not masked by the next
// path. `error` is left alone on success.
bool load_locked(std::string& error)
{
    // Another thread may have finished loading while this one waited for the lock.
    if (loaded_entries.load() != nullptr) {
        return true;
    }
    std::string tried;
    std::string first_reason;
    for (const std::filesystem::path& candidate : module_candidates()) {
        tried += (tried.empty() ? "" : ", ") + escaped_text(candidate.string());
        std::error_code failure;
        // The error_code overload doesn't throw; a path that cannot be examined counts as missing.
        if (!std::filesystem::exists(candidate, failure)) {
            continue;
        }
        // RTLD_NOW resolves the module's functions here, so an FFmpeg library that is absent or
        // lacks a symbol becomes an error message now instead of ending the program at some later
        // call. RTLD_LOCAL keeps the module's symbols out of the global lookup scope.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror hands out its message once and then clears it, so it is read a single time
            // and kept; it may also be null.
            const char* reason = dlerror();
            error = "cannot load the capture's media module " + escaped_text(candidate.string()) +
                    ": " + escaped_text(reason != nullptr ? reason : "unknown reason");
            return false;
        }
        const auto entries_function =
            reinterpret_cast<MediaEntriesFunction>(dlsym(handle, media_entries_symbol));
        // A library without the expected symbol gives a null table and is refused by the same test
        // as a mismatched one.
        const MediaEntries* entries = entries_function != nullptr ? entries_function() : nullptr;
        const MediaModuleHeader& expected = media_module_header;
        // Equality is demanded, not a minimum: the table is read by member offset and FFmpeg's
        // structs are accessed directly by the capture, so both sides must have been compiled
        // against the same layouts.
        if (entries == nullptr || entries->header.size_bytes != expected.size_bytes ||
            entries->header.avcodec_version != expected.avcodec_version ||
            entries->header.avformat_version != expected.avformat_version ||
            entries->header.avutil_version != expected.avutil_version ||
            entries->header.swresample_version != expected.swresample_version) {
            // The table is static data inside the module, so `entries` must not be touched after
            // this.
            dlclose(handle);
            error = "the capture's media module " + escaped_text(candidate.string()) +
                    " was built for another textdemo or FFmpeg";
            return false;
        }
        // Stored only after the checks, so media_entries() can't hand out a table that was
        // refused.
        loaded_entries.store(entries); // kept loaded to the end: FFmpeg's threads may still run
        return true;
    }
    // Reached only when none of the candidates exists; the list in `tried` tells the user where a
    // module would have been found.
    error = "the capture's media module " + std::string(module_file_name) + " is missing (tried " +
            tried + ")";
    return false;
}

// Every call comes after media_module_load has succeeded in the capture's start; a caller that
// skipped it still gets the module, or the program ends with the reason.
const MediaEntries& media_entries()
{
    // The usual path, without the lock, since this runs on each forwarded call.
    if (const MediaEntries* entries = loaded_entries.load(); entries != nullptr) {
        return *entries;
    }
    std::string error;
    if (!media_module_load(error)) {
        std::fputs(("textdemo: " + error + "\n").c_str(), stderr);
        // Many of the forwarded functions return void or a pointer and have no way to carry a
        // reason back, so the message goes to stderr and the program stops.
        std::abort();
    }
    return *loaded_entries.load();
}

} // namespace

// The lock is held across the whole load, so threads arriving together open the module once and
// the later ones find the pointer set.
bool media_module_load(std::string& error)
{
    const std::lock_guard lock(load_lock);
    return load_locked(error);
}

// ---- FFmpeg's functions, as the capture calls them ----

extern "C" {

// C linkage and FFmpeg's exact signatures let these definitions satisfy the capture's ordinary
// calls at link time. A newly used FFmpeg function needs a definition here as well as its entry in
// the table and in media_module.cpp.
AVAudioFifo* av_audio_fifo_alloc(enum AVSampleFormat sample_fmt, int channels, int nb_samples)
{
    return media_entries().av_audio_fifo_alloc(sample_fmt, channels, nb_samples);
}

void av_audio_fifo_free(AVAudioFifo* af)
{
    media_entries().av_audio_fifo_free(af);
}

int av_audio_fifo_read(AVAudioFifo* af, void** data, int nb_samples)
{
    return media_entries().av_audio_fifo_read(af, data, nb_samples);
}

int av_audio_fifo_size(AVAudioFifo* af)
{
    return media_entries().av_audio_fifo_size(af);
}

int av_audio_fifo_write(AVAudioFifo* af, void** data, int nb_samples)
{
    return media_entries().av_audio_fifo_write(af, data, nb_samples);
}

int av_channel_layout_copy(AVChannelLayout* dst, const AVChannelLayout* src)
{
    return media_entries().av_channel_layout_copy(dst, src);
}

void av_channel_layout_default(AVChannelLayout* ch_layout, int nb_channels)
{
    media_entries().av_channel_layout_default(ch_layout, nb_channels);
}

// Even plain arithmetic is forwarded, because the program itself links none of FFmpeg's libraries.
int av_compare_ts(int64_t ts_a, AVRational tb_a, int64_t ts_b, AVRational tb_b)
{
    return media_entries().av_compare_ts(ts_a, tb_a, ts_b, tb_b);
}

AVFrame* av_frame_alloc()
{
    return media_entries().av_frame_alloc();
}

void av_frame_free(AVFrame** frame)
{
    media_entries().av_frame_free(frame);
}

int av_frame_get_buffer(AVFrame* frame, int align)
{
    return media_entries().av_frame_get_buffer(frame, align);
}

int av_frame_make_writable(AVFrame* frame)
{
    return media_entries().av_frame_make_writable(frame);
}

void av_frame_unref(AVFrame* frame)
{
    media_entries().av_frame_unref(frame);
}

// `ptr` is the address of the pointer to free, though its type is only void*; passing the pointer
// itself would compile too.
void av_freep(void* ptr)
{
    media_entries().av_freep(ptr);
}

// No lock is taken around the forwarded call, so threads sharing one container must serialise
// their writes themselves.
int av_interleaved_write_frame(AVFormatContext* s, AVPacket* pkt)
{
    return media_entries().av_interleaved_write_frame(s, pkt);
}

void av_log_set_level(int level)
{
    media_entries().av_log_set_level(level);
}

int av_opt_set(void* obj, const char* name, const char* val, int search_flags)
{
    return media_entries().av_opt_set(obj, name, val, search_flags);
}

int av_opt_set_int(void* obj, const char* name, int64_t val, int search_flags)
{
    return media_entries().av_opt_set_int(obj, name, val, search_flags);
}

AVPacket* av_packet_alloc()
{
    return media_entries().av_packet_alloc();
}

void av_packet_free(AVPacket** pkt)
{
    media_entries().av_packet_free(pkt);
}

void av_packet_move_ref(AVPacket* dst, AVPacket* src)
{
    media_entries().av_packet_move_ref(dst, src);
}

void av_packet_rescale_ts(AVPacket* pkt, AVRational tb_src, AVRational tb_dst)
{
    media_entries().av_packet_rescale_ts(pkt, tb_src, tb_dst);
}

void av_packet_unref(AVPacket* pkt)
{
    media_entries().av_packet_unref(pkt);
}

int av_samples_alloc(uint8_t** audio_data, int* linesize, int nb_channels, int nb_samples,
                     enum AVSampleFormat sample_fmt, int align)
{
    return media_entries().av_samples_alloc(audio_data, linesize, nb_channels, nb_samples,
                                            sample_fmt, align);
}

// Even the text of an FFmpeg error comes from the module.
int av_strerror(int errnum, char* errbuf, size_t errbuf_size)
{
    return media_entries().av_strerror(errnum, errbuf, errbuf_size);
}

int av_write_trailer(AVFormatContext* s)
{
    return media_entries().av_write_trailer(s);
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec)
{
    return media_entries().avcodec_alloc_context3(codec);
}

const AVCodec* avcodec_find_encoder(enum AVCodecID id)
{
    return media_entries().avcodec_find_encoder(id);
}

const AVCodec* avcodec_find_encoder_by_name(const char* name)
{
    return media_entries().avcodec_find_encoder_by_name(name);
}

void avcodec_free_context(AVCodecContext** avctx)
{
    media_entries().avcodec_free_context(avctx);
}

const char* avcodec_get_name(enum AVCodecID id)
{
    return media_entries().avcodec_get_name(id);
}

int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options)
{
    return media_entries().avcodec_open2(avctx, codec, options);
}

int avcodec_parameters_from_context(AVCodecParameters* par, const AVCodecContext* codec)
{
    return media_entries().avcodec_parameters_from_context(par, codec);
}

int avcodec_receive_packet(AVCodecContext* avctx, AVPacket* avpkt)
{
    return media_entries().avcodec_receive_packet(avctx, avpkt);
}

// A null frame is meaningful, as it starts the encoder's draining, so it is passed on unchecked.
int avcodec_send_frame(AVCodecContext* avctx, const AVFrame* frame)
{
    return media_entries().avcodec_send_frame(avctx, frame);
}

int avformat_alloc_output_context2(AVFormatContext** ctx, const AVOutputFormat* oformat,
                                   const char* format_name, const char* filename)
{
    return media_entries().avformat_alloc_output_context2(ctx, oformat, format_name, filename);
}

// What the module's FFmpeg allocated goes back to the same libraries, since both calls go through
// one table.
void avformat_free_context(AVFormatContext* s)
{
    media_entries().avformat_free_context(s);
}

AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* c)
{
    return media_entries().avformat_new_stream(s, c);
}

int avformat_write_header(AVFormatContext* s, AVDictionary** options)
{
    return media_entries().avformat_write_header(s, options);
}

int avio_closep(AVIOContext** s)
{
    return media_entries().avio_closep(s);
}

void avio_flush(AVIOContext* s)
{
    media_entries().avio_flush(s);
}

int avio_open(AVIOContext** s, const char* url, int flags)
{
    return media_entries().avio_open(s, url, flags);
}

int64_t avio_seek(AVIOContext* s, int64_t offset, int whence)
{
    return media_entries().avio_seek(s, offset, whence);
}

// Output settings come before input ones, and both groups have the same types, so a swap would
// compile unnoticed.
int swr_alloc_set_opts2(struct SwrContext** ps, AVChannelLayout* out_ch_layout,
                        enum AVSampleFormat out_sample_fmt, int out_sample_rate,
                        AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt,
                        int in_sample_rate, int log_offset, void* log_ctx)
{
    return media_entries().swr_alloc_set_opts2(ps, out_ch_layout, out_sample_fmt, out_sample_rate,
                                               in_ch_layout, in_sample_fmt, in_sample_rate,
                                               log_offset, log_ctx);
}

int swr_convert(struct SwrContext* s, uint8_t** out, int out_count, const uint8_t** in,
                int in_count)
{
    return media_entries().swr_convert(s, out, out_count, in, in_count);
}

void swr_free(struct SwrContext** s)
{
    media_entries().swr_free(s);
}

int swr_get_out_samples(struct SwrContext* s, int in_samples)
{
    return media_entries().swr_get_out_samples(s, in_samples);
}

int swr_init(struct SwrContext* s)
{
    return media_entries().swr_init(s);
}

} // extern "C"
