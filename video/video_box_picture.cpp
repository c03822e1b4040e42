/*
 * Keeps one converted picture for painting: convert fills the pixel record and the GDI bitmap,
 * paint blits the bitmap. Each method takes the recursive box lock itself, so a caller that
 * already has it through hold can still call them.
 */
#include "video/video_box_picture.h"

namespace ui {

BoxPicture::~BoxPicture() {
  std::lock_guard<std::recursive_mutex> held(boxMutex);
  if (cachedBitmap) win::DeleteObject(cachedBitmap);
  cachedBitmap = nullptr;
}

std::unique_lock<std::recursive_mutex> BoxPicture::hold() const { return std::unique_lock(boxMutex); }

std::optional<FrameResult> BoxPicture::convert(const PictureReader& read, UiSize frame, UiSize box, int portrait,
                                               const BufferRule& rule, bool bottomUp) {
  std::lock_guard<std::recursive_mutex> held(boxMutex);
  const UiSize dst = targetSize(box, portrait);
  // An empty result means that the box has no area; the previous picture is left untouched.
  if (dst.cx <= 0 || dst.cy <= 0) return std::nullopt;
  return frameToBitmap(read, frame, box, portrait, buf, cachedBitmap, rule, bottomUp);
}

void BoxPicture::paint(IRenderContext* render, const UiRect& item) const {
  std::lock_guard<std::recursive_mutex> held(boxMutex);
  // The source size comes from the record, so record and bitmap must change under the same lock.
  if (cachedBitmap) paintBitmap(render, item, cachedBitmap, {buf.width, buf.height}, win::HALFTONE);
}

bool BoxPicture::shows() const {
  std::lock_guard<std::recursive_mutex> held(boxMutex);
  return cachedBitmap != nullptr;
}

void BoxPicture::reserve(int bufferWidth, int bufferHeight) {
  std::lock_guard<std::recursive_mutex> held(boxMutex);
  buf.allocate(bufferWidth, bufferHeight);
}

void BoxPicture::releasePixels() {
  std::lock_guard<std::recursive_mutex> held(boxMutex);
  buf.releasePixels();
}

void BoxPicture::drop() {
  std::lock_guard<std::recursive_mutex> held(boxMutex);
  buf.releasePixels();
  if (cachedBitmap) {
    win::DeleteObject(cachedBitmap);
    cachedBitmap = nullptr;
  }
  // Without a bitmap the record must not report the old size to snapshot.
  buf.width = buf.height = 0;
}

VideoPicture BoxPicture::snapshot() const {
  std::lock_guard<std::recursive_mutex> held(boxMutex);
  return pictureOf(buf, cachedBitmap);
}

}  // namespace ui
