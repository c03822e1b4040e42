#pragma once
// The message boxes and toasts of the device-operation windows and of the batch operations they
// start, each with one STRING_OK button. UI thread.
#include <string>
#include <vector>

#include "platform/kit/win_messages.h"

namespace ui {
class Window;
}

namespace ops_ui {

void showBox(HWND parent, const std::wstring& title, const std::wstring& content);
// For 2000 ms.
void showToast(HWND parent, const std::wstring& text);

// Boxes and toasts shown through these functions that are still open, oldest first.
struct OpenNotice {
  ui::Window* window;
  std::wstring title;
  std::wstring text;
  bool toast;
};
std::vector<OpenNotice> openNotices();

}  // namespace ops_ui
