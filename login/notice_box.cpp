#include "login/notice_box.h"

#include <memory>

#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace login_ui {
namespace {

// Windows are followed by their weak flags: a handle may be reused by a later window.
struct Shown {
  ui::Window* window = nullptr;
  std::weak_ptr<void> alive;
  std::wstring text;
  bool toast = false;
  ui::Window* live() const { return alive.expired() ? nullptr : window; }
};
Shown systemNotice;

std::vector<Shown>& shown() {
  static std::vector<Shown> all;
  return all;
}

void remember(ui::Window* window, const std::wstring& text, bool toast) {
  auto& all = shown();
  std::erase_if(all, [](const Shown& s) { return s.live() == nullptr; });
  if (window) all.push_back({window, window->GetWeakFlag(), text, toast});
}

std::wstring okText() { return ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRING_OK"); }

}  // namespace

void showNoticeBox(ui::Window* parent, const std::wstring& content, const std::wstring& title,
                   std::function<void(nim_comp::MsgBoxRet)> done) {
  remember(nim_comp::BasicMsgBox::Show(parent ? parent->GetHWND() : nullptr,
                                       [done = std::move(done)](nim_comp::MsgBoxRet ret, bool) {
                                         if (done) done(ret);
                                       },
                                       content, title, okText(), L""),
           content, false);
}

void showSystemNotice(ui::Window* parent, const std::wstring& content, std::function<void()> closed) {
  if (isSystemNoticeOpen()) return;
  auto* box = nim_comp::BasicMsgBox::Show(parent ? parent->GetHWND() : nullptr,
                                          [closed = std::move(closed)](nim_comp::MsgBoxRet, bool) {
                                            if (closed) closed();
                                          },
                                          content, L"系统提示", okText(), L"");
  systemNotice = box ? Shown{box, box->GetWeakFlag(), content, false} : Shown{};
  remember(box, content, false);
}

void closeSystemNotice() {
  if (ui::Window* box = systemNotice.live()) box->Close(nim_comp::kMsgBtnClose);
  systemNotice = Shown{};
}

bool isSystemNoticeOpen() { return systemNotice.live() != nullptr; }

void showToast(ui::Window* parent, const std::wstring& text, int durationMs) {
  remember(nim_comp::Toast::ShowToast(text, durationMs, parent ? parent->GetHWND() : nullptr), text, true);
}

std::vector<OpenNotice> openNotices() {
  std::vector<OpenNotice> out;
  for (const Shown& s : shown()) {
    if (ui::Window* window = s.live()) out.push_back({window, s.text, s.toast});
  }
  return out;
}

}  // namespace login_ui
