#pragma once
// The picture of a GDI-drawn video box (the Volcano and Baidu boxes): the bitmap record, the
// GDI bitmap made from it for painting, and the box lock that guards both. A box converts into
// it on whichever thread delivers its frames and paints it on the UI thread.
#include <mutex>
#include <optional>

#include "video/frame_bitmap.h"

namespace ui {

class BoxPicture {
 public:
  // An empty record; the first conversion allocates what it needs.
  BoxPicture() = default;
  ~BoxPicture();
  BoxPicture(const BoxPicture&) = delete;
  BoxPicture& operator=(const BoxPicture&) = delete;

  // The box lock. It is recursive: a box may hold it around a conversion and what follows it.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> hold() const;

  // Frame to bitmap of a frame of that size in a box of that size and portrait flag; nothing for
  // a box without area.
  std::optional<FrameResult> convert(const PictureReader& read, UiSize frame, UiSize box, int portrait,
                                     const BufferRule& rule, bool bottomUp);
  // The kept bitmap blitted onto the item (stretched when the item changed size since).
  void paint(IRenderContext* render, const UiRect& item) const;
  // A kept bitmap is there to paint: it covers the whole item, opaque.
  bool shows() const;
  // A zero-filled pixel buffer with room for that many pixels in place of the old one.
  void reserve(int bufferWidth, int bufferHeight);
  // The pixel buffer goes; the kept bitmap stays until the next conversion.
  void releasePixels();
  // The pixel buffer and the kept bitmap go, and the record's size becomes 0 x 0.
  void drop();
  VideoPicture snapshot() const;

 private:
  mutable std::recursive_mutex boxMutex;
  VideoBitmapBuf buf;                     // guarded by boxMutex
  win::HBITMAP cachedBitmap = nullptr;    // guarded by boxMutex
};

}  // namespace ui
