#pragma once
// The kit's basic message box: a title, a text and up to two buttons, modal to its parent.
// The answer reaches the caller in a task on the UI thread after the box has begun to close.
#include <functional>
#include <string>

#include "platform/kit/label.h"
#include "platform/kit/window.h"

namespace nim_comp {

enum MsgBoxRet { kMsgBtnYes = 0, kMsgBtnNo = 1, kMsgBtnClose = 2, kMsgBtnExtra = 3 };

// The result and whether the remind check box was ticked (false when the box shows none).
using MsgboxCallback = std::function<void(MsgBoxRet ret, bool dont_remind)>;

class BasicMsgBox : public ui::Window {
 public:
  // Opens the box centred over parent, which stays disabled until the box is gone. Texts are
  // literal; an empty no text hides that button. Closing the box any other way (WM_CLOSE,
  // Escape, the parent closing it) answers kMsgBtnClose. A non-empty remind text shows the
  // remind check box "chk_remind" with that text.
  static BasicMsgBox* Show(HWND parent, MsgboxCallback callback, const std::wstring& content,
                           const std::wstring& title, const std::wstring& yes, const std::wstring& no,
                           const std::wstring& remind = L"");

  std::wstring GetWindowClassName() const override { return L"BasicMsgBox"; }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  BasicMsgBox() = default;
  void Finish(MsgBoxRet ret);

  MsgboxCallback callback_;
  MsgBoxRet result_ = kMsgBtnClose;
  ui::CheckBox* remind_ = nullptr;
};

}  // namespace nim_comp
