/*
 * Opens the message boxes, the system notice and the toasts of the account windows, and keeps a
 * list of them for openNotices. Each show function passes its window to remember, which stores it
 * with its weak flag and text. The system notice also has one process-wide callback slot, which
 * its button and closeSystemNotice both empty through runSystemNoticeClosed. The list and the slot
 * have no lock and rely on the UI thread.
 */
#include "login/notice_box.h"

#include <memory>

#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"
#include "platform/kit/windows_manager.h"

namespace login_ui {
namespace {

// Windows are followed by their weak flags: a handle may be reused by a later window.
struct Shown {
  ui::Window* window = nullptr;
  std::weak_ptr<void> alive;
  std::wstring text;
  bool toast = false;
  // The pointer may dangle once the flag has expired, so readers go through this method and not
  // through window.
  ui::Window* live() const { return alive.expired() ? nullptr : window; }
};
std::vector<Shown>& shown() {
  static std::vector<Shown> all;
  return all;
}

void remember(ui::Window* window, const std::wstring& text, bool toast) {
  auto& all = shown();
  // Closed windows are dropped only when another one is shown, so the list can hold dead entries
  // in between and openNotices has to filter them again.
  std::erase_if(all, [](const Shown& s) { return s.live() == nullptr; });
  if (window) all.push_back({window, window->GetWeakFlag(), text, toast});
}

}  // namespace

void showNoticeBox(ui::Window* parent, const std::wstring& content, const std::wstring& title,
                   std::function<void(nim_comp::MsgBoxRet)> done) {
  remember(nim_comp::ShowMsgBox(parent ? parent->GetHWND() : nullptr,
                                [done = std::move(done)](nim_comp::MsgBoxRet ret, bool) {
                                  if (done) done(ret);
                                },
                                content, false, title, false, L"STRING_OK", true, L"", false),
           content, false);
}

// What runs when the system notice goes, whether its button or closeSystemNotice ends it.
std::function<void()>& systemNoticeClosed() {
  static std::function<void()> closed;
  return closed;
}

void runSystemNoticeClosed() {
  // The slot is emptied before the call, so a callback that opens a new system notice can store
  // its own without losing it, and a second run for the same notice finds nothing to call.
  std::function<void()> closed = std::move(systemNoticeClosed());
  // A moved-from std::function has an unspecified value, so it is set to empty explicitly.
  systemNoticeClosed() = nullptr;
  if (closed) closed();
}

void showSystemNotice(ui::Window* parent, const std::wstring& content, std::function<void()> closed) {
  auto* box = nim_comp::ShowSystemNoticeMsgBox(parent ? parent->GetHWND() : nullptr,
                                               [](nim_comp::MsgBoxRet, bool) { runSystemNoticeClosed(); }, content);
  // Without a new box the slot keeps the callback of the notice already open, and the closed
  // passed here is dropped without being run.
  if (!box) return;
  systemNoticeClosed() = std::move(closed);
  remember(box, content, false);
}

void closeSystemNotice() {
  nim_comp::CloseSystemNoticeMsgBox();
  runSystemNoticeClosed();
}

bool isSystemNoticeOpen() { return nim_comp::SystemNoticeWindow() != nullptr; }

void showRememberFailure(WriteFailure failure) {
  if (failure == WriteFailure::kNone) return;
  // If the main window is not found, the null pointer makes showNoticeBox open the box without an
  // owner.
  ui::Window* main = nim_comp::WindowsManager::GetInstance()->GetWindow(L"MainForm", L"MainForm");
  showNoticeBox(main, writeFailureMessage(StoredThing::kAccount, failure));
}

void showToast(ui::Window* parent, const std::wstring& text, int durationMs) {
  remember(nim_comp::Toast::ShowToast(text, durationMs, parent ? parent->GetHWND() : nullptr), text, true);
}

std::vector<OpenNotice> openNotices() {
  std::vector<OpenNotice> out;
  for (const Shown& s : shown()) {
    // Entries were appended as they were shown, so walking the list forward gives the oldest
    // first.
    if (ui::Window* window = s.live()) out.push_back({window, s.text, s.toast});
  }
  return out;
}

}  // namespace login_ui
