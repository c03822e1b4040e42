#pragma once
// The toasts and message boxes of the device-operation windows and of the batch operations they
// start, with a short record of what was shown and a list of what is still open (toasts go away
// by themselves; tests and diagnostics read both). UI thread.
#include <functional>
#include <string>
#include <vector>

#include "platform/kit/components/msg_box.h"
#include "platform/kit/win_messages.h"

namespace ui {
class Window;
}

namespace ops_ui {

void showToast(HWND parent, const std::wstring& text, int durationMs);
// A literal title, the text as given, one "STRING_OK" button; answered tells the result.
void showBox(HWND parent, const std::wstring& title, const std::wstring& text,
             nim_comp::MsgboxCallback answered = {});
// showBox titled "系统提示".
void showTipBox(HWND parent, const std::wstring& text, nim_comp::MsgboxCallback answered = {});
// A question with literal title and buttons; answered tells the result.
void showQuestion(HWND parent, const std::wstring& title, const std::wstring& text, const std::wstring& yes,
                  const std::wstring& no, nim_comp::MsgboxCallback answered);
// A question whose title and buttons are text ids of the text table.
void showIdQuestion(HWND parent, const std::wstring& titleId, const std::wstring& text, const std::wstring& yesId,
                    const std::wstring& noId, nim_comp::MsgboxCallback answered);

struct ShownNotice {
  std::wstring text;
  int durationMs = 0;  // 0 for a box
};
// The latest notices, oldest first (at most 200).
const std::vector<ShownNotice>& shownNotices();
void clearShownNotices();

// Boxes and toasts shown here that are still open, oldest first.
struct OpenNotice {
  ui::Window* window;
  std::wstring title;  // a text id for showIdQuestion, empty for a toast
  std::wstring text;
  bool toast;
};
std::vector<OpenNotice> openNotices();
// The box (not a toast) shown with that text that is still open, or nullptr.
ui::Window* openTipBox(const std::wstring& text);

}  // namespace ops_ui
