#include "login/notice_box.h"

#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace login_ui {
namespace {

HWND systemNotice = nullptr;

struct Shown {
  HWND hwnd;
  std::wstring text;
  bool toast;
};
std::vector<Shown>& shown() {
  static std::vector<Shown> all;
  return all;
}

void remember(ui::Window* window, const std::wstring& text, bool toast) {
  auto& all = shown();
  std::erase_if(all, [](const Shown& s) { return ui::Window::FromHWND(s.hwnd) == nullptr; });
  if (window) all.push_back({window->GetHWND(), text, toast});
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
  systemNotice = box ? box->GetHWND() : nullptr;
  remember(box, content, false);
}

void closeSystemNotice() {
  if (ui::Window* box = ui::Window::FromHWND(systemNotice)) box->Close(nim_comp::kMsgBtnClose);
  systemNotice = nullptr;
}

bool isSystemNoticeOpen() { return ui::Window::FromHWND(systemNotice) != nullptr; }

void showToast(ui::Window* parent, const std::wstring& text, int durationMs) {
  remember(nim_comp::Toast::ShowToast(text, durationMs, parent ? parent->GetHWND() : nullptr), text, true);
}

std::vector<OpenNotice> openNotices() {
  std::vector<OpenNotice> out;
  for (const Shown& s : shown()) {
    if (ui::Window* window = ui::Window::FromHWND(s.hwnd)) out.push_back({window, s.text, s.toast});
  }
  return out;
}

}  // namespace login_ui
