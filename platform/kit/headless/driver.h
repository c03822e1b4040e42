#pragma once
// Drives kit windows without a display, as tests and tools need: a UI thread loop that can be
// pumped, synthetic input that goes through the same path as real input, and rendering of a
// window's pixels to PNG.
//
//   ui::headless::UiThread ui;             // registers this thread as nbase id 0
//   ui::headless::UseHeadlessBackend();
//   ui::GlobalManager::Startup(root, factory, false);
//   auto* form = new MyForm; form->Create(nullptr, L"MyForm", WS_POPUP, 0); form->ShowWindow();
//   ui::headless::Click(form->FindControl(L"btn_ok"));
//   ui.RunUntilIdle();                      // posted closures, Close(), Invalidate from threads
//   ui::headless::RenderToPng(form, "/tmp/form.png");
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/kit/headless/headless_backend.h"
#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

namespace ui {
class Control;
class Window;
}  // namespace ui

namespace ui::headless {

// A message loop on the calling thread, registered as the UI thread (id 0) while it lives.
class UiThread {
 public:
  UiThread();
  ~UiThread();
  // Runs every ready task, including those they post; delayed tasks stay queued until due
  // (move a ManualClock to make them due). Returns how many ran.
  int RunUntilIdle();

  // The longest task run since the last call, and where it was posted ("file:line"): for the
  // tests that bound how long anything may hold the UI thread.
  struct LongestTask {
    std::chrono::nanoseconds took{0};
    std::string from;
  };
  LongestTask TakeLongestTask();

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
};

// Installs a fresh headless backend and returns it.
HeadlessBackend* UseHeadlessBackend();
HeadlessNativeWindow* Native(Window* window);

// Input in client coordinates of the window; dropped like real input while it is disabled.
LRESULT Send(Window* window, UINT msg, WPARAM wparam = 0, LPARAM lparam = 0);
void MouseMove(Window* window, UiPoint pt);
void ClickAt(Window* window, UiPoint pt);
void DoubleClickAt(Window* window, UiPoint pt);
void RightClickAt(Window* window, UiPoint pt);
// Clicks the centre of where the control shows; false when it is not visible in its window.
bool Click(Control* control);
void Wheel(Window* window, UiPoint pt, int delta);
// The user turns to another window: an active window gets WM_ACTIVATE with WA_INACTIVE.
void Deactivate(Window* window);
// WM_KEYDOWN then WM_KEYUP with a virtual-key code.
void PressKey(Window* window, WPARAM vk);
// Key messages that arrive together (AltGr's left Ctrl and right Alt, say): each is delivered
// with its time as the message time, while those after it wait in the queue for a peek.
void SendKeyMessages(Window* window, const std::vector<QueuedKeyMessage>& messages);
// One WM_CHAR per UTF-16 unit, as an input method commits text.
void TypeText(Window* window, const std::wstring& text);

// Lays out and paints the whole client area; false when the file cannot be written.
bool RenderToPng(Window* window, const std::string& path);

}  // namespace ui::headless
