/*
 * Builds a table of function pointers whose types come from FFmpeg's own declarations, so an entry
 * cannot drift from the header it was compiled with. Ahead of the pointers stands a small header
 * of the table's size and four library versions, which each side computes from its own build as
 * media_module_header. The program can look up the one exported symbol, call it as a
 * MediaEntriesFunction, and compare headers before using any pointer.
 */
#pragma once
// frontends/capture/media_entries.h: what the capture's media module hands the program: the entry
// points of FFmpeg's libraries that the capture calls, taken where the module links them. The
// versions come first, so a module built against other FFmpeg headers than the program is refused.

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// Fixed-width integers only, so its own layout does not depend on the FFmpeg headers it describes.
struct MediaModuleHeader {
    // Adding or removing an entry changes this, but swapping two does not, so both sides must be
    // built from the same list. With 8-byte pointers: 20 bytes of header, 4 of padding and 48
    // entries of 8 give 408.
    std::uint32_t size_bytes; // of the MediaEntries
    // Each version is major, minor and micro packed into one integer, so a difference in any of
    // them shows.
    std::uint32_t avcodec_version;
    std::uint32_t avformat_version;
    std::uint32_t avutil_version;
    std::uint32_t swresample_version;
};

// Each member bears its function's name, so the :: is needed for decltype to mean FFmpeg's
// function and not the member being declared.
struct MediaEntries {
    // Must stay first: at offset 0 it can be read even when the rest of the layout differs.
    MediaModuleHeader header;
    decltype(&::av_audio_fifo_alloc) av_audio_fifo_alloc;
    decltype(&::av_audio_fifo_free) av_audio_fifo_free;
    decltype(&::av_audio_fifo_read) av_audio_fifo_read;
    decltype(&::av_audio_fifo_size) av_audio_fifo_size;
    decltype(&::av_audio_fifo_write) av_audio_fifo_write;
    decltype(&::av_channel_layout_copy) av_channel_layout_copy;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
    decltype(&::av_compare_ts) av_compare_ts;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer;
    decltype(&::av_frame_make_writable) av_frame_make_writable;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_freep) av_freep;
    // Takes over the packet's contents even when it fails, leaving the caller only the empty
    // AVPacket to free.
    decltype(&::av_interleaved_write_frame) av_interleaved_write_frame;
    decltype(&::av_log_set_level) av_log_set_level;
    decltype(&::av_opt_set) av_opt_set;
    decltype(&::av_opt_set_int) av_opt_set_int;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_move_ref) av_packet_move_ref;
    decltype(&::av_packet_rescale_ts) av_packet_rescale_ts;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_samples_alloc) av_samples_alloc;
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_write_trailer) av_write_trailer;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_find_encoder) avcodec_find_encoder;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_get_name) avcodec_get_name;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet;
    decltype(&::avcodec_send_frame) avcodec_send_frame;
    decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2;
    decltype(&::avformat_free_context) avformat_free_context;
    decltype(&::avformat_new_stream) avformat_new_stream;
    decltype(&::avformat_write_header) avformat_write_header;
    // Also sets the caller's pointer to null, so a later check of pb does not close the file
    // twice.
    decltype(&::avio_closep) avio_closep;
    decltype(&::avio_flush) avio_flush;
    decltype(&::avio_open) avio_open;
    // Needed by avio_tell, an inline function in FFmpeg's header that calls avio_seek, which
    // finish uses for the byte count.
    decltype(&::avio_seek) avio_seek;
    decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2;
    decltype(&::swr_convert) swr_convert;
    decltype(&::swr_free) swr_free;
    decltype(&::swr_get_out_samples) swr_get_out_samples;
    decltype(&::swr_init) swr_init;
};

// What the program and the module were built with.
constexpr MediaModuleHeader media_module_header{sizeof(MediaEntries), LIBAVCODEC_VERSION_INT,
                                                LIBAVFORMAT_VERSION_INT, LIBAVUTIL_VERSION_INT,
                                                LIBSWRESAMPLE_VERSION_INT};

// The one symbol the module exports.
inline constexpr const char* media_entries_symbol = "textdemo_media_entries";
using MediaEntriesFunction = const MediaEntries* (*)();
