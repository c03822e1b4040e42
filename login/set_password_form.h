#pragma once
// The first password of an account the service marks for it: typed twice, checked against the
// password rule, sent as its MD5. A small topmost dialog over the main window.
#include "login/account_form_base.h"

class SetPasswordForm : public AccountFormBase {
 public:
  static constexpr const wchar_t* kClassName = L"SetPasswordForm";

  explicit SetPasswordForm(LoginContext context = LoginContext::process()) : AccountFormBase(std::move(context)) {}

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFile() override { return L"set_password_form.xml"; }
  void InitWindow() override;

  void submit();
  void onFirstPasswordSet();
  void onFirstPasswordFailed(const std::wstring& message);

 private:
  ui::RichEdit* richPassword_ = nullptr;
  ui::RichEdit* richAgain_ = nullptr;
};
