#pragma once
// What a renderer asks of the phone window it draws for. The phone windows implement it; the
// renderers know their window only as this.
#include <memory>
#include <string>

class VideoWindow {
 public:
  // The picture's width over its height as the window shows it. Any thread.
  virtual float getAspectRatio() = 0;
  // The phone's screen turned. The renderer's thread.
  virtual void onScreenRotation(int degrees) = 0;
  // A copy of the device's pad code. Any thread.
  virtual std::string getPadCode() = 0;
  // UI thread: the first picture of the stream is on its way.
  virtual void onFirstFrame() = 0;
  // Lives exactly as long as the window: work bound to it is dropped once the window is gone.
  virtual std::weak_ptr<void> windowLifeFlag() const = 0;

  // Any thread: calls onFirstFrame on the UI thread while the window lives.
  static void postFirstFrame(VideoWindow* window);

 protected:
  ~VideoWindow() = default;
};
