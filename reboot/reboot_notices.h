#pragma once
// The message boxes, questions and toasts of the scheduled-reboot windows, and the list of
// those still open with their texts. UI thread.
#include <functional>
#include <string>
#include <vector>

namespace ui {
class Window;
}

namespace reboot_ui {

// A box with one STRING_OK button; closed runs on the UI thread whichever way it was closed.
void showBox(ui::Window* parent, const std::wstring& content, const std::wstring& title = L"系统提示",
             std::function<void()> closed = {});
// A question with two plain-text buttons; answered gets true only for the yes button, and
// runs whichever way the box was closed.
void ask(ui::Window* parent, const std::wstring& content, const std::wstring& title, const std::wstring& yes,
         const std::wstring& no, std::function<void(bool yes)> answered);
// A toast of 2000 ms over the window.
void showToast(ui::Window* parent, const std::wstring& text);

struct OpenNotice {
  ui::Window* window;
  std::wstring text;
  std::wstring title;
  bool toast;
};
// Still open, oldest first.
std::vector<OpenNotice> openNotices();

}  // namespace reboot_ui
