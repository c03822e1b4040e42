#include "platform/kit/input_observer.h"

#include <utility>

namespace ui {
namespace {

// UI thread only, as every input is.
InputObserver& observer() {
  static InputObserver current;
  return current;
}

}  // namespace

void SetInputObserver(InputObserver next) { observer() = std::move(next); }

bool IsPersonInput(UINT msg) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_CHAR:
      return true;
    default:
      return false;
  }
}

LRESULT RunObservingInput(HWND window, UINT msg, const std::function<LRESULT()>& handle) {
  if (!IsPersonInput(msg)) return handle();
  // A copy, so that a handler that replaces the observer does not end the one running.
  const InputObserver watching = observer();
  if (watching.before) watching.before();
  const LRESULT result = handle();
  if (watching.after) watching.after(window);
  return result;
}

}  // namespace ui
