#include "platform/vendor/link/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace phonelink {
namespace {

// swscale's vector paths write whole blocks of pixels, past the end of a row whose width is not
// a multiple of the block: the last row needs room behind it.
constexpr std::size_t kScalerSlack = 64 * 4;

}  // namespace

struct DecodedPicture::Frame {
  AVFrame* frame = av_frame_alloc();
  ~Frame() { av_frame_free(&frame); }
};

DecodedPicture::DecodedPicture() : frame_(std::make_unique<Frame>()) {}
DecodedPicture::~DecodedPicture() = default;

bool DecodedPicture::empty() const { return !frame_->frame || !frame_->frame->buf[0]; }
int DecodedPicture::width() const { return empty() ? 0 : frame_->frame->width; }
int DecodedPicture::height() const { return empty() ? 0 : frame_->frame->height; }

void DecodedPicture::refFrom(const DecodedPicture& other) {
  reset();
  if (!other.empty() && frame_->frame) av_frame_ref(frame_->frame, other.frame_->frame);
}

void DecodedPicture::reset() {
  if (frame_->frame) av_frame_unref(frame_->frame);
}

struct BgraConverter::State {
  SwsContext* scale = nullptr;
  ~State() { sws_freeContext(scale); }
};

BgraConverter::BgraConverter() : state_(std::make_unique<State>()) {}
BgraConverter::~BgraConverter() = default;

bool BgraConverter::convert(const DecodedPicture& picture, std::uint8_t* dst, int width, int height, bool bottomUp) {
  if (picture.empty() || !dst || width <= 0 || height <= 0) return false;
  const AVFrame* f = picture.frame_->frame;
  state_->scale = sws_getCachedContext(state_->scale, f->width, f->height, static_cast<AVPixelFormat>(f->format), width,
                                       height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!state_->scale) return false;
  const std::uint8_t* src[AV_NUM_DATA_POINTERS] = {};
  int srcStride[AV_NUM_DATA_POINTERS] = {};
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  for (int i = 0; i < AV_NUM_DATA_POINTERS && f->data[i]; ++i) {
    src[i] = f->data[i];
    srcStride[i] = f->linesize[i];
    if (bottomUp) {
      // Read from the last row up: the picture lands bottom row first without a second copy.
      const bool chroma = desc && (i == 1 || i == 2);
      const int rows = chroma ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
      src[i] = f->data[i] + static_cast<std::ptrdiff_t>(rows - 1) * f->linesize[i];
      srcStride[i] = -f->linesize[i];
    }
  }
  std::uint8_t* dstRows[1] = {dst};
  int dstStride[1] = {width * 4};
  return sws_scale(state_->scale, src, srcStride, 0, f->height, dstRows, dstStride) > 0;
}

bool BgraConverter::convert(const DecodedPicture& picture, Picture& out, int width, int height) {
  if (picture.empty()) return false;
  const int w = width > 0 ? width : picture.width();
  const int h = height > 0 ? height : picture.height();
  out.width = w;
  out.height = h;
  out.stride = w * 4;
  out.bgra.resize(static_cast<std::size_t>(out.stride) * h + kScalerSlack);
  return convert(picture, out.bgra.data(), w, h, false);
}

struct H264Decoder::State {
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  DecodedPicture last;
  BgraConverter converter;
  ~State() {
    avcodec_free_context(&codec);
    av_packet_free(&packet);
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
}

H264Decoder::~H264Decoder() = default;

bool H264Decoder::decode(std::string_view unit, DecodedPicture& out) {
  if (!state_->codec || unit.empty()) return false;
  AVPacket* packet = state_->packet;
  if (av_new_packet(packet, static_cast<int>(unit.size())) < 0) return false;
  std::copy(unit.begin(), unit.end(), packet->data);
  int sent = avcodec_send_packet(state_->codec, packet);
  av_packet_unref(packet);
  if (sent < 0) return false;
  bool got = false;
  for (;;) {
    out.reset();
    if (avcodec_receive_frame(state_->codec, out.frame_->frame) != 0) break;
    got = true;
    // With low delay one picture comes out per unit; should more, the last one counts.
    state_->last.refFrom(out);
  }
  if (got) out.refFrom(state_->last);
  state_->last.reset();
  return got;
}

bool H264Decoder::decode(std::string_view unit, Picture& out, int width, int height) {
  DecodedPicture picture;
  return decode(unit, picture) && state_->converter.convert(picture, out, width, height);
}

}  // namespace phonelink
