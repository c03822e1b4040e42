#pragma once
// The message boxes and toasts of the account windows: a box titled "系统提示" (or another
// title) with one STRING_OK button, the single system notice, and short toasts. UI thread.
#include <functional>
#include <string>
#include <vector>

#include "core/write_failure.h"
#include "platform/kit/components/msg_box.h"

namespace ui {
class Window;
}

namespace login_ui {

// done, when given, gets the button that ended the box (kMsgBtnYes or kMsgBtnClose); a box
// closed any other way answers nothing.
void showNoticeBox(ui::Window* parent, const std::wstring& content, const std::wstring& title = L"系统提示",
                   std::function<void(nim_comp::MsgBoxRet)> done = {});

// One notice at a time for the whole process; a second call while it is open is ignored.
// closed runs when its button or closeSystemNotice ends it.
void showSystemNotice(ui::Window* parent, const std::wstring& content, std::function<void()> closed = {});
void closeSystemNotice();
bool isSystemNoticeOpen();

// After a login whose account could not be remembered: a box over the main window (which the
// login has just opened in place of the window the person used) saying why.
void showRememberFailure(WriteFailure failure);

void showToast(ui::Window* parent, const std::wstring& text, int durationMs = 2000);

// The boxes and toasts shown through these functions that are still open, oldest first, with
// their texts.
struct OpenNotice {
  ui::Window* window;
  std::wstring text;
  bool toast;
};
std::vector<OpenNotice> openNotices();

}  // namespace login_ui
