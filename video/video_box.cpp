#include "video/video_box.h"

#include "core/log.h"
#include "core/time_utils.h"
#include "video/preview_diag.h"

namespace ui {

VideoBox::VideoBox() : bitmapBuf(std::make_shared<BitmapBuf>()) {}

VideoBox::~VideoBox() {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  dropPicture();
}

void VideoBox::SetPos(UiRect rc) {
  Box::SetPos(rc);
  area.set(GetPos());
}

void VideoBox::dropPicture() {
  if (bitmapBuf) bitmapBuf->releasePixels();
  if (cachedBitmap) {
    win::DeleteObject(cachedBitmap);
    cachedBitmap = nullptr;
  }
  if (bitmapBuf) bitmapBuf->width = bitmapBuf->height = 0;
}

bool VideoBox::wantsFrame() { return shown.load() && throttle.offer(utils::getTimeInMicroseconds()); }

void VideoBox::SetVisible(bool visible) {
  shown.store(visible);
  Box::SetVisible(visible);
}

PictureReader VideoBox::readerOf(vecommon::VeVideoFrame& frame) {
  return [&frame](std::uint8_t* dst, int width, int height, bool bottomUp) {
    if (frame.copyScaled(dst, width, height, bottomUp)) return true;
    // A frame that only gives its full-size pixels (and converts them when first asked).
    return scaleFrame({frame.data(0), frame.width(), frame.height(), frame.stride(0)}, dst, width, height, bottomUp);
  };
}

void VideoBox::onFrame(vecommon::VeVideoFrame* frame) {
  if (!frame) return;
  // Before any other test: a frame turned away below still uses up the slot.
  if (!throttle.accept(utils::getTimeInMicroseconds())) return;
  frameWidth.store(frame->width());
  frameHeight.store(frame->height());
  if (frame->width() <= 0 || frame->height() <= 0) return;
  {
    std::lock_guard<std::recursive_mutex> hold(boxMutex);
    const UiSize box = area.size();
    const UiSize dst = targetSize(box, portrait);
    if (dst.cx <= 0 || dst.cy <= 0) return;
    if (frameToBitmap(readerOf(*frame), box, portrait, *bitmapBuf, cachedBitmap, exactBuffer, false) !=
        FrameResult::kDone) {
      return;
    }
  }
  Invalidate();
}

void VideoBox::paintFrame(IRenderContext* render, const UiRect& rcPaint) {
  if (!GetPos().Intersects(rcPaint)) return;
  Box::Paint(render, rcPaint);
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (cachedBitmap) {
    paintBitmap(render, GetPos(), cachedBitmap, {bitmapBuf->width, bitmapBuf->height}, win::HALFTONE);
  }
}

void VideoBox::clearFrame() {
  {
    std::lock_guard<std::recursive_mutex> hold(boxMutex);
    dropPicture();
  }
  Invalidate();
}

void VideoBox::setFrameSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (width == cardWidth && height == cardHeight) return;
  cardWidth = width;
  cardHeight = height;
  bitmapBuf->releasePixels();
}

void VideoBox::setPortrait(int value) {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (value == portrait) return;
  portrait = value;
  bitmapBuf->releasePixels();
}

void VideoBox::release() {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  dropPicture();
  kavo::debug("VideoBox release: {}", utils::getTimeInMilliseconds());
}

VideoPicture VideoBox::picture() const {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  return pictureOf(*bitmapBuf, cachedBitmap);
}

}  // namespace ui
