#pragma once
// The first window of the program: login by SMS code or password on two tab pages, by QR code
// scanned with the mobile app, saved accounts, auto-login at start. A successful login fills
// the session user, stores the login and opens MainForm; closing the window before that ends
// the program.
//
//   auto* login = new LoginForm();
//   login->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
//   login->CenterWindow();
//   login->ShowWindow(true, true);
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "login/login_context.h"
#include "platform/base/callback.h"
#include "platform/kit/label.h"
#include "platform/kit/window_impl_base.h"

namespace ui {
class RichEdit;
}  // namespace ui
class WebViewForm;

class LoginForm : public ui::WindowImplBase {
 public:
  static constexpr const wchar_t* kClassName = L"LoginForm";

  explicit LoginForm(LoginContext context = LoginContext::process());
  ~LoginForm() override;

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"login_form.xml"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // Login.
  void reqLogin();
  void checkAgreement();
  void onLoginClicked();
  void onPhoneTab();
  void selectLoginMode(int mode);
  void onAgreementChanged(bool ticked);
  void onReqLoginResult(const Json::Value& reply, const std::wstring& password, const std::wstring& phone);
  void showLoginFailure(int code, const std::wstring& message);
  void openMainForm();

  // Auto login.
  void validateAutoLogin();
  void onAutoLoginValidated(const Json::Value& reply, std::int64_t storedUserId);
  void onAutoLoginMismatch();
  void onAutoLoginFailed(int code, const std::wstring& message);
  void onAutoLoginTransportFailed(int code);

  // QR code.
  void reqQrCode();
  void onQrCodeCreated(const Json::Value& reply);
  void reqQrStatus();
  void onQrStatus(const Json::Value& reply, const std::string& loginId);
  // How long the window waits before it asks again for a code that is neither confirmed nor
  // expired.
  static constexpr int kQrPollMs = 2000;
  // How long a window without a code waits after a transport failure before it asks again.
  static constexpr int kQrRetryMs = 3000;
  // Customer service gives up on its address after this long.
  void onQrConfirmed();
  void deleteOldLoginId();

  // Saved accounts.
  void showAccountMenu();
  void onAccountSelected(int index);
  void onAccountDeleteClicked(int index);

  // Verification code.
  void onSendCodeClicked();
  void verifyHuman(const std::wstring& phone);
  void sendSmsCode(const std::wstring& phone);
  void startSmsCountdown();
  void onCountdownTick();
  void onSendCodeResult(const Json::Value& reply);
  void onSendCodeFailed(int code, const std::wstring& message);

  // Start-up configuration and events.
  void onCommonConfig(const Json::Value& reply);
  void onCommonConfigFailed(int code, const std::wstring& message);
  void subscribeTokenExpire();
  void onTokenExpired();
  void onNetworkError(const std::wstring& text);
  void onNetworkRecovered();

  void showLoadingTips(bool show);

  // WeChat and QQ sign-in (login_form_oauth.cpp): a login id from the service is the OAuth
  // state of the provider's page in a web window, while the code of that id is asked for.
  void openWechatLogin();
  void openQqLogin();
  void onPcLoginCode(const Json::Value& reply, const std::string& loginId);
  void reqThirdpartyLogin();
  void onAuthorizeWindowClosed();
  void openBindPhoneForm();
  // The open authorisation window, or null.
  WebViewForm* authorizeWindow() const;
  const std::string& oauthLoginId() const { return oauthLoginId_; }
  const std::string& unionId() const { return unionId_; }
  // A reply without a code is asked again this much later while its window is open.
  static constexpr int kPcLoginCodeRetryMs = 1000;

  // State a test reads.
  int loginType() const { return loginType_; }
  const std::string& qrLoginId() const { return qrLoginId_; }
  bool isValidatingAutoLogin() const { return validatingAutoLogin_; }
  bool isWaitingForNetwork() const { return waitingForNetwork_; }
  bool isQrLoading() const { return qrPending_; }
  int countdownSeconds() const { return countdownSeconds_; }

 private:
  void bindControls();
  // A notice over the window titled "系统提示" with one STRING_OK button.
  void notice(const std::wstring& content);
  void toast(const std::wstring& content);
  // Ends a request that got no reply: overlay hidden and the user told.
  void onNoReply();
  // Ends a login that got no reply: the user is told in a box that stays until closed.
  void onLoginNoReply();
  void openWebPage(const std::string& path);
  void openOauthLogin(int loginType);
  void openAuthorizeWindow(int loginType);
  void reqPcLoginCode(const std::string& loginId);
  void onCustomerClicked();
  void restoreSendButton();
  void scheduleQrStatus(const std::string& loginId);
  // The code request `request` ended without a code; a transport failure retries later.
  void onQrCodeEnded(std::uint64_t request, bool transportFailed);
  void onQrState(const std::string& loginId, const std::string& status);
  std::wstring fieldText(ui::RichEdit* edit) const;
  // The MD5 hex sent for the password field: the saved digest when the field still holds it.
  std::string passwordToSend(const std::wstring& field) const;

  LoginContext context_;

  std::string oauthLoginId_;
  std::string thirdPartyCode_;
  std::string unionId_;
  bool codeReceived_ = false;
  bool oauthIdPending_ = false;
  WebViewForm* qqAuthorizeWindow_ = nullptr;  // checked through authorizeAlive_
  WebViewForm* wechatAuthorizeWindow_ = nullptr;
  std::weak_ptr<void> authorizeAlive_;
  // Code requests and their repeats are bound to this; a new sign-in or a closed window cancels it.
  nbase::WeakCallbackFlag oauthFlag_;

  ui::Label* labelVersion_ = nullptr;
  ui::TabBox* tabType_ = nullptr;
  ui::Option* optionCode_ = nullptr;
  ui::Option* optionPassword_ = nullptr;
  ui::RichEdit* richPhone_ = nullptr;
  ui::RichEdit* richCode_ = nullptr;
  ui::RichEdit* richPassword_ = nullptr;
  ui::Button* btnSend_ = nullptr;
  ui::CheckBox* chkShow_ = nullptr;
  ui::CheckBox* chkAuto_ = nullptr;
  ui::CheckBox* chkAgreement_ = nullptr;
  ui::Control* boxProtocolMask_ = nullptr;
  ui::Control* ctrlLoginQr_ = nullptr;
  ui::Control* labelQrLoading_ = nullptr;
  ui::Control* boxQrMask_ = nullptr;
  ui::Control* btnCustomer_ = nullptr;
  ui::Control* vboxPhone_ = nullptr;

  int loginType_ = 0;
  int loginTypeOption_ = 0;
  bool quitOnClose_ = true;
  int countdownSeconds_ = 0;
  std::string qrLoginId_;
  std::string captchaToken_;
  // The digest of the saved account picked from the list; its field shows what fits of it.
  std::string savedPasswordDigest_;
  std::atomic<bool> autoLoginChecked_{false};
  // The agreement box as the person left it; UI thread.
  bool agreed_ = false;
  bool validatingAutoLogin_ = false;
  bool waitingForNetwork_ = false;
  int tokenExpireSubscriptionId_ = -1;
  std::vector<std::pair<std::string, int>> subscriptions_;
  nbase::WeakCallbackFlag countdownFlag_;
  // Replies of the QR state request are bound to this; a new code cancels it.
  nbase::WeakCallbackFlag qrFlag_;
  // The latest code request; answers to earlier ones are ignored.
  std::uint64_t qrRequest_ = 0;
  bool qrPending_ = false;
  nbase::WeakCallbackFlag qrRetryFlag_;
};
