/*
 * Pumps UI tasks on the calling thread and plays a user's input into headless windows. Input
 * helpers build Windows messages and pass them through Send, which finds the headless native
 * window and lets it drop or deliver them. Delivery is synchronous, so a handler may close the
 * window between two messages of one gesture. The helpers that send several messages therefore
 * keep the HWND and look it up again before going on.
 */
#include "platform/kit/headless/driver.h"

#include <cairo.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/task_schedule.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/control.h"
#include "platform/kit/window.h"

namespace ui::headless {

class UiThread::Loop : public nbase::MessageLoop {
 public:
  // Takes one ready task at a time until none is left, so tasks posted by a running task are run
  // in the same call if they are ready. A task that keeps posting ready tasks keeps this from
  // returning.
  int RunReady() {
    int ran = 0;
    for (;;) {
      std::optional<nbase::PendingTask> task;
      {
        // The lock is held only while a task is taken; a task that posts to this loop needs the
        // same lock while it runs.
        std::lock_guard<std::mutex> guard(schedule().lock);
        task = schedule().TakeReadyLocked(nbase::GetClock().Now());
      }
      if (!task) return ran;
      const auto begin = std::chrono::steady_clock::now();
      nbase::RunTask(*task);
      const auto took = std::chrono::steady_clock::now() - begin;
      // Uses the real steady clock, not the loop's own clock, so moving a manual clock does not
      // count as task time. On a tie the earlier task stays recorded.
      if (took > longest.took) {
        longest.took = took;
        longest.from = std::string(task->from.file_name()) + ":" + std::to_string(task->from.line());
      }
      ++ran;
    }
  }

  UiThread::LongestTask longest;
};

UiThread::UiThread() : loop_(std::make_unique<Loop>()) { nbase::RegisterThread(0); }

UiThread::~UiThread() {
  // Closures still queued may hold windows; run them before the loop goes.
  loop_->RunReady();
  nbase::UnregisterThread();
}

int UiThread::RunUntilIdle() { return loop_->RunReady(); }

// Reading also resets the record, so the next call covers only tasks run after this one.
UiThread::LongestTask UiThread::TakeLongestTask() { return std::exchange(loop_->longest, LongestTask()); }

HeadlessBackend* UseHeadlessBackend() {
  auto backend = std::make_unique<HeadlessBackend>();
  // Taken before the move, since SetBackend receives the ownership; the caller must not delete the
  // returned pointer.
  HeadlessBackend* raw = backend.get();
  SetBackend(std::move(backend));
  return raw;
}

// Null for a null window and for a native window of another backend; Send then returns 0 without
// delivering.
HeadlessNativeWindow* Native(Window* window) {
  return window ? dynamic_cast<HeadlessNativeWindow*>(window->native()) : nullptr;
}

LRESULT Send(Window* window, UINT msg, WPARAM wparam, LPARAM lparam) {
  HeadlessNativeWindow* native = Native(window);
  return native ? native->DeliverInput(msg, wparam, lparam) : 0;
}

void MouseMove(Window* window, UiPoint pt) { Send(window, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y)); }

void ClickAt(Window* window, UiPoint pt) {
  HWND hwnd = window->GetHWND();
  MouseMove(window, pt);
  if (!Window::FromHWND(hwnd)) return;
  UiRect pos = window->GetPos();
  // The hit test takes screen coordinates, while the button messages take client ones: client (10,
  // 20) in a window at (100, 50) is tested at (110, 70).
  LRESULT hit = Send(window, WM_NCHITTEST, 0, MAKELPARAM(pt.x + pos.left, pt.y + pos.top));
  // A press on the caption or a sizing edge moves or sizes the window instead.
  if (hit != HTCLIENT && hit != 0) return;
  Send(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  if (!Window::FromHWND(hwnd)) return;
  Send(window, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}

// The full sequence is down, up, double-click, up: the second press arrives as WM_LBUTTONDBLCLK
// instead of another WM_LBUTTONDOWN.
void DoubleClickAt(Window* window, UiPoint pt) {
  HWND hwnd = window->GetHWND();
  ClickAt(window, pt);
  if (!Window::FromHWND(hwnd)) return;
  Send(window, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  if (!Window::FromHWND(hwnd)) return;
  Send(window, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}

void RightClickAt(Window* window, UiPoint pt) {
  HWND hwnd = window->GetHWND();
  MouseMove(window, pt);
  if (!Window::FromHWND(hwnd)) return;
  Send(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(pt.x, pt.y));
  if (!Window::FromHWND(hwnd)) return;
  Send(window, WM_RBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}

bool Click(Control* control) {
  if (!control || !control->GetWindow()) return false;
  Window* window = control->GetWindow();
  // Layout has to be up to date before the control's position is read.
  window->ArrangeAll();
  UiRect rc = control->GetVisualPos();
  UiRect visible;
  // Clipping to the client area keeps the click on the part that shows: a control from x 780 to
  // 840 in an 800 wide window is clicked at 790.
  if (!visible.Intersect(rc, window->GetClientRect())) return false;
  ClickAt(window, {(visible.left + visible.right) / 2, (visible.top + visible.bottom) / 2});
  return true;
}

void Wheel(Window* window, UiPoint pt, int delta) {
  UiRect pos = window->GetPos();
  // The wheel delta goes in the high word and, unlike button messages, the point is in screen
  // coordinates.
  Send(window, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(pt.x + pos.left, pt.y + pos.top));
}

void Deactivate(Window* window) {
  if (HeadlessNativeWindow* native = Native(window)) native->Deactivate();
}

void PressKey(Window* window, WPARAM vk) {
  HWND hwnd = window->GetHWND();
  Send(window, WM_KEYDOWN, vk, 1);
  if (!Window::FromHWND(hwnd)) return;
  // Repeat count 1 with bits 30 and 31 set: the key was down and is now going up.
  Send(window, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

void SendKeyMessages(Window* window, const std::vector<QueuedKeyMessage>& messages) {
  HWND hwnd = window->GetHWND();
  HeadlessNativeWindow* native = Native(window);
  if (!native) return;
  // All messages are queued before the first is delivered, so that its handler can peek at those
  // that follow.
  for (const auto& m : messages) native->QueueKeyMessage(m);
  QueuedKeyMessage m;
  // The window is looked up first, so native is not touched once a handler has closed the window.
  while (Window::FromHWND(hwnd) && native->TakeKeyMessage(&m)) {
    SetMessageTime(m.time);
    native->DeliverInput(m.message, m.wParam, m.lParam);
  }
}

void TypeText(Window* window, const std::wstring& text) {
  HWND hwnd = window->GetHWND();
  for (wchar_t c : text) {
    if (!Window::FromHWND(hwnd)) return;
    auto cp = static_cast<unsigned>(c);
    // Splits a character beyond the 16-bit range into a surrogate pair: U+1F600 leaves 0xF600,
    // which gives 0xD83D and then 0xDE00.
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      Send(window, WM_CHAR, 0xD800 + (cp >> 10), 1);
      Send(window, WM_CHAR, 0xDC00 + (cp & 0x3FF), 1);
    } else {
      Send(window, WM_CHAR, cp, 1);
    }
  }
}

bool RenderToPng(Window* window, const std::string& path) {
  HeadlessNativeWindow* native = Native(window);
  if (!native) return false;
  cairo_surface_t* surface = native->Render();
  bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  // Render hands over the surface, so it is released here whether or not the write succeeded.
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace ui::headless
