#include "login/notice_box.h"

#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"

namespace login_ui {
namespace {

HWND systemNotice = nullptr;

std::wstring okText() { return ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRING_OK"); }

}  // namespace

void showNoticeBox(ui::Window* parent, const std::wstring& content, const std::wstring& title,
                   std::function<void(nim_comp::MsgBoxRet)> done) {
  nim_comp::BasicMsgBox::Show(parent ? parent->GetHWND() : nullptr,
                              [done = std::move(done)](nim_comp::MsgBoxRet ret, bool) {
                                if (done) done(ret);
                              },
                              content, title, okText(), L"");
}

void showSystemNotice(ui::Window* parent, const std::wstring& content, std::function<void()> closed) {
  if (isSystemNoticeOpen()) return;
  auto* box = nim_comp::BasicMsgBox::Show(parent ? parent->GetHWND() : nullptr,
                                          [closed = std::move(closed)](nim_comp::MsgBoxRet, bool) {
                                            if (closed) closed();
                                          },
                                          content, L"系统提示", okText(), L"");
  systemNotice = box ? box->GetHWND() : nullptr;
}

void closeSystemNotice() {
  if (ui::Window* box = ui::Window::FromHWND(systemNotice)) box->Close(nim_comp::kMsgBtnClose);
  systemNotice = nullptr;
}

bool isSystemNoticeOpen() { return ui::Window::FromHWND(systemNotice) != nullptr; }

void showToast(ui::Window* parent, const std::wstring& text, int durationMs) {
  nim_comp::Toast::ShowToast(text, durationMs, parent ? parent->GetHWND() : nullptr);
}

}  // namespace login_ui
