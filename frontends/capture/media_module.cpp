// frontends/capture/media_module.cpp: the capture's media module, textdemo-media.so, loaded only
// when a run records: it alone links FFmpeg's libraries (about 150 with their own dependencies),
// so every other run starts without binding them. It exports one function, the table of entries.

#include "frontends/capture/media_entries.h"

extern "C" __attribute__((visibility("default"))) const MediaEntries* textdemo_media_entries()
{
    // Each entry by name: the compiler holds them to the table's order, and several share a type.
    static const MediaEntries entries{
        .header = media_module_header,
        .av_audio_fifo_alloc = &::av_audio_fifo_alloc,
        .av_audio_fifo_free = &::av_audio_fifo_free,
        .av_audio_fifo_read = &::av_audio_fifo_read,
        .av_audio_fifo_size = &::av_audio_fifo_size,
        .av_audio_fifo_write = &::av_audio_fifo_write,
        .av_channel_layout_copy = &::av_channel_layout_copy,
        .av_channel_layout_default = &::av_channel_layout_default,
        .av_compare_ts = &::av_compare_ts,
        .av_frame_alloc = &::av_frame_alloc,
        .av_frame_free = &::av_frame_free,
        .av_frame_get_buffer = &::av_frame_get_buffer,
        .av_frame_make_writable = &::av_frame_make_writable,
        .av_frame_unref = &::av_frame_unref,
        .av_freep = &::av_freep,
        .av_interleaved_write_frame = &::av_interleaved_write_frame,
        .av_log_set_level = &::av_log_set_level,
        .av_opt_set = &::av_opt_set,
        .av_opt_set_int = &::av_opt_set_int,
        .av_packet_alloc = &::av_packet_alloc,
        .av_packet_free = &::av_packet_free,
        .av_packet_move_ref = &::av_packet_move_ref,
        .av_packet_rescale_ts = &::av_packet_rescale_ts,
        .av_packet_unref = &::av_packet_unref,
        .av_samples_alloc = &::av_samples_alloc,
        .av_strerror = &::av_strerror,
        .av_write_trailer = &::av_write_trailer,
        .avcodec_alloc_context3 = &::avcodec_alloc_context3,
        .avcodec_find_encoder = &::avcodec_find_encoder,
        .avcodec_find_encoder_by_name = &::avcodec_find_encoder_by_name,
        .avcodec_free_context = &::avcodec_free_context,
        .avcodec_get_name = &::avcodec_get_name,
        .avcodec_open2 = &::avcodec_open2,
        .avcodec_parameters_from_context = &::avcodec_parameters_from_context,
        .avcodec_receive_packet = &::avcodec_receive_packet,
        .avcodec_send_frame = &::avcodec_send_frame,
        .avformat_alloc_output_context2 = &::avformat_alloc_output_context2,
        .avformat_free_context = &::avformat_free_context,
        .avformat_new_stream = &::avformat_new_stream,
        .avformat_write_header = &::avformat_write_header,
        .avio_closep = &::avio_closep,
        .avio_flush = &::avio_flush,
        .avio_open = &::avio_open,
        .avio_seek = &::avio_seek,
        .swr_alloc_set_opts2 = &::swr_alloc_set_opts2,
        .swr_convert = &::swr_convert,
        .swr_free = &::swr_free,
        .swr_get_out_samples = &::swr_get_out_samples,
        .swr_init = &::swr_init,
    };
    return &entries;
}
