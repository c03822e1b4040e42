/*
 * Opens boxes and toasts through the kit and keeps a record of each window it gets back. Every
 * show function passes its result to remember, which stores the window with its text and weak
 * flag. openNotices later reads that record and leaves out windows that have closed.
 */
#include "devices/card_notices.h"

#include <memory>

#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace devices_ui {
namespace {

// Windows are followed by their weak flags: a handle may be reused by a later window.
struct Shown {
  ui::Window* window = nullptr;
  std::weak_ptr<void> alive;
  std::wstring text;
  bool toast = false;
  // The raw pointer may dangle once the flag has expired, so read the window through this method.
  ui::Window* live() const { return alive.expired() ? nullptr : window; }
};

std::vector<Shown>& shown() {
  // One list serves the whole process and has no lock, which is why calls must stay on one thread.
  static std::vector<Shown> all;  // UI thread only
  return all;
}

// Dropping closed entries before each addition keeps the list from growing with every notice. A
// null window adds nothing, though the clean-up still runs.
void remember(ui::Window* window, const std::wstring& text, bool toast) {
  auto& all = shown();
  std::erase_if(all, [](const Shown& s) { return s.live() == nullptr; });
  if (window) all.push_back({window, window->GetWeakFlag(), text, toast});
}

}  // namespace

void showNoticeBox(HWND parent, const std::wstring& content, nim_comp::MsgboxCallback done) {
  remember(nim_comp::BasicMsgBox::Show(parent, std::move(done), content, L"系统提示",
                                       ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRING_OK"), L""),
           content, false);
}

void showQuestionBox(HWND parent, const std::wstring& content, const std::wstring& yes, const std::wstring& no,
                     const std::wstring& remind, nim_comp::MsgboxCallback done) {
  remember(nim_comp::BasicMsgBox::Show(parent, std::move(done), content, L"系统提示", yes, no, remind), content, false);
}

void askBox(HWND parent, const std::wstring& title, const std::wstring& content, const std::wstring& yes,
            const std::wstring& no, nim_comp::MsgboxCallback done) {
  remember(nim_comp::BasicMsgBox::Show(parent, std::move(done), content, title, yes, no), content, false);
}

void showToast(HWND parent, const std::wstring& text, int durationMs) {
  remember(nim_comp::Toast::ShowToast(text, durationMs, parent), text, true);
}

// Closed windows are skipped here but not erased; that waits for the next remember call.
std::vector<OpenNotice> openNotices() {
  std::vector<OpenNotice> out;
  for (const Shown& s : shown()) {
    if (ui::Window* window = s.live()) out.push_back({window, s.text, s.toast});
  }
  return out;
}

}  // namespace devices_ui
