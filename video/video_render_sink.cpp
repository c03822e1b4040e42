/*
 * Allocates and frees the pixel buffer of a picture, and gives sinks default acquire and queue
 * operations that do nothing.
 */
#include "video/video_render_sink.h"

#include <limits>
#include <new>

VideoFrame::VideoFrame(std::uint32_t w, std::uint32_t h)
    : width(w), height(h), data(nullptr), size(0), rotation(h > w ? 0 : 270) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(w) * h * 4;
  // Counted in 64 bits: 65536 by 65536 would wrap to 0 in 32. A refused size leaves data null.
  if (bytes == 0 || bytes > std::numeric_limits<std::uint32_t>::max()) return;
  data = new (std::nothrow) std::uint8_t[bytes];
  if (data) size = static_cast<std::uint32_t>(bytes);
}

VideoFrame::~VideoFrame() {
  if (data && size) {
    delete[] data;
    data = nullptr;
    size = 0;
  }
}

std::shared_ptr<VideoFrame> VideoRenderSink::acquireFrame(int, int) { return nullptr; }

void VideoRenderSink::queueFrame(std::shared_ptr<VideoFrame>) {}
