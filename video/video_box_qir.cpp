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
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(sw) * sh * 4, 0);
  libyuv::ARGBScale(frame->data.get(), w * 4, w, h, scaled.data(), sw * 4, sw, sh, libyuv::kFilterLinear);

  const int turn = portrait.load();
  std::shared_ptr<qiracore::VideoFrame> picture;
  if (r == 0 && turn == 0) {
    // An upright phone in a sideways card.
    picture = std::make_shared<qiracore::VideoFrame>(sh, sw);
    libyuv::ARGBRotate(scaled.data(), sw * 4, picture->data.get(), sh * 4, sw, sh, libyuv::kRotate270);
  } else if (r == 270 && turn == 1) {
    // A sideways phone in an upright card.
    picture = std::make_shared<qiracore::VideoFrame>(sh, sw);
    libyuv::ARGBRotate(scaled.data(), sw * 4, picture->data.get(), sh * 4, sw, sh, libyuv::kRotate90);
  } else {
    picture = std::make_shared<qiracore::VideoFrame>(sw, sh);
    std::memcpy(picture->data.get(), scaled.data(), scaled.size());
  }

  {
    std::lock_guard<std::recursive_mutex> hold(boxMutex);
    currentFrame = picture;
    const UiSize now = area.size();
    if (now.cx <= 0 || now.cy <= 0) return;
    if (picture->width != dibWidth || picture->height != dibHeight) {
      if (cachedBitmap) win::DeleteObject(cachedBitmap);
      cachedBitmap = nullptr;
      // A failure is not tried again until a frame of another size arrives.
      dibWidth = picture->width;
      dibHeight = picture->height;
      dibBits = nullptr;
      win::BITMAPINFO info;
      info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
      info.bmiHeader.biWidth = picture->width;
      info.bmiHeader.biHeight = -picture->height;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;
      info.bmiHeader.biCompression = win::BI_RGB;
      cachedBitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &dibBits, nullptr, 0);
      if (!cachedBitmap) return;
    }
    if (!dibBits) return;
    std::memcpy(dibBits, picture->data.get(), static_cast<std::size_t>(picture->width) * picture->height * 4);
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
