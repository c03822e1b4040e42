#pragma once
// The boxes fed through the program's own sink (VideoRenderSink) by an owner that holds them:
// ui::VideoBoxNew shows raw 4-byte frames, converting each on the delivering thread;
// ui::VideoBoxTX shows compressed pictures (JPEG and the other formats stb_image reads), decoded
// on the delivering thread or on a worker of its own that always skips to the newest queued
// frame. Each frame is fitted to the box's short and long side in its own orientation and turned
// only when it and the box's portrait flag disagree; the result goes into a DIB section, made
// again only when its size changes (a raw frame allocates nothing), that the paint step blits,
// hiding the placeholder "box_default" at the first paint with a picture.
// Without an owner they paint only their skin content.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kit/box.h"
#include "platform/win/gdi.h"
#include "video/box_area.h"
#include "video/video_render_sink.h"

namespace ui {

// The picture of an own-sink box: the current frame and its DIB section, under the box lock.
class SinkPicture {
 public:
  enum class Result { kShown, kDropped, kNoDib };

  ~SinkPicture();
  // Fit and turn of a 4-byte picture of w x h (rotation r) for a box of the given size; the
  // result refills the current frame and the DIB section. Any thread.
  Result show(const std::uint8_t* pixels, int w, int h, int r, int portrait, UiSize box);
  // UI thread: blits the DIB onto the item with HALFTONE; hides the placeholder of owner once.
  void paint(IRenderContext* render, const UiRect& item, Box& owner);
  std::shared_ptr<VideoFrame> current() const;
  // Runs f under the box lock.
  template <typename F>
  auto locked(F&& f) {
    std::lock_guard<std::recursive_mutex> hold(boxMutex);
    return f();
  }

 private:
  mutable std::recursive_mutex boxMutex;
  std::shared_ptr<VideoFrame> frame;  // guarded by boxMutex
  std::vector<std::uint8_t> scaled;   // a picture before its turn; guarded by boxMutex
  win::HBITMAP dib = nullptr;         // guarded by boxMutex
  void* dibBits = nullptr;            // guarded by boxMutex
  std::uint32_t dibWidth = 0;         // what dib was made for; guarded by boxMutex
  std::uint32_t dibHeight = 0;
  bool placeholderHidden = false;     // UI thread
};

class VideoBoxNew : public Box, public VideoRenderSink {
 public:
  std::wstring GetType() const override { return L"VideoBoxNew"; }
  void SetPos(UiRect rc) override;
  void Paint(IRenderContext* render, const UiRect& rcPaint) override { paintFrame(render, rcPaint); }
  void paintFrame(IRenderContext* render, const UiRect& rcPaint);
  // The delivering thread converts.
  void onFrame(const std::shared_ptr<VideoFrame>& frame) override;

  std::shared_ptr<VideoFrame> picture() const { return picture_.current(); }

  // 1 the card shows the phone upright, 0 sideways; set by the owner before frames arrive.
  std::atomic<int> portrait{0};

 private:
  BoxArea area;
  SinkPicture picture_;
};

class VideoBoxTX : public Box, public VideoRenderSink {
 public:
  // At most this many frames wait for the worker.
  static constexpr std::size_t kMaxQueued = 3;

  VideoBoxTX();
  ~VideoBoxTX() override;

  std::wstring GetType() const override { return L"VideoBoxTX"; }
  void SetPos(UiRect rc) override;
  void Paint(IRenderContext* render, const UiRect& rcPaint) override { paintFrame(render, rcPaint); }
  void paintFrame(IRenderContext* render, const UiRect& rcPaint);

  // Decodes and shows the frame on the calling thread.
  void onFrame(const std::shared_ptr<VideoFrame>& frame) override;
  std::shared_ptr<VideoFrame> acquireFrame(int width, int height) override;
  // Queues the frame for the worker, dropping the oldest beyond kMaxQueued.
  void queueFrame(std::shared_ptr<VideoFrame> frame) override;
  void decodeJpegFrame(std::shared_ptr<VideoFrame> frame);

  std::shared_ptr<VideoFrame> picture() const { return picture_.current(); }
  std::size_t queuedFrames();

  std::atomic<int> portrait{0};
  // Called once, on the decoding thread, after the first picture is in the DIB.
  std::function<void()> onFirstFrame;

 private:
  void decodeLoop();

  BoxArea area;
  SinkPicture picture_;
  bool firstFrameSeen = false;  // guarded by the picture's box lock
  std::mutex queueMutex;        // guards queue and running
  std::condition_variable queueReady;
  std::deque<std::shared_ptr<VideoFrame>> queue;
  bool running = true;
  std::thread worker;  // last: started once everything above exists
};

}  // namespace ui
