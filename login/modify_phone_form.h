#pragma once
// Moves the signed-in account to a new phone number, proven by one SMS code to the current
// number and one to the new number, each with its own button, captcha and countdown. After the
// change the user is sent back to log in ("EVENT_EXIT_LOGIN").
#include "login/account_form_base.h"
#include "login/verify_code_sender.h"

class ModifyPhoneForm : public AccountFormBase {
 public:
  static constexpr const wchar_t* kClassName = L"ModifyPhoneForm";

  explicit ModifyPhoneForm(LoginContext context = LoginContext::process())
      : AccountFormBase(std::move(context)),
        currentSender_(*this, VerifyCodeSender::kPhoneChange),
        newSender_(*this, VerifyCodeSender::kPhoneChange) {}

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFile() override { return L"modify_phone_form.xml"; }
  void InitWindow() override;

  void onSendCurrentClicked();
  void onSendNewClicked();
  void submit();
  void onPhoneChanged();

  VerifyCodeSender& currentSender() { return currentSender_; }
  VerifyCodeSender& newSender() { return newSender_; }

 private:
  ui::RichEdit* richCurrentPhone_ = nullptr;
  ui::RichEdit* richNewPhone_ = nullptr;
  ui::RichEdit* richCode1_ = nullptr;
  ui::RichEdit* richCode2_ = nullptr;
  VerifyCodeSender currentSender_;
  VerifyCodeSender newSender_;
};
