#pragma once
// The Baidu picture boxes. Each is a display of the Baidu player library: the library decodes into
// the frame buffer of the box's VideoDisplayWinBase part and reports a ready picture; the box
// scales that buffer into a bitmap of its own size and blits it when painted.
// - ui::VideoBoxBD, the preview of a Baidu device card: converts at most one picture per 950000
//   us on the library's thread, counts pictures for the preview diagnostics, tells an owner once
//   when the first picture of an awaited pad code arrives, and passes orientation reports to the
//   device's session. The card gives it the device's equipment id in decimal as its data id.
// - ui::VideoBoxBDEx, the picture of the Baidu phone window: converts every picture on a task
//   queue of its own and passes orientation reports to its window.
// Painting is on the UI thread. Lock order: the box lock, then the library's frame-buffer lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/task_queue.h"
#include "platform/kit/box.h"
#include "platform/vendor/baidu/sw_player.h"
#include "video/box_area.h"
#include "video/video_box_picture.h"

namespace ui {

class VideoBoxBD : public Box, public VideoDisplayWinBase {
 public:
  using BitmapBuf = VideoBitmapBuf;
  using SourceCallback = std::function<void(int equipmentId, const std::string& padCode)>;
  static constexpr std::int64_t kFrameIntervalUs = 950000;

  VideoBoxBD();
  ~VideoBoxBD() override;

  std::wstring GetType() const override { return L"VideoBoxBD"; }
  void SetPos(UiRect rc) override;
  void Paint(IRenderContext* render, const UiRect& rcPaint) override { paintFrame(render, rcPaint); }
  virtual void paintFrame(IRenderContext* render, const UiRect& rcPaint);
  // Under a picture the background would never show: only a box without one fills it.
  void PaintBkColor(IRenderContext* render) override;
  // Converts the picture in the frame buffer (library thread).
  virtual void updateBitmap();

  // Library thread.
  void onOrientationChanged(int orientation) override;
  void onFrameReady() override;

  // Any thread: the first picture while the card's device has the pad code name calls callback
  // once (on the library's thread, no lock held); an empty name and callback disarm it.
  void setSource(const std::string& name, SourceCallback callback);
  // 1 the card shows the phone upright, 0 sideways; the next conversion uses it.
  void setPortrait(int value) { portrait.store(value); }
  int getPortrait() const { return portrait.load(); }

  VideoPicture picture() const { return picture_.snapshot(); }

 protected:
  // The device the box shows: its data id as a decimal equipment id. A data id that is not one
  // gives no device.
  bool deviceOf(int& equipmentId) const;
  // Orientation 1 (landscape) reports the device turned sideways, anything else upright, to the
  // device turn listener (the device's session).
  void tellSession(int orientation) const;
  // Frame to bitmap of the library's picture at the box's size; false when nothing new is shown.
  bool convertFrameBuffer(const BufferRule& rule);

  BoxArea area;
  BoxPicture picture_;
  std::atomic<int> portrait{1};  // read by the converting threads
  // The first picture came: counted for the diagnostics by a card, announced by a window box.
  std::atomic<bool> firstFrameSeen{false};

 private:
  std::int64_t lastFrameUs = 0;  // library thread only
  std::mutex sourceMutex;  // guards the three below; never held with another lock
  std::string sourceName;
  SourceCallback sourceCallback;
  bool sourceNotified = false;
};

class VideoBoxBDEx : public VideoBoxBD {
 public:
  VideoBoxBDEx();
  ~VideoBoxBDEx() override;

  std::wstring GetType() const override { return L"VideoBoxBDEx"; }
  void SetPos(UiRect rc) override;
  void SetWindow(Window* window, Box* parent, bool init = true) override;
  void SetWindow(Window* window) override;
  // Posts one conversion per reported picture.
  void updateBitmap() override;
  void onOrientationChanged(int orientation) override;
  void onFrameReady() override { updateBitmap(); }
  // 1 the window shows the phone upright, 0 sideways; the next conversion uses it.
  void setRotation(int value) { portrait.store(value); }

  // Called once, on the box's queue thread with its lock held, after the first picture is made.
  std::function<void()> onFirstFrame;

 private:
  // Queue thread: scales whatever picture the frame buffer holds now.
  void convertFrame();

  std::atomic<Window*> holder{nullptr};  // the window the box is in, for the library's thread
  TaskQueue frameQueue;  // last: stopped and joined before the members above go
};

}  // namespace ui
