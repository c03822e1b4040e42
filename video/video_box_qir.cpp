#include "video/video_box_qir.h"

#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <cstring>
#include <algorithm>
#include <vector>

#include "video/frame_bitmap.h"

namespace ui {

// Upright like the rest of the family, so that a new card shows its phone upright before the
// session tells it the card's orientation.
VideoBoxQir::VideoBoxQir() = default;

VideoBoxQir::~VideoBoxQir() {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (cachedBitmap) win::DeleteObject(cachedBitmap);
  cachedBitmap = nullptr;
  dibBits = nullptr;
}

void VideoBoxQir::SetPos(UiRect rc) {
  Box::SetPos(rc);
  area.set(GetPos());
}

void VideoBoxQir::onFrame(std::shared_ptr<qiracore::VideoFrame> frame) {
  if (!frame) return;
  const int w = frame->width, h = frame->height, r = frame->rotation;
  if (w <= 0 || h <= 0 || !frame->data) return;
  const UiSize box = area.size();
  const int shortSide = std::min(box.cx, box.cy), longSide = std::max(box.cx, box.cy);
  if (shortSide <= 0) return;
  const int sw = r == 270 ? longSide : shortSide, sh = r == 270 ? shortSide : longSide;
  // An upright phone in a sideways card, or a sideways phone in an upright card, is turned.
  const int turn = portrait.load();
  const libyuv::RotationMode mode = r == 0 && turn == 0     ? libyuv::kRotate270
                                    : r == 270 && turn == 1 ? libyuv::kRotate90
                                                            : libyuv::kRotate0;
  const int pw = mode == libyuv::kRotate0 ? sw : sh, ph = mode == libyuv::kRotate0 ? sh : sw;
  {
    std::lock_guard<std::recursive_mutex> hold(boxMutex);
    // The kept picture is refilled in place: a new one only for a new size, or while someone
    // still holds the last one.
    if (!currentFrame || currentFrame.use_count() > 1 || currentFrame->width != pw || currentFrame->height != ph) {
      currentFrame = std::make_shared<qiracore::VideoFrame>(pw, ph);
    }
    std::uint8_t* out = currentFrame->data.get();
    if (mode == libyuv::kRotate0) {
      libyuv::ARGBScale(frame->data.get(), w * 4, w, h, out, sw * 4, sw, sh, libyuv::kFilterLinear);
    } else {
      scaled.resize(static_cast<std::size_t>(sw) * sh * 4);
      libyuv::ARGBScale(frame->data.get(), w * 4, w, h, scaled.data(), sw * 4, sw, sh, libyuv::kFilterLinear);
      libyuv::ARGBRotate(scaled.data(), sw * 4, out, sh * 4, sw, sh, mode);
    }
    const UiSize now = area.size();
    if (now.cx <= 0 || now.cy <= 0) return;
    if (pw != dibWidth || ph != dibHeight) {
      if (cachedBitmap) win::DeleteObject(cachedBitmap);
      cachedBitmap = nullptr;
      // A failure is not tried again until a frame of another size arrives.
      dibWidth = pw;
      dibHeight = ph;
      dibBits = nullptr;
      win::BITMAPINFO info;
      info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
      info.bmiHeader.biWidth = pw;
      info.bmiHeader.biHeight = -ph;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = win::BI_RGB;
      cachedBitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &dibBits, nullptr, 0);
      if (!cachedBitmap) return;
    }
    if (!dibBits) return;
    std::memcpy(dibBits, out, static_cast<std::size_t>(pw) * ph * 4);
  }
  Invalidate();
}

void VideoBoxQir::paintFrame(IRenderContext* render, const UiRect& rcPaint) {
  if (!GetPos().Intersects(rcPaint)) return;
  Box::Paint(render, rcPaint);
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  if (!cachedBitmap || !currentFrame) return;
  // Once: the placeholder stays visible while it fades, and a second call would start over.
  auto* placeholder = dynamic_cast<Box*>(FindSubControl(L"box_default"));
  if (!placeholderHidden && placeholder && placeholder->IsVisible()) {
    placeholderHidden = true;
    placeholder->SetFadeVisible(false);
  }
  paintBitmap(render, GetPos(), cachedBitmap, {currentFrame->width, currentFrame->height}, win::COLORONCOLOR);
}

std::shared_ptr<qiracore::VideoFrame> VideoBoxQir::picture() const {
  std::lock_guard<std::recursive_mutex> hold(boxMutex);
  return cachedBitmap ? currentFrame : nullptr;
}

}  // namespace ui
