#include "core/log.h"
#include "core/time_utils.h"
#include "video/preview_diag.h"
#include "video/primary_screen.h"
#include "video/video_box.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ui {

// The window's picture starts with room for 720 x 1080 pixels and only grows.
VideoBoxEx::VideoBoxEx() : bitmapBuf(std::make_shared<BitmapBuf>()) {
  bitmapBuf->allocate(720, 1080);
  video::refreshPrimaryScreen();
}

VideoBoxEx::~VideoBoxEx() {
  frameQueue.stop();
  frameQueue.join();
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (cachedBitmap) win::DeleteObject(cachedBitmap);
  cachedBitmap = nullptr;
}

void VideoBoxEx::SetPos(UiRect rc) {
  VideoBox::SetPos(rc);
  video::refreshPrimaryScreen();
}

void VideoBoxEx::onFrame(vecommon::VeVideoFrame* frame) {
  if (!frame) return;
  PreviewDiag::instance().addEvents(PreviewDiag::kVolcano, PreviewDiag::kFramesReceived, 1);
  const std::int64_t now = utils::getTimeInMicroseconds();
  std::int64_t last = lastFrameUs.load();
  if (now - last < kFrameIntervalUs) return;
  // Two engine threads at once: only the one that takes the slot goes on.
  if (!lastFrameUs.compare_exchange_strong(last, now)) return;
  enqueueFrame(frame);
}

void VideoBoxEx::enqueueFrame(vecommon::VeVideoFrame* frame) {
  if (!frame) return;
  const int w = frame->width(), h = frame->height(), s = frame->stride(0);
  const std::uint8_t* p = frame->data(0);
  if (w <= 0 || h <= 0 || !p || s < w * 4) return;
  // The frame lives only during the engine's call: the task gets a copy.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(p, p + static_cast<std::size_t>(s) * h);
  frameQueue.post([this, w, h, s, bytes] { convert(w, h, s, *bytes); });
}

void VideoBoxEx::convert(int width, int height, int stride, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  frameWidth.store(width);
  frameHeight.store(height);
  const UiSize box = area.size();
  const int turn = portrait.load();
  const UiSize dst = targetSize(box, turn);
  if (dst.cx <= 0 || dst.cy <= 0) return;
  const UiSize screen = video::primaryScreen();
  const FrameSource source{bytes.data(), width, height, stride, AV_PIX_FMT_RGBA};
  const BufferRule rule = [screen](BitmapBuf& buf, UiSize need) { return growingBuffer(buf, need, screen); };
  if (frameToBitmap(source, box, turn, *bitmapBuf, cachedBitmap, rule, false) != FrameResult::kDone) return;
  Invalidate();
  PreviewDiag::instance().addEvents(PreviewDiag::kVolcano, PreviewDiag::kFramesDispatched, 1);
  if (!firstFrameSeen) {
    firstFrameSeen = true;
    if (onFirstFrame) onFirstFrame();
  }
}

void VideoBoxEx::paintFrame(IRenderContext* render, const UiRect& rcPaint) {
  if (!GetPos().Intersects(rcPaint)) return;
  Box::Paint(render, rcPaint);
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (cachedBitmap) {
    paintBitmap(render, GetPos(), cachedBitmap, {bitmapBuf->width, bitmapBuf->height}, win::HALFTONE);
  }
}

void VideoBoxEx::release() { kavo::debug("VideoBox release: {}", utils::getTimeInMilliseconds()); }

VideoPicture VideoBoxEx::picture() const {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  return pictureOf(*bitmapBuf, cachedBitmap);
}

}  // namespace ui
