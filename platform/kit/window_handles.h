#pragma once
// What other threads may know of a kit window by its handle: whether it lives, its client size,
// whether it shows, and the id of its native (X) window. The kit publishes it on the UI thread
// as the window changes; the Windows-style calls of platform/win and the render devices read
// it from any thread.
#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

namespace ui {

struct WindowHandleState {
  UiRect client;
  bool visible = false;
  unsigned long nativeId = 0;  // the X window, 0 without a display
};

// Any thread: false once the window is gone (or for a handle that never was one).
bool ReadWindowHandle(HWND hwnd, WindowHandleState* state);
// UI thread.
void PublishWindowHandle(HWND hwnd, const WindowHandleState& state);
void RetractWindowHandle(HWND hwnd);

}  // namespace ui
