/*
 * Converts Volcano engine frames for a card and paints the result. wantsFrame offers a throttle
 * slot before delivery and onFrame claims it; the frame is then scaled into picture_ on the
 * calling thread, and Invalidate leads to a paint from that bitmap. area, portrait and shown carry
 * the box's state to that thread, so SetPos and SetVisible must update them along with the base
 * class.
 */
#include "video/video_box.h"

#include "core/log.h"
#include "core/time_utils.h"
#include "video/preview_diag.h"

namespace ui {

VideoBox::VideoBox(std::int64_t frameIntervalUs) : throttle(frameIntervalUs) {}

VideoBox::~VideoBox() = default;

void VideoBox::SetPos(UiRect rc) {
  Box::SetPos(rc);
  area.set(GetPos());
}

// Visibility is tested first, so a hidden box never reaches the throttle and uses up no slot.
bool VideoBox::wantsFrame() { return shown.load() && throttle.offer(utils::getTimeInMicroseconds()); }

void VideoBox::SetVisible(bool visible) {
  shown.store(visible);
  Box::SetVisible(visible);
}

PictureReader VideoBox::readerOf(vecommon::VeVideoFrame& frame) {
  // The reader holds the frame by reference, so it must not be kept beyond the onFrame call that
  // received the frame.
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
    // The portrait flag and the picture change together (setPortrait).
    const auto held = picture_.hold();
    if (picture_.convert(readerOf(*frame), {frame->width(), frame->height()}, area.size(), portrait.load(), exactBuffer,
                         false) != FrameResult::kDone) {
      return;
    }
  }
  Invalidate();
}

void VideoBox::paintFrame(IRenderContext* render, const UiRect& rcPaint) {
  if (!GetPos().Intersects(rcPaint)) return;
  Box::Paint(render, rcPaint);
  picture_.paint(render, GetPos());
}

void VideoBox::PaintBkColor(IRenderContext* render) {
  if (!picture_.shows()) Box::PaintBkColor(render);
}

void VideoBox::clearFrame() {
  picture_.drop();
  Invalidate();
}

void VideoBox::setFrameSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  const auto held = picture_.hold();
  // An unchanged size returns here and keeps the pixel buffer, so repeated layout calls cost no
  // reallocation.
  if (width == cardWidth && height == cardHeight) return;
  cardWidth = width;
  cardHeight = height;
  picture_.releasePixels();
}

void VideoBox::setPortrait(int value) {
  const auto held = picture_.hold();
  if (value == portrait.load()) return;
  portrait.store(value);
  picture_.releasePixels();
}

void VideoBox::release() {
  picture_.drop();
  kavo::debug("VideoBox release: {}", utils::getTimeInMilliseconds());
}

}  // namespace ui
