#pragma once
// A new login password for the signed-in user, proven by an SMS code to the account's phone.
// After the change the user is sent back to log in ("EVENT_EXIT_LOGIN").
#include "login/account_form_base.h"
#include "login/verify_code_sender.h"

class ModifyPasswordForm : public AccountFormBase {
 public:
  static constexpr const wchar_t* kClassName = L"ModifyPasswordForm";

  explicit ModifyPasswordForm(LoginContext context = LoginContext::process())
      : AccountFormBase(std::move(context)), sender_(*this, VerifyCodeSender::kPasswordChange) {}

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFile() override { return L"modify_password_form.xml"; }
  void InitWindow() override;

  void onSendClicked();
  void submit();
  void onPasswordChanged();

  VerifyCodeSender& sender() { return sender_; }

 private:
  ui::RichEdit* richPassword_ = nullptr;
  ui::RichEdit* richAgain_ = nullptr;
  ui::RichEdit* richCode_ = nullptr;
  VerifyCodeSender sender_;
};
