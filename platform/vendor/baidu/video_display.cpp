#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/link/h264_decoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {
constexpr std::size_t kScalerSlack = 64 * 4;
}  // namespace

struct VideoDisplayWinBase::Scaler {
  SwsContext* context = nullptr;  // B,G,R,A pictures
  phonelink::BgraConverter converter;  // decoded pictures
  phonelink::DecodedPicture pending;   // rendered, not yet read
  ~Scaler() { sws_freeContext(context); }
};

VideoDisplayWinBase::VideoDisplayWinBase() : scaler_(std::make_unique<Scaler>()) {}

VideoDisplayWinBase::~VideoDisplayWinBase() = default;

void VideoDisplayWinBase::setDstFormat(int, int width, int height, int flag) {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  flag_ = flag;
  // libswscale's vector paths may write a block past the end of the last row.
  buffer_.assign(static_cast<std::size_t>(width_) * height_ * 4 + kScalerSlack, 0);
  havePic_ = false;
  scaler_->pending.reset();
}

void VideoDisplayWinBase::render(const phonelink::DecodedPicture& picture) {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  if (width_ <= 0 || height_ <= 0 || picture.empty()) return;
  scaler_->pending.refFrom(picture);
  havePic_ = true;
}

void VideoDisplayWinBase::lockFrameBuffer() {
  bufferLock_.lock();
  if (scaler_->pending.empty()) return;
  scaler_->converter.convert(scaler_->pending, buffer_.data(), width_, height_, flag_ == 1);
  scaler_->pending.reset();
}

bool VideoDisplayWinBase::havePic() {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  return havePic_;
}

void VideoDisplayWinBase::render(const phonelink::Picture& picture) {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  if (width_ <= 0 || height_ <= 0 || picture.width <= 0) return;
  scaler_->context = sws_getCachedContext(scaler_->context, picture.width, picture.height, AV_PIX_FMT_BGRA,
                                          width_, height_, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                          nullptr, nullptr);
  if (!scaler_->context) return;
  // Bottom row first: the source is read from its last row up, so the buffer needs no second copy.
  const bool bottomUp = flag_ == 1;
  const std::uint8_t* src[1] = {picture.bgra.data() +
                                (bottomUp ? static_cast<std::size_t>(picture.height - 1) * picture.stride : 0)};
  int srcStride[1] = {bottomUp ? -picture.stride : picture.stride};
  std::uint8_t* dst[1] = {buffer_.data()};
  int dstStride[1] = {width_ * 4};
  sws_scale(scaler_->context, src, srcStride, 0, picture.height, dst, dstStride);
  scaler_->pending.reset();
  havePic_ = true;
}
