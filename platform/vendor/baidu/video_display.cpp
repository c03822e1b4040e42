#include "platform/vendor/baidu/sw_player.h"

#include <libyuv/scale_argb.h>

#include "platform/media/libav_library.h"
#include "platform/vendor/link/h264_decoder.h"

namespace {
constexpr std::size_t kScalerSlack = 64 * 4;
}  // namespace

struct VideoDisplayWinBase::Scaler {
  SwsContext* context = nullptr;  // B,G,R,A pictures
  phonelink::BgraConverter converter;  // decoded pictures
  phonelink::DecodedPicture pending;   // rendered, not yet read
  ~Scaler() {
    if (context) media::LibAv()->sws_freeContext(context);
  }
};

VideoDisplayWinBase::VideoDisplayWinBase() : scaler_(std::make_unique<Scaler>()) {}

VideoDisplayWinBase::~VideoDisplayWinBase() = default;

void VideoDisplayWinBase::setDstFormat(int, int width, int height, int flag) {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  flag_ = flag;
  // Made when first read: a display whose pictures are only read at another size (a card
  // box's) never needs one.
  buffer_.clear();
  buffer_.shrink_to_fit();
  havePic_ = false;
  scaler_->pending.reset();
}

void VideoDisplayWinBase::render(const phonelink::DecodedPicture& picture) {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  if (width_ <= 0 || height_ <= 0 || picture.empty()) return;
  scaler_->pending.refFrom(picture);
  havePic_ = true;
}

std::uint8_t* VideoDisplayWinBase::sizedBuffer() {
  // libswscale's vector paths may write a block past the end of the last row.
  const std::size_t bytes = static_cast<std::size_t>(width_) * height_ * 4 + kScalerSlack;
  if (buffer_.size() != bytes) buffer_.assign(bytes, 0);
  return buffer_.data();
}

void VideoDisplayWinBase::lockFrameBuffer() {
  bufferLock_.lock();
  sizedBuffer();
  if (scaler_->pending.empty()) return;
  scaler_->converter.convert(scaler_->pending, buffer_.data(), width_, height_, flag_ == 1);
  scaler_->pending.reset();
}

bool VideoDisplayWinBase::readFrame(std::uint8_t* dst, int width, int height, bool bottomUp) {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  if (!havePic_ || !dst || width <= 0 || height <= 0) return false;
  if (!scaler_->pending.empty()) return scaler_->converter.convert(scaler_->pending, dst, width, height, bottomUp);
  // The picture is in the buffer already (it came as B,G,R,A, or was read there): scale it,
  // reading it from the other end when its row order is not the one asked for.
  if (buffer_.empty()) return false;
  const int rows = (flag_ == 1) == bottomUp ? height_ : -height_;
  return libyuv::ARGBScale(buffer_.data(), width_ * 4, width_, rows, dst, width * 4, width, height,
                           libyuv::kFilterBilinear) == 0;
}

bool VideoDisplayWinBase::havePic() {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  return havePic_;
}

void VideoDisplayWinBase::render(const phonelink::Picture& picture) {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  const media::LibAvFunctions* av = media::LibAv();
  if (width_ <= 0 || height_ <= 0 || picture.width <= 0 || !av) return;
  scaler_->context = av->sws_getCachedContext(scaler_->context, picture.width, picture.height, AV_PIX_FMT_BGRA,
                                              width_, height_, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                              nullptr, nullptr);
  if (!scaler_->context) return;
  // Bottom row first: the source is read from its last row up, so the buffer needs no second copy.
  const bool bottomUp = flag_ == 1;
  const std::uint8_t* src[1] = {picture.bgra.data() +
                                (bottomUp ? static_cast<std::size_t>(picture.height - 1) * picture.stride : 0)};
  int srcStride[1] = {bottomUp ? -picture.stride : picture.stride};
  std::uint8_t* dst[1] = {sizedBuffer()};
  int dstStride[1] = {width_ * 4};
  av->sws_scale(scaler_->context, src, srcStride, 0, picture.height, dst, dstStride);
  scaler_->pending.reset();
  havePic_ = true;
}
