#pragma once
// The account's security password (at most 6 characters), confirmed by an SMS code to the
// account's own phone, requested without a captcha.
#include "login/account_form_base.h"
#include "login/verify_code_sender.h"

class ModifySafeForm : public AccountFormBase {
 public:
  static constexpr const wchar_t* kClassName = L"ModifySafeForm";

  explicit ModifySafeForm(LoginContext context = LoginContext::process())
      : AccountFormBase(std::move(context)), sender_(*this, VerifyCodeSender::kSecurityPassword) {}

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFile() override { return L"modify_safe_form.xml"; }
  void InitWindow() override;

  void submit();
  void onSecurityPasswordSet();

  VerifyCodeSender& sender() { return sender_; }

 private:
  ui::RichEdit* richCode_ = nullptr;
  ui::RichEdit* richPassword1_ = nullptr;
  ui::RichEdit* richPassword2_ = nullptr;
  VerifyCodeSender sender_;
};
