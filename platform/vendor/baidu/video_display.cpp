#include <cstring>

#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/link/h264_decoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

struct VideoDisplayWinBase::Scaler {
  SwsContext* context = nullptr;
  std::vector<std::uint8_t> scratch;
  ~Scaler() { sws_freeContext(context); }
};

VideoDisplayWinBase::VideoDisplayWinBase() : scaler_(std::make_unique<Scaler>()) {}

VideoDisplayWinBase::~VideoDisplayWinBase() = default;

void VideoDisplayWinBase::setDstFormat(int, int width, int height, int flag) {
  std::lock_guard<std::recursive_mutex> hold(bufferLock_);
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  flag_ = flag;
  buffer_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
  havePic_ = false;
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
  const int stride = width_ * 4;
  const std::uint8_t* src[1] = {picture.bgra.data()};
  int srcStride[1] = {picture.stride};
  int dstStride[1] = {stride};
  if (flag_ != 1) {
    std::uint8_t* dst[1] = {buffer_.data()};
    sws_scale(scaler_->context, src, srcStride, 0, picture.height, dst, dstStride);
  } else {
    // Bottom row first.
    scaler_->scratch.resize(buffer_.size());
    std::uint8_t* dst[1] = {scaler_->scratch.data()};
    sws_scale(scaler_->context, src, srcStride, 0, picture.height, dst, dstStride);
    for (int y = 0; y < height_; ++y) {
      std::memcpy(buffer_.data() + static_cast<std::size_t>(height_ - 1 - y) * stride,
                  scaler_->scratch.data() + static_cast<std::size_t>(y) * stride, stride);
    }
  }
  havePic_ = true;
}
