#pragma once
// The message boxes and toasts of the cards and their menu, over the window that holds the
// card. UI thread.
#include <string>
#include <vector>

#include "platform/kit/components/msg_box.h"

namespace devices_ui {

// A box titled "系统提示" with one STRING_OK button; done, when given, runs as it closes.
void showNoticeBox(HWND parent, const std::wstring& content, nim_comp::MsgboxCallback done = {});
// A question with two plain buttons and, when remind is not empty, the remind check box.
void showQuestionBox(HWND parent, const std::wstring& content, const std::wstring& yes, const std::wstring& no,
                     const std::wstring& remind, nim_comp::MsgboxCallback done);
// A question under its own title with two plain buttons; the answer closure gets yes, no or close.
void askBox(HWND parent, const std::wstring& title, const std::wstring& content, const std::wstring& yes,
            const std::wstring& no, nim_comp::MsgboxCallback done);
void showToast(HWND parent, const std::wstring& text, int durationMs);

// Boxes and toasts shown through these functions that are still open, oldest first.
struct OpenNotice {
  ui::Window* window;
  std::wstring text;
  bool toast;
};
std::vector<OpenNotice> openNotices();

}  // namespace devices_ui
