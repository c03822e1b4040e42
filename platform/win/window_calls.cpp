/*
 * Serves window calls for two kinds of handle: "STATIC" windows, kept in a table guarded by a
 * mutex, and kit windows, whose state is read through ui::ReadWindowHandle. The static table is
 * consulted first where both kinds are accepted. Actions on a kit window are posted as tasks,
 * while static windows are handled at once on the calling thread.
 */
#include "platform/win/window_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/thread_registry.h"
#include "platform/kit/window.h"
#include "platform/kit/window_handles.h"
#include "platform/win/last_error.h"

namespace win {
namespace {

constexpr std::uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr std::uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;

struct StaticWindow {
  std::uint32_t thread = 0;
  int width = 0, height = 0;
};

struct StaticWindows {
  std::mutex lock;
  std::unordered_map<HWND, std::unique_ptr<StaticWindow>> windows;
};

StaticWindows& statics() {
  static StaticWindows s;
  return s;
}

// Copies the entry out while the lock is held, so the caller keeps no pointer that another
// thread's erase could free. A null out only asks whether the handle exists.
bool readStatic(HWND hwnd, StaticWindow* out) {
  StaticWindows& s = statics();
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end()) return false;
  if (out) *out = *it->second;
  return true;
}

bool eraseStatic(HWND hwnd) {
  StaticWindows& s = statics();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.windows.erase(hwnd) > 0;
}

}  // namespace

bool GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (StaticWindow w; readStatic(hwnd, &w)) {
    *rect = RECT{0, 0, w.width, w.height};
    return true;
  }
  ui::WindowHandleState state;
  if (!ui::ReadWindowHandle(hwnd, &state)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *rect = RECT{0, 0, state.client.GetWidth(), state.client.GetHeight()};
  return true;
}

bool IsWindow(HWND hwnd) { return hwnd && (readStatic(hwnd, nullptr) || ui::ReadWindowHandle(hwnd, nullptr)); }

bool ShowWindow(HWND hwnd, int command) {
  ui::WindowHandleState state;
  if (!ui::ReadWindowHandle(hwnd, &state)) return false;
  // The task looks the window up again from its handle, because it may be gone by the time the
  // task runs; the command is then dropped.
  nbase::PostTask(0, [hwnd, command] {
    if (ui::Window* w = ui::Window::FromHWND(hwnd)) w->ShowWindowCmd(command);
  });
  return state.visible;
}

HWND CreateWindowExW(DWORD, const wchar_t* className, const wchar_t*, DWORD, int, int, int width, int height, HWND,
                     HMENU, HINSTANCE, void*) {
  // The null test must come first, since a std::wstring cannot be built from a null pointer. The
  // match is exact, so "Static" is refused.
  if (!className || std::wstring(className) != L"STATIC") {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto window = std::make_unique<StaticWindow>();
  window->thread = GetCurrentThreadId();
  window->width = std::max(0, width);
  window->height = std::max(0, height);
  // The object's own heap address is the handle. Moving the unique_ptr into the table leaves that
  // address unchanged, and no two live windows share one.
  HWND hwnd = reinterpret_cast<HWND>(window.get());
  StaticWindows& s = statics();
  std::lock_guard<std::mutex> hold(s.lock);
  s.windows.emplace(hwnd, std::move(window));
  return hwnd;
}

bool DestroyWindow(HWND hwnd) {
  StaticWindow w;
  if (!readStatic(hwnd, &w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (w.thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return eraseStatic(hwnd);
}

bool PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (readStatic(hwnd, nullptr)) {
    // A static window's default handling of WM_CLOSE is its destruction; nothing else reacts.
    if (message == WM_CLOSE) eraseStatic(hwnd);
    return true;
  }
  if (!ui::ReadWindowHandle(hwnd, nullptr)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  nbase::PostTask(0, [hwnd, message, wparam, lparam] {
    if (ui::Window* w = ui::Window::FromHWND(hwnd)) w->SendMessage(message, wparam, lparam);
  });
  return true;
}

HINSTANCE GetModuleHandleW(const wchar_t*) {
  // The address of this variable serves as a non-null handle that stays the same for the whole
  // run, whatever name is asked.
  static char module;
  return &module;
}

std::uint32_t GetCurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace win
