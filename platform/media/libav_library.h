#pragma once
// FFmpeg's codec, utility and scaling libraries, opened on the first stream that needs them (see
// platform/base/shared_library.h). Their headers still describe every type, constant and call;
// only the binding waits.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Every call the program makes, by the library that holds it.
#define KAVO_AVUTIL_FUNCTIONS(X) \
  X(av_buffer_alloc)             \
  X(av_buffer_is_writable)       \
  X(av_buffer_ref)               \
  X(av_buffer_unref)             \
  X(av_channel_layout_copy)      \
  X(av_channel_layout_default)   \
  X(av_dict_free)                \
  X(av_dict_set)                 \
  X(av_frame_alloc)              \
  X(av_frame_free)               \
  X(av_frame_get_buffer)         \
  X(av_frame_make_writable)      \
  X(av_frame_move_ref)           \
  X(av_frame_ref)                \
  X(av_frame_unref)              \
  X(av_pix_fmt_desc_get)

#define KAVO_AVCODEC_FUNCTIONS(X) \
  X(av_new_packet)                \
  X(av_packet_alloc)              \
  X(av_packet_free)               \
  X(av_packet_unref)              \
  X(avcodec_alloc_context3)       \
  X(avcodec_find_decoder)         \
  X(avcodec_find_encoder)         \
  X(avcodec_find_encoder_by_name) \
  X(avcodec_flush_buffers)        \
  X(avcodec_free_context)         \
  X(avcodec_open2)                \
  X(avcodec_receive_frame)        \
  X(avcodec_receive_packet)       \
  X(avcodec_send_frame)           \
  X(avcodec_send_packet)

#define KAVO_SWSCALE_FUNCTIONS(X) \
  X(sws_freeContext)              \
  X(sws_getCachedContext)         \
  X(sws_getCoefficients)          \
  X(sws_getContext)               \
  X(sws_scale)                    \
  X(sws_setColorspaceDetails)

namespace media {

struct LibAvFunctions {
#define KAVO_LIBAV_POINTER(name) decltype(&::name) name = nullptr;
  KAVO_AVUTIL_FUNCTIONS(KAVO_LIBAV_POINTER)
  KAVO_AVCODEC_FUNCTIONS(KAVO_LIBAV_POINTER)
  KAVO_SWSCALE_FUNCTIONS(KAVO_LIBAV_POINTER)
#undef KAVO_LIBAV_POINTER
};

// The three libraries' calls, opened the first time; nullptr when one of them cannot be opened
// here, which is logged once. Any thread.
const LibAvFunctions* LibAv();

}  // namespace media
