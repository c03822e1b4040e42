#pragma once
// The phone window framework as the sessions meet it: the callbacks a session calls from the
// vendor's threads, and the posting operations that carry a call to the window's UI thread.
#include <string>

#include "platform/kit/window_impl_base.h"

class VideoDisplay;

class PadFormBase : public ui::WindowImplBase {
 public:
  // Each of these may be called from any thread; a window hands the work to its UI thread.
  virtual void onSuccessCb() {}
  virtual void onErrorCb(int code, const std::wstring& message, void* data) {
    (void)code, (void)message, (void)data;
  }
  // The window's stream ended with this code.
  virtual void onErrorCb(int code) { (void)code; }
  virtual void onClipboardCb(const std::string& text) { (void)text; }
  // The address of a screenshot, empty when it failed.
  virtual void onScreenShotCb(const std::string& text) { (void)text; }
  virtual void onScreenRotation(int degrees) { (void)degrees; }
  virtual void onDelayTimeCb(int milliseconds) { (void)milliseconds; }
  // UI thread: the first picture of the stream is on its way.
  virtual void onFirstFrame() {}
  // The picture's width divided by its height as the window shows it: 0.5625 in portrait
  // screen mode, 1.7777778 in landscape. Any thread (the renderers ask on every set-up).
  virtual float getAspectRatio() { return 0.5625f; }
  // A copy of the pad code of the window's device. Any thread.
  virtual std::string getPadCode() { return std::string(); }
  // The display of the window's large stream for the Baidu player library; null without one.
  virtual VideoDisplay* getVideoDisplay() { return nullptr; }

  // Any thread: calls onErrorCb(code) or onFirstFrame on the UI thread while the window lives.
  static void postErrorCb(PadFormBase* window, int code);
  static void postFirstFrame(PadFormBase* window);
};
