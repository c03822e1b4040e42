#include "platform/vendor/link/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace phonelink {

struct H264Decoder::State {
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scale = nullptr;
  ~State() {
    avcodec_free_context(&codec);
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(scale);
  }
};

H264Decoder::H264Decoder() : state_(std::make_unique<State>()) {
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!h264) return;
  state_->codec = avcodec_alloc_context3(h264);
  // One thread and no frame reordering: a picture comes out for the unit that carries it.
  state_->codec->thread_count = 1;
  state_->codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(state_->codec, h264, nullptr) < 0) avcodec_free_context(&state_->codec);
  state_->packet = av_packet_alloc();
  state_->frame = av_frame_alloc();
}

H264Decoder::~H264Decoder() = default;

bool H264Decoder::decode(std::string_view unit, Picture& out, int width, int height) {
  if (!state_->codec || unit.empty()) return false;
  AVPacket* packet = state_->packet;
  if (av_new_packet(packet, static_cast<int>(unit.size())) < 0) return false;
  std::copy(unit.begin(), unit.end(), packet->data);
  int sent = avcodec_send_packet(state_->codec, packet);
  av_packet_unref(packet);
  if (sent < 0) return false;
  bool got = false;
  while (avcodec_receive_frame(state_->codec, state_->frame) == 0) {
    AVFrame* f = state_->frame;
    int w = width > 0 ? width : f->width;
    int h = height > 0 ? height : f->height;
    state_->scale = sws_getCachedContext(state_->scale, f->width, f->height,
                                         static_cast<AVPixelFormat>(f->format), w, h,
                                         AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!state_->scale) {
      av_frame_unref(f);
      return false;
    }
    out.width = w;
    out.height = h;
    out.stride = w * 4;
    // swscale's vector paths write whole blocks of pixels, past the end of a row whose width is
    // not a multiple of the block: the last row needs room behind it.
    constexpr std::size_t kScalerSlack = 64 * 4;
    out.bgra.resize(static_cast<std::size_t>(out.stride) * h + kScalerSlack);
    std::uint8_t* dst[1] = {out.bgra.data()};
    int dstStride[1] = {out.stride};
    sws_scale(state_->scale, f->data, f->linesize, 0, f->height, dst, dstStride);
    av_frame_unref(f);
    got = true;
  }
  return got;
}

}  // namespace phonelink
