/*
 * Opens message boxes and toasts and keeps a list of their windows, so that a later call can tell
 * which are still on screen. Both show functions hand the window they get back to rememberNotice,
 * which appends it with its texts. openNotices checks the weak flags again when it reads, so a
 * notice closed since the last one was shown is left out. The list has no lock and relies on the
 * UI thread.
 */
#include "ops/op_notices.h"

#include <memory>

#include "platform/kit/components/msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace ops_ui {
namespace {

// Windows are followed by their weak flags: a handle may be reused by a later window.
struct TrackedNotice {
  ui::Window* window = nullptr;
  std::weak_ptr<void> alive;
  std::wstring title;
  std::wstring text;
  bool toast = false;
  ui::Window* live() const { return alive.expired() ? nullptr : window; }
};

std::vector<TrackedNotice>& trackedNotices() {
  static std::vector<TrackedNotice> all;  // UI thread only
  return all;
}

void rememberNotice(ui::Window* window, const std::wstring& title, const std::wstring& text, bool toast) {
  auto& all = trackedNotices();
  // Closed windows are dropped whenever a notice is added, which keeps the list from growing with
  // each one ever shown.
  std::erase_if(all, [](const TrackedNotice& s) { return s.live() == nullptr; });
  if (window) all.push_back({window, window->GetWeakFlag(), title, text, toast});
}

}  // namespace

void showBox(HWND parent, const std::wstring& title, const std::wstring& content) {
  rememberNotice(nim_comp::BasicMsgBox::Show(parent, {}, content, title,
                                             ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRING_OK"), L""),
                 title, content, false);
}

void showToast(HWND parent, const std::wstring& text) {
  rememberNotice(nim_comp::Toast::ShowToast(text, 2000, parent), L"", text, true);
}

std::vector<OpenNotice> openNotices() {
  std::vector<OpenNotice> out;
  for (const TrackedNotice& s : trackedNotices()) {
    if (ui::Window* window = s.live()) out.push_back({window, s.title, s.text, s.toast});
  }
  return out;
}

}  // namespace ops_ui
