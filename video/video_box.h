#pragma once
// The Volcano picture boxes: ui::VideoBox, the preview of a Volcano device card, and
// ui::VideoBoxEx, the GDI-drawn picture of the Volcano phone window while its key-mapping editor
// is open. The engine hands each one frames as its video sink; a box scales the frame to its own
// size (turned for a sideways card), keeps the result as a bitmap and blits it when painted.
//
// Threads: frames arrive on the engine's threads; VideoBox converts there, VideoBoxEx copies the
// accepted frames to a task queue of its own. Painting is on the UI thread. The picture's lock (a
// recursive mutex) guards it; nothing waits for another lock under it apart from the owner's
// onFirstFrame. The owner ends the engine's delivery before it destroys a box.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/task_queue.h"
#include "platform/kit/box.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "video/box_area.h"
#include "video/video_box_picture.h"
#include "video/video_box_throttle.h"

namespace ui {

class VideoBox : public Box, public vecommon::VeExternalVideoSink {
 public:
  using BitmapBuf = VideoBitmapBuf;
  // A card box converts at most one frame per this many microseconds.
  static constexpr std::int64_t kFrameIntervalUs = 950000;

  explicit VideoBox(std::int64_t frameIntervalUs = kFrameIntervalUs);
  ~VideoBox() override;

  std::wstring GetType() const override { return L"VideoBox"; }
  void SetPos(UiRect rc) override;
  void Paint(IRenderContext* render, const UiRect& rcPaint) override { paintFrame(render, rcPaint); }
  virtual void paintFrame(IRenderContext* render, const UiRect& rcPaint);
  // Under a picture the background would never show: only a box without one fills it.
  void PaintBkColor(IRenderContext* render) override;
  // Drops the picture without a repaint (the engine is done with the box).
  virtual void release();

  void SetVisible(bool visible = true) override;

  // Engine thread.
  void onFrame(vecommon::VeVideoFrame* frame) override;
  // False while the throttle would drop a frame or the box is hidden; true takes the throttle's
  // slot for the frame the engine then delivers, however late it arrives.
  bool wantsFrame() override;

  // Any thread. Drops the picture and repaints (the skin content shows); the throttle goes on.
  void clearFrame();
  // The card's size; a new one frees the pixel buffer, the last picture is stretched until the
  // next frame. A size without area changes nothing.
  void setFrameSize(int width, int height);
  // 1 the card shows the phone upright, 0 sideways; a change frees the pixel buffer.
  void setPortrait(int portrait);

  VideoPicture picture() const { return picture_.snapshot(); }

 private:
  int cardWidth = 0;  // guarded by the picture's lock
  int cardHeight = 0;

 protected:
  // The frame read at the asked size: straight from its decoded picture when it can.
  static PictureReader readerOf(vecommon::VeVideoFrame& frame);

  BoxPicture picture_;
  // 1 upright, 0 sideways; read by the converting threads.
  std::atomic<int> portrait{1};
  FrameThrottle throttle;
  std::atomic<bool> shown{true};  // the box's own visibility, for the engine's threads
  BoxArea area;  // the item rectangle's size, for the converting threads
  std::atomic<int> frameWidth{0};  // the last accepted frame's, as the engine gave it
  std::atomic<int> frameHeight{0};
};

class VideoBoxEx : public VideoBox {
 public:
  // Converts at most one frame per this many microseconds.
  static constexpr std::int64_t kFrameIntervalUs = 200000;

  VideoBoxEx();
  ~VideoBoxEx() override;

  std::wstring GetType() const override { return L"VideoBoxEx"; }
  void SetPos(UiRect rc) override;
  // Logs only: the picture stays.
  void release() override;
  void onFrame(vecommon::VeVideoFrame* frame) override;
  // Copies an accepted frame, read at the box's size, and posts its conversion.
  virtual void enqueueFrame(vecommon::VeVideoFrame* frame);
  // 1 the window shows the phone upright, 0 sideways; the next conversion uses it.
  void setRotation(int value) { portrait.store(value); }

  // Called once, on the box's queue thread with its lock held, after the first picture is made.
  std::function<void()> onFirstFrame;

 private:
  void convert(int width, int height, int stride, UiSize frame, const std::vector<std::uint8_t>& bytes);

  bool firstFrameSeen = false;  // guarded by the picture's lock
  TaskQueue frameQueue;  // last: stopped and joined before the members above go
};

}  // namespace ui
