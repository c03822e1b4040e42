#pragma once
// The drag-and-drop target of one host window. The browser views take drops themselves (GTK
// delivers them to the widget under the pointer), so the target only marks the window as
// registered for the life of the last holder.
#include "platform/kit/win_messages.h"

namespace client {

class DropTargetWin {
 public:
  explicit DropTargetWin(HWND window) : window_(window) {}
  HWND window() const { return window_; }

 private:
  HWND window_;
};

}  // namespace client
