/*
 * Fills the two text controls and the close button of a notice once its window exists, and closes
 * it on the button or on Escape. ShowOver owns the form only until Create succeeds; after that it
 * just centres and shows it.
 */
#include "shell/notice_form.h"

#include "platform/win/virtual_keys.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"

namespace {
constexpr DWORD kFormStyle = 0x00CE0000;
}  // namespace

NoticeForm* NoticeForm::ShowOver(HWND owner, const std::string& title, const std::string& content) {
  auto* form = new NoticeForm(title, content);
  // A form whose window was never created is still owned here, so it is deleted before nullptr is
  // returned.
  if (!form->Create(owner, kClassName, kFormStyle, WS_EX_LAYERED)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowModalFake(owner);
  return form;
}

void NoticeForm::InitWindow() {
  if (auto* title = dynamic_cast<ui::Label*>(FindControl(L"title"))) title->SetText(ui::Utf8ToWide(title_));
  if (auto* content = dynamic_cast<ui::RichEdit*>(FindControl(L"content"))) content->SetText(ui::Utf8ToWide(content_));
  if (auto* close = dynamic_cast<ui::Button*>(FindControl(L"closebtn"))) {
    close->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
}

LRESULT NoticeForm::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Escape is handled here and not passed on; other messages go to the base class.
  if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(win::VK_ESCAPE)) {
    Close(1);
    bHandled = true;
    return 0;
  }
  return WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
}
