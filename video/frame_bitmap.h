#pragma once
// What the video boxes share: the bitmap record a box keeps, the Frame-to-bitmap conversion
// (the picture read once at the box's size, turned for a sideways card into the GDI bitmap the
// box keeps) and the paint step that blits the kept bitmap. The caller holds its box lock
// throughout.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/kit/ui_types.h"
#include "platform/win/gdi.h"

namespace ui {

class IRenderContext;

// Gives back a buffer of zero pages of that many bytes.
struct ZeroPagesDeleter {
  std::size_t bytes = 0;
  void operator()(std::uint8_t* p) const;
};

struct VideoBitmapBuf {
  int width = 0;         // the box size the current picture was made for
  int height = 0;
  int bufferWidth = 0;   // what the pixel buffer was allocated for
  int bufferHeight = 0;
  std::unique_ptr<std::uint8_t, ZeroPagesDeleter> pixels;  // bufferWidth * bufferHeight * 4, zero-filled
  std::vector<std::uint8_t> fitted;                 // a picture kept upright, before it is centred

  VideoBitmapBuf();
  ~VideoBitmapBuf();
  // A zero-filled buffer of width x height pixels in place of the old one; false when it cannot
  // be had, leaving no buffer.
  bool allocate(int width, int height);
  // The pixels go; the buffer size becomes 0 x 0.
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

// Whether a frame of that size has turned without the box being told: the boxes take the phone's
// pictures as portrait ones and turn them themselves for a sideways card or window, so a landscape
// frame is a phone that turned its screen on its own. Such a frame is shown as it comes, upright,
// at its own aspect inside the box, neither squashed into the box's shape nor turned.
bool turnedUnannounced(UiSize frame);
// The largest size of the frame's aspect inside the box (at least 1 x 1).
UiSize fitInside(UiSize frame, UiSize box);

// Makes room in the record for dst pixels (per box: exact, or grown with headroom); false stops.
using BufferRule = std::function<bool(VideoBitmapBuf& buf, UiSize dst)>;
// The buffer is replaced by one of exactly dst whenever its size differs.
bool exactBuffer(VideoBitmapBuf& buf, UiSize dst);
// The buffer is replaced only when it holds fewer than dst pixels, by one twice as wide and high
// where that stays below the screen's width and height.
bool growingBuffer(VideoBitmapBuf& buf, UiSize dst, UiSize screen);

// Writes the picture at width x height into dst: B,G,R,A rows of width * 4 bytes (with 256 bytes
// of room behind the last), bottom row first when bottomUp. False when there is none.
using PictureReader = std::function<bool(std::uint8_t* dst, int width, int height, bool bottomUp)>;

// A 4-byte picture in memory, rows top first.
struct FrameSource {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// The source resized into dst as a PictureReader would write it (bytes keep their order);
// false when the source does not describe its pixels.
bool scaleFrame(const FrameSource& source, std::uint8_t* dst, int width, int height, bool bottomUp);

enum class FrameResult { kDone, kNoBuffer, kScaleFailed, kNoBitmap };

// Frame to bitmap: reads the picture at dst (targetSize of the box) into the record's buffer
// (bottomUp: rows bottom first) and writes it, turned by 270 degrees for portrait 0, into the
// kept bitmap, which is replaced only when it has not the box's size. A frame that turned
// unannounced is read at its own aspect and centred on black in the box's size, unturned. The
// record's width and height become the box's. Nothing is drawn; the caller asks for the repaint.
FrameResult frameToBitmap(const PictureReader& read, UiSize frame, UiSize box, int portrait, VideoBitmapBuf& buf,
                          win::HBITMAP& cached, const BufferRule& rule, bool bottomUp);

// The paint step: blits bitmap (made for bitmapSize) 1:1 to the item's top-left corner when the
// item still has that size, else stretches it onto the item, with the given stretch mode.
void paintBitmap(IRenderContext* render, const UiRect& item, win::HBITMAP bitmap, UiSize bitmapSize,
                 int stretchMode);

}  // namespace ui
