#pragma once
// The verification-code flow of one send button: the window's own checks pass, the slider
// captcha hands over a token, the code is requested from "/sms/smsSend" with the button's
// purpose, and the button counts down 60 seconds before it can be used again.
//
// States of the button: idle (enabled, idle text); checking (disabled, "校验中...", while the
// window asks the service something first); verifying (disabled, "验证中...", captcha open);
// counting (disabled, countdown text). Every way out of checking and verifying (captcha closed
// however it is closed, a refused or unanswered check) leads back to idle.
//
// UI thread only. The countdown's repeated task runs on worker thread 1 and only posts ticks;
// the reply callbacks run on the HTTP worker and only post to the UI thread. Everything they
// post is bound to the window and dropped once it is gone.
#include <string>

#include <json/json.h>

#include "platform/base/callback.h"
#include "platform/kit/win_messages.h"

class AccountFormBase;

namespace ui {
class Label;
}

class VerifyCodeSender {
 public:
  enum class State { kIdle, kChecking, kVerifying, kCounting };

  // What differs between the send buttons of the account windows.
  struct Purpose {
    int smsType;
    bool captcha;     // a captcha token goes with every request
    bool authorised;  // the user's headers; the login window has only the basic ones
    const wchar_t* countdownFormat;
    const wchar_t* idleText;
  };
  static constexpr Purpose kLogin{2, true, false, L"重新发送(%ds)", L"发送验证码"};
  static constexpr Purpose kBindPhone{17, true, true, L"%ds后重发", L"获取验证码"};
  static constexpr Purpose kPasswordChange{6, true, true, L"重新发送(%ds)", L"发送验证码"};
  static constexpr Purpose kPhoneChange{4, true, true, L"重新发送(%ds)", L"发送验证码"};
  static constexpr Purpose kSecurityPassword{12, false, true, L"重新发送(%ds)", L"发送验证码"};

  static constexpr int kCountdownSeconds = 60;
  static constexpr int kCountdownThread = 1;

  VerifyCodeSender(AccountFormBase& window, Purpose purpose) : window_(window), purpose_(purpose) {}

  // The window's send button, once its skin is built; it gets the idle text.
  void bindButton(ui::Label* button);

  // Checking: the window asks the service before the captcha; backToIdle or verifyHuman ends it.
  void startChecking();
  // Opens the captcha for a number that passed the window's checks; purposes without a
  // captcha go straight to sendSmsCode.
  void verifyHuman(const std::wstring& phone);
  // Starts the countdown and requests the code; the captcha token serves this request only.
  void sendSmsCode(const std::wstring& phone);
  void startSmsCountdown();
  void onCountdownTick();
  void backToIdle();

  State state() const { return state_; }
  int countdownSeconds() const { return countdownSeconds_; }
  const std::string& captchaToken() const { return captchaToken_; }
  const Purpose& purpose() const { return purpose_; }
  // The captcha window opened last (ui::Window::FromHWND tells whether it is still open).
  HWND captchaWindow() const { return captcha_; }
  // The request body for a number with the token held now.
  Json::Value requestBody(const std::wstring& phone) const;

 private:
  void setButton(bool enabled, const std::wstring& text);

  AccountFormBase& window_;
  const Purpose purpose_;
  ui::Label* button_ = nullptr;
  HWND captcha_ = nullptr;
  State state_ = State::kIdle;
  int countdownSeconds_ = 0;
  std::string captchaToken_;
  // Owns the countdown's repeated task and its ticks; cancelled when the countdown ends.
  nbase::WeakCallbackFlag countdownFlag_;
};
