#include "video/frame_bitmap.h"

#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

#include "platform/base/zero_pages.h"
#include "platform/kit/render.h"

namespace ui {
namespace {

// Scalers' vector paths may write whole blocks of pixels, past the end of a row whose width is
// not a multiple of the block: the last row needs room behind it.
constexpr std::size_t kScalerSlack = 64 * 4;

// The kept bitmap when it has the box's size, else a new one in its place; its pixels, or null
// when none can be had.
std::uint8_t* keptBitmapOfSize(win::HBITMAP& kept, UiSize box) {
  win::BITMAP bm;
  if (kept && win::GetObject(kept, sizeof(bm), &bm) && bm.bmWidth == box.cx && bm.bmHeight == box.cy && bm.bmBits) {
    return static_cast<std::uint8_t*>(bm.bmBits);
  }
  if (kept) win::DeleteObject(kept);
  kept = win::CreateBitmapFromPixels(box.cx, box.cy, nullptr, false);
  if (!kept || !win::GetObject(kept, sizeof(bm), &bm)) return nullptr;
  return static_cast<std::uint8_t*>(bm.bmBits);
}

}  // namespace

VideoBitmapBuf::VideoBitmapBuf() = default;
VideoBitmapBuf::~VideoBitmapBuf() { releasePixels(); }

void ZeroPagesDeleter::operator()(std::uint8_t* p) const { nbase::FreeZeroPages(p, bytes); }

bool VideoBitmapBuf::allocate(int w, int h) {
  releasePixels();
  if (w <= 0 || h <= 0) return false;
  // Fresh zero pages: a card's box is made on the UI thread with its buffer, which the thread
  // that converts the pictures writes first.
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 4 + kScalerSlack;
  pixels = std::unique_ptr<std::uint8_t, ZeroPagesDeleter>(nbase::AllocateZeroPages(bytes), ZeroPagesDeleter{bytes});
  if (!pixels) return false;
  bufferWidth = w;
  bufferHeight = h;
  return true;
}

void VideoBitmapBuf::releasePixels() {
  pixels.reset();
  bufferWidth = 0;
  bufferHeight = 0;
}

VideoPicture pictureOf(const VideoBitmapBuf& buf, win::HBITMAP kept) {
  VideoPicture picture{buf.width, buf.height, buf.bufferWidth, buf.bufferHeight, kept};
  win::BITMAP bm;
  if (kept && win::GetObject(kept, sizeof(bm), &bm)) {
    picture.bitmapWidth = bm.bmWidth;
    picture.bitmapHeight = bm.bmHeight;
    const auto* bits = static_cast<const std::uint8_t*>(bm.bmBits);
    picture.bitmapPixels.assign(bits, bits + static_cast<std::size_t>(bm.bmWidthBytes) * bm.bmHeight);
  }
  return picture;
}

UiSize targetSize(UiSize box, int portrait) { return portrait == 0 ? UiSize{box.cy, box.cx} : box; }

bool turnedUnannounced(UiSize frame) { return frame.cx > frame.cy && frame.cy > 0; }

UiSize fitInside(UiSize frame, UiSize box) {
  if (frame.cx <= 0 || frame.cy <= 0) return box;
  const std::int64_t byWidth = static_cast<std::int64_t>(box.cx) * frame.cy / frame.cx;
  UiSize fit = byWidth <= box.cy ? UiSize{box.cx, static_cast<int>(byWidth)}
                                 : UiSize{static_cast<int>(static_cast<std::int64_t>(box.cy) * frame.cx / frame.cy), box.cy};
  fit.cx = std::max(fit.cx, 1);
  fit.cy = std::max(fit.cy, 1);
  return fit;
}

bool exactBuffer(VideoBitmapBuf& buf, UiSize dst) {
  if (buf.pixels && buf.bufferWidth == dst.cx && buf.bufferHeight == dst.cy) return true;
  return buf.allocate(dst.cx, dst.cy);
}

bool growingBuffer(VideoBitmapBuf& buf, UiSize dst, UiSize screen) {
  if (buf.pixels && static_cast<std::int64_t>(buf.bufferWidth) * buf.bufferHeight >=
                        static_cast<std::int64_t>(dst.cx) * dst.cy) {
    return true;
  }
  const int w = 2 * dst.cx < screen.cx ? 2 * dst.cx : dst.cx;
  const int h = 2 * dst.cy < screen.cy ? 2 * dst.cy : dst.cy;
  return buf.allocate(w, h);
}

bool scaleFrame(const FrameSource& source, std::uint8_t* dst, int width, int height, bool bottomUp) {
  if (!source.pixels || source.width <= 0 || source.height <= 0 || source.stride < source.width * 4) return false;
  if (!dst || width <= 0 || height <= 0) return false;
  // A negative source height reads the rows from the last one up.
  return libyuv::ARGBScale(source.pixels, source.stride, source.width, bottomUp ? -source.height : source.height, dst,
                           width * 4, width, height, libyuv::kFilterBilinear) == 0;
}

namespace {

// The picture read at its own aspect and centred in dst's rows on black; the same rows either
// order, the picture's own rows in the reader's order.
bool readCentred(const PictureReader& read, UiSize frame, UiSize dst, VideoBitmapBuf& buf, bool bottomUp) {
  const UiSize fit = fitInside(frame, dst);
  buf.fitted.resize(static_cast<std::size_t>(fit.cx) * fit.cy * 4 + kScalerSlack);
  if (!read(buf.fitted.data(), fit.cx, fit.cy, bottomUp)) return false;
  const std::size_t row = static_cast<std::size_t>(dst.cx) * 4, fittedRow = static_cast<std::size_t>(fit.cx) * 4;
  std::memset(buf.pixels.get(), 0, row * dst.cy);
  const int left = (dst.cx - fit.cx) / 2, top = (dst.cy - fit.cy) / 2;
  for (int y = 0; y < fit.cy; ++y) {
    std::memcpy(buf.pixels.get() + row * (top + y) + static_cast<std::size_t>(left) * 4,
                buf.fitted.data() + fittedRow * y, fittedRow);
  }
  return true;
}

}  // namespace

FrameResult frameToBitmap(const PictureReader& read, UiSize frame, UiSize box, int portrait, VideoBitmapBuf& buf,
                          win::HBITMAP& cached, const BufferRule& rule, bool bottomUp) {
  const bool upright = turnedUnannounced(frame);
  const UiSize dst = upright ? box : targetSize(box, portrait);
  if (!rule(buf, dst)) return FrameResult::kNoBuffer;
  buf.width = box.cx;
  buf.height = box.cy;
  if (upright) {
    if (!readCentred(read, frame, dst, buf, bottomUp)) return FrameResult::kScaleFailed;
  } else {
    // No zero fill: the reader writes every pixel of the picture, and the bitmap shows no other.
    if (!read(buf.pixels.get(), dst.cx, dst.cy, bottomUp)) return FrameResult::kScaleFailed;
  }

  // One pass from the scaled picture into the kept bitmap (rows top first), turned for a
  // sideways card: the box allocates nothing per picture once its bitmap has the box's size.
  std::uint8_t* bits = keptBitmapOfSize(cached, box);
  if (!bits) return FrameResult::kNoBitmap;
  const int srcHeight = bottomUp ? -dst.cy : dst.cy;  // libyuv reads a negative height bottom-up
  const libyuv::RotationMode turn = portrait == 0 && !upright ? libyuv::kRotate270 : libyuv::kRotate0;
  if (libyuv::ARGBRotate(buf.pixels.get(), dst.cx * 4, bits, box.cx * 4, dst.cx, srcHeight, turn) != 0) {
    return FrameResult::kScaleFailed;
  }
  return FrameResult::kDone;
}

void paintBitmap(IRenderContext* render, const UiRect& item, win::HBITMAP bitmap, UiSize bitmapSize,
                 int stretchMode) {
  if (!render || !bitmap) return;
  win::HDC target = win::CreateDCFromCairo(render->GetCairo());
  win::HDC memory = win::CreateCompatibleDC(target);
  win::HGDIOBJ previous = win::SelectObject(memory, bitmap);
  const int oldMode = win::SetStretchBltMode(target, stretchMode);
  if (item.GetWidth() == bitmapSize.cx && item.GetHeight() == bitmapSize.cy) {
    win::BitBlt(target, item.left, item.top, bitmapSize.cx, bitmapSize.cy, memory, 0, 0, win::SRCCOPY);
  } else {
    win::StretchBlt(target, item.left, item.top, item.GetWidth(), item.GetHeight(), memory, 0, 0, bitmapSize.cx,
                    bitmapSize.cy, win::SRCCOPY);
  }
  win::SetStretchBltMode(target, oldMode);
  win::SelectObject(memory, previous);
  win::DeleteDC(memory);
  win::DeleteDC(target);
}

}  // namespace ui
