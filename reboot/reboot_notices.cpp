/*
 * Opens message boxes and toasts and keeps a list of them, so that openNotices can report those
 * still open. Boxes pass through openBox, which wraps the caller's callback so that it runs at
 * most once, whether a button or the closing of the box ends it. Toasts are only recorded.
 */
#include "reboot/reboot_notices.h"

#include <memory>

#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/window.h"

namespace reboot_ui {
namespace {

// Windows are followed by their weak flags: a handle may be reused by a later window.
struct Shown {
  ui::Window* window = nullptr;
  std::weak_ptr<void> alive;
  std::wstring text;
  std::wstring title;
  bool toast = false;
};
std::vector<Shown>& shown() {
  static std::vector<Shown> all;
  return all;
}

// Entries of closed windows are dropped whenever a notice is added, which keeps the list from
// growing; a null window is not recorded.
void remember(ui::Window* window, const std::wstring& text, const std::wstring& title, bool toast) {
  auto& all = shown();
  std::erase_if(all, [](const Shown& s) { return s.alive.expired(); });
  if (window) all.push_back({window, window->GetWeakFlag(), text, title, toast});
}

// The box answers only through its buttons; a box closed any other way drops its callback,
// and with it this answer, which then reports "not yes" on the UI thread.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::function<void(bool)> answer) : answer_(std::move(answer)) {}
  ~AnswerOnce() {
    if (answer_) nbase::PostTask(0, [answer = std::move(answer_)] { answer(false); });
  }
  void operator()(bool yes) {
    // The callback is taken out and cleared before it runs, so a second call, or the destructor,
    // finds nothing left to answer.
    auto answer = std::move(answer_);
    answer_ = nullptr;
    if (answer) answer(yes);
  }

 private:
  std::function<void(bool)> answer_;
};

void openBox(ui::Window* parent, const std::wstring& content, const std::wstring& title, const std::wstring& yes,
          bool yesIsId, const std::wstring& no, std::function<void(bool)> answered) {
  // The box's callback may be copied; sharing one AnswerOnce makes its destructor run only when
  // the last copy is gone.
  auto answer = std::make_shared<AnswerOnce>(std::move(answered));
  auto* box = nim_comp::ShowMsgBox(
      parent ? parent->GetHWND() : nullptr,
      [answer](nim_comp::MsgBoxRet ret, bool) { (*answer)(ret == nim_comp::kMsgBtnYes); }, content, false, title,
      false, yes, yesIsId, no, false);
  remember(box, content, title, false);
}

}  // namespace

void showBox(ui::Window* parent, const std::wstring& content, const std::wstring& title, std::function<void()> closed) {
  openBox(parent, content, title, L"STRING_OK", true, L"", [closed = std::move(closed)](bool) {
    if (closed) closed();
  });
}

void ask(ui::Window* parent, const std::wstring& content, const std::wstring& title, const std::wstring& yes,
         const std::wstring& no, std::function<void(bool yes)> answered) {
  openBox(parent, content, title, yes, false, no, std::move(answered));
}

void showToast(ui::Window* parent, const std::wstring& text) {
  remember(nim_comp::Toast::ShowToast(text, 2000, parent ? parent->GetHWND() : nullptr), text, L"", true);
}

std::vector<OpenNotice> openNotices() {
  std::vector<OpenNotice> out;
  for (const Shown& s : shown()) {
    // Windows closed since the last remember are still in the list, so expired ones are skipped
    // here.
    if (!s.alive.expired()) out.push_back({s.window, s.text, s.title, s.toast});
  }
  return out;
}

}  // namespace reboot_ui
