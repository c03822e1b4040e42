#pragma once
// What a session asks of the phone window it streams to: the callbacks, in their fixed order,
// and the display of the window's large stream. The phone windows implement it; the sessions
// know their window only as this. Any thread unless a line says otherwise.
#include <string>

#include "video/video_window.h"

class VideoDisplay;

class SessionWindow : public VideoWindow {
 public:
  virtual void onSuccessCb() = 0;
  virtual void onErrorCb(int code, const std::wstring& message, void* data) = 0;
  // The window's stream ended with this code; UI thread when it comes through postErrorCb.
  virtual void onErrorCb(int code) = 0;
  // A screenshot was stored at the path (empty when it failed).
  virtual void onScreenShotCb(const std::string& path) = 0;
  virtual void onClipboardCb(const std::string& text) = 0;
  virtual void onDelayTimeCb(int milliseconds) = 0;
  // The display of the window's large stream for the Baidu and Volcano sessions; may be null.
  virtual VideoDisplay* getVideoDisplay() = 0;

  // Any thread: calls onErrorCb(code) on the UI thread while the window lives.
  static void postErrorCb(SessionWindow* window, int code);

 protected:
  ~SessionWindow() = default;
};
