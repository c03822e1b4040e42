#pragma once
// The toasts and "系统提示" boxes of the device-operation dialogs, with a short record of what
// was shown (toasts go away by themselves; tests and diagnostics read the record). UI thread.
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
// Title "系统提示", the text as given, one "STRING_OK" button; answered tells the result.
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
// The box (tip or question) shown with that text that is still open, or nullptr.
ui::Window* openTipBox(const std::wstring& text);

}  // namespace ops_ui
