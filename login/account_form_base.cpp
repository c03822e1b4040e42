/*
 * Wraps toolkit controls and message boxes so that the derived dialogs can work by control name
 * and tolerate a skin that lacks one. Edits found by bindEdit are read through textOf and utf8Of,
 * which take a null edit as empty text. Click handlers and message box answers go through
 * ToWeakCallback, so they do not run once the window is gone.
 */
#include "login/account_form_base.h"

#include "core/global_data.h"
#include "core/text_encoding.h"
#include "login/password_rule.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/rich_edit.h"

bool AccountFormBase::showModalOver(HWND owner, const std::wstring& windowName) {
  if (!Create(owner, windowName, kDialogStyle, 0)) return false;
  CenterWindow();
  ShowModalFake(owner);
  return true;
}

void AccountFormBase::notice(const std::wstring& content, std::function<void(nim_comp::MsgBoxRet)> done) {
  nim_comp::MsgboxCallback callback;
  // Without done the callback stays empty, so the box closes with no further action.
  if (done) {
    callback = ToWeakCallback([done = std::move(done)](nim_comp::MsgBoxRet ret, bool) { done(ret); });
  }
  const std::wstring ok = ui::MutiLanguage::GetInstance()->GetStringViaID(L"STRING_OK");
  nim_comp::BasicMsgBox* box = nim_comp::BasicMsgBox::Show(GetHWND(), callback, content, L"系统提示", ok, L"");
  lastNotice_ = box ? box->GetHWND() : nullptr;
}

void AccountFormBase::toast(const std::wstring& content, int durationMs) {
  nim_comp::Toast* shown = nim_comp::Toast::ShowToast(content, durationMs, GetHWND());
  lastToast_ = shown ? shown->GetHWND() : nullptr;
}

ui::RichEdit* AccountFormBase::bindEdit(const wchar_t* name, int limit) {
  // The cast gives nullptr both for a missing control and for one that is not a RichEdit.
  auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(name));
  if (edit) edit->SetLimitText(limit);
  return edit;
}

std::wstring AccountFormBase::textOf(const ui::RichEdit* edit) { return edit ? edit->GetText() : L""; }

std::string AccountFormBase::utf8Of(const ui::RichEdit* edit) { return utils::wideToUtf8(textOf(edit)); }

std::string AccountFormBase::accountPhone() {
  const auto& user = GlobalData::instance().user();
  return user ? user->mobilePhone : std::string();
}

bool AccountFormBase::checkNewPassword(const std::wstring& password, const std::wstring& again) {
  // The checks run from cheapest to strictest and stop at the first fault, so the user gets one
  // notice at a time. The rule check sees only a password that is filled in and typed the same
  // twice.
  if (password.empty() || again.empty()) {
    notice(L"密码不能为空");
    return false;
  }
  if (password != again) {
    notice(L"两次输入的密码不一致");
    return false;
  }
  const std::wstring error = checkPasswordRule(password);
  if (!error.empty()) {
    notice(L"密码设置不符合要求:\n" + error);
    return false;
  }
  return true;
}

void AccountFormBase::onClick(const wchar_t* name, std::function<void()> handler) {
  // A name the skin does not have is passed over and its handler is dropped.
  if (ui::Control* control = FindControl(name)) {
    control->AttachEvent(ui::kEventClick, ToWeakCallback([handler = std::move(handler)](ui::EventArgs*) {
                           handler();
                           return true;
                         }));
  }
}
