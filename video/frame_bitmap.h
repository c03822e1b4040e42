#pragma once
// What the video boxes share: the bitmap record a box keeps, the Frame-to-bitmap conversion
// (scale a 4-byte picture to the box, turn it for a sideways card, hand it out as a GDI bitmap)
// and the paint step that blits the kept bitmap. The caller holds its box lock throughout.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "platform/kit/ui_types.h"
#include "platform/win/gdi.h"

namespace Gdiplus {
class Bitmap;
}

namespace ui {

class IRenderContext;

struct FreeBytes {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

struct VideoBitmapBuf {
  int width = 0;         // the box size the current picture was made for
  int height = 0;
  int bufferWidth = 0;   // what the pixel buffer was allocated for
  int bufferHeight = 0;
  std::unique_ptr<std::uint8_t, FreeBytes> pixels;  // bufferWidth * bufferHeight * 4, zero-filled
  std::shared_ptr<Gdiplus::Bitmap> bitmap;          // over pixels, or its own turned copy

  VideoBitmapBuf();
  ~VideoBitmapBuf();
  // A zero-filled buffer of width x height pixels in place of the old one (the GDI+ bitmap is
  // released first); false when it cannot be had, leaving no buffer.
  bool allocate(int width, int height);
  // The GDI+ bitmap, then the pixels; the buffer size becomes 0 x 0.
  void releasePixels();
};

// What a box shows, copied under its lock.
struct VideoPicture {
  int width = 0;          // the box size the picture was made for
  int height = 0;
  int bufferWidth = 0;
  int bufferHeight = 0;
  win::HBITMAP bitmap = nullptr;  // the kept bitmap, to compare; the box may delete it any time
  int bitmapWidth = 0;
  int bitmapHeight = 0;
  std::vector<std::uint8_t> bitmapPixels;  // its rows, top first
};

// The caller holds the box lock.
VideoPicture pictureOf(const VideoBitmapBuf& buf, win::HBITMAP kept);

// The target size of a box of W x H for the box's portrait flag: W x H upright, H x W sideways.
UiSize targetSize(UiSize box, int portrait);

// Makes room in the record for dst pixels (per box: exact, or grown with headroom); false stops.
using BufferRule = std::function<bool(VideoBitmapBuf& buf, UiSize dst)>;
// The buffer is replaced by one of exactly dst whenever its size differs.
bool exactBuffer(VideoBitmapBuf& buf, UiSize dst);
// The buffer is replaced only when it holds fewer than dst pixels, by one twice as wide and high
// where that stays below the screen's width and height.
bool growingBuffer(VideoBitmapBuf& buf, UiSize dst, UiSize screen);

struct FrameSource {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int format = 0;  // libswscale pixel format, kept from source to destination
};

enum class FrameResult { kDone, kNoContext, kNoBuffer, kScaleFailed, kNoBitmap };

// Frame to bitmap: scales the source to dst (targetSize of the box), builds the GDI+ bitmap
// (bottomUp: rows bottom first), turns it by 270 degrees for portrait 0 and replaces cached
// with a new GDI bitmap of the box's size (null when GDI+ gives none). The record's width and
// height become the box's. afterScale runs as soon as the source is no longer read, on every
// path. Nothing is drawn; the caller asks for the repaint.
FrameResult frameToBitmap(const FrameSource& source, UiSize box, int portrait, VideoBitmapBuf& buf,
                          win::HBITMAP& cached, const BufferRule& rule, bool bottomUp,
                          const std::function<void()>& afterScale = {});

// The paint step: blits bitmap (made for bitmapSize) 1:1 to the item's top-left corner when the
// item still has that size, else stretches it onto the item, with the given stretch mode.
void paintBitmap(IRenderContext* render, const UiRect& item, win::HBITMAP bitmap, UiSize bitmapSize,
                 int stretchMode);

}  // namespace ui
