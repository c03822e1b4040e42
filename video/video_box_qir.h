#pragma once
// The Qiracore picture box: the preview of a Qiracore device card (and the picture control of
// the Qiracore phone window). The library hands it every decoded frame, as 4-byte pixels, on its
// own thread; the box fits the frame to its short and long side, turns it when the phone's
// orientation and the card's differ, copies it into a DIB section and blits that when painted,
// hiding the card's placeholder "box_default" at the first paint with a picture.
//
// Scaling and turning run on the library's thread under the box lock, into the kept picture and
// DIB section, which are made again only when their size changes: a frame allocates nothing. The
// session ends the library's delivery before the box is destroyed.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kit/box.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/win/gdi.h"
#include "video/box_area.h"

namespace ui {

class VideoBoxQir : public Box, public qiracore::VideoRenderSink {
 public:
  VideoBoxQir();
  ~VideoBoxQir() override;

  std::wstring GetType() const override { return L"VideoBoxQir"; }
  void SetPos(UiRect rc) override;
  void Paint(IRenderContext* render, const UiRect& rcPaint) override { paintFrame(render, rcPaint); }
  void paintFrame(IRenderContext* render, const UiRect& rcPaint);

  // Library thread.
  void onFrame(std::shared_ptr<qiracore::VideoFrame> frame) override;

  // Any thread: 1 the card (or window) shows the phone upright, 0 sideways; the next frame
  // uses it.
  void setPortrait(int value) { portrait.store(value); }

  // The picture in the DIB section, read under the box lock (null and 0 x 0 without one).
  std::shared_ptr<qiracore::VideoFrame> picture() const;

 private:
  std::atomic<int> portrait{1};
  std::shared_ptr<qiracore::VideoFrame> currentFrame;  // guarded by boxMutex
  std::vector<std::uint8_t> scaled;                    // a picture before its turn; guarded by boxMutex
  int dibWidth = 0;                                    // guarded by boxMutex
  int dibHeight = 0;
  mutable std::recursive_mutex boxMutex;
  win::HBITMAP cachedBitmap = nullptr;  // guarded by boxMutex
  void* dibBits = nullptr;              // guarded by boxMutex
  BoxArea area;
  bool placeholderHidden = false;  // UI thread
};

}  // namespace ui
