#include "core/log.h"
#include "core/time_utils.h"
#include "video/preview_diag.h"
#include "video/primary_screen.h"
#include "video/video_box.h"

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
  if (!throttle.accept(utils::getTimeInMicroseconds())) return;
  enqueueFrame(frame);
}

bool VideoBoxEx::wantsFrame() { return shown.load() && throttle.offer(utils::getTimeInMicroseconds()); }

void VideoBoxEx::enqueueFrame(vecommon::VeVideoFrame* frame) {
  if (!frame || frame->width() <= 0 || frame->height() <= 0) return;
  frameWidth.store(frame->width());
  frameHeight.store(frame->height());
  // The frame lives only during the engine's call: the task gets a copy, read at the size the
  // box has now, so that the picture is turned to colour once and the task only fits it.
  UiSize size = targetSize(area.size(), portrait.load());
  if (size.cx <= 0 || size.cy <= 0) size = {frame->width(), frame->height()};
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(size.cx) * size.cy * 4 + 256);
  if (!readerOf(*frame)(bytes->data(), size.cx, size.cy, false)) return;
  const int w = size.cx, h = size.cy;
  frameQueue.post([this, w, h, bytes] { convert(w, h, w * 4, *bytes); });
}

void VideoBoxEx::convert(int width, int height, int stride, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  const UiSize box = area.size();
  const int turn = portrait.load();
  const UiSize dst = targetSize(box, turn);
  if (dst.cx <= 0 || dst.cy <= 0) return;
  const UiSize screen = video::primaryScreen();
  const FrameSource source{bytes.data(), width, height, stride};
  const PictureReader read = [&source](std::uint8_t* out, int w, int h, bool bottomUp) {
    return scaleFrame(source, out, w, h, bottomUp);
  };
  const BufferRule rule = [screen](BitmapBuf& buf, UiSize need) { return growingBuffer(buf, need, screen); };
  if (frameToBitmap(read, box, turn, *bitmapBuf, cachedBitmap, rule, false) != FrameResult::kDone) return;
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
