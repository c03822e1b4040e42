#pragma once
// Completes a WeChat or QQ login whose account has no phone yet: the user binds a number,
// proven by an SMS code (after the service's bind-status check), and the third-party login is
// sent again with it. Success is stored like every login and opens the main window in place of
// the login window that opened this one.
#include <string>

#include <json/json.h>

#include "core/write_failure.h"
#include "login/account_form_base.h"
#include "login/verify_code_sender.h"

class BindPhoneForm : public AccountFormBase {
 public:
  static constexpr const wchar_t* kClassName = L"BindPhoneForm";
  static constexpr int kLoginTypeWechat = 2;
  static constexpr int kLoginTypeQq = 8;

  // loginType 2 WeChat, 8 QQ; 0 or less takes the stored "loginType" setting.
  BindPhoneForm(int loginType, std::string loginId, std::string code, std::string unionId, bool autoLogin,
                LoginContext context = LoginContext::process());

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFile() override { return L"bind_phone_form.xml"; }
  void InitWindow() override;

  void onSendClicked();
  void reqCheckMobileBindStatus(const std::wstring& phone);
  void bindPhone();
  void reqThirdpartyLogin(const std::wstring& phone, const std::wstring& code);
  // On the login worker thread: fills the session user and stores the login.
  // False when the reply carries no account.
  bool onReqThirdpartyLoginResult(const Json::Value& reply);
  void openMainForm();

  // The body of the third-party login with the device values read now.
  Json::Value loginRequestBody(const std::wstring& phone, const std::wstring& code) const;
  int loginType() const { return loginType_; }
  VerifyCodeSender& sender() { return sender_; }
  bool isLoading() const;

 private:
  void showLoadingTips(bool show);

  int loginType_;
  const std::string loginId_;
  const std::string code_;
  const std::string unionId_;
  const bool autoLogin_;
  ui::RichEdit* richPhone_ = nullptr;
  ui::RichEdit* richCode_ = nullptr;
  VerifyCodeSender sender_;
  // Why the account of the login could not be remembered (kNone when it was).
  WriteFailure rememberFailure_ = WriteFailure::kNone;
};
