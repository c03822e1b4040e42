/*
 * Runs a send button through its states: verifyHuman opens the captcha or skips it, sendSmsCode
 * starts the countdown and posts the request, and backToIdle ends each path. The countdown starts
 * before the request, so the button stays disabled while the reply is awaited, and a failure reply
 * cuts it short. Ticks and replies touch the window on the UI thread only.
 */
#include "login/verify_code_sender.h"

#include "core/format_wstring.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "login/account_form_base.h"
#include "login/human_verify_form.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"

void VerifyCodeSender::bindButton(ui::Label* button) {
  button_ = button;
  setButton(true, purpose_.idleText);
}

void VerifyCodeSender::setButton(bool enabled, const std::wstring& text) {
  // Without a bound button the states and the countdown still advance; only the display is
  // skipped.
  if (!button_) return;
  button_->SetEnabled(enabled);
  button_->SetText(text);
}

void VerifyCodeSender::startChecking() {
  state_ = State::kChecking;
  setButton(false, L"校验中...");
}

void VerifyCodeSender::backToIdle() {
  state_ = State::kIdle;
  countdownSeconds_ = 0;
  // Stops the repeated task as well as queued ticks, so a countdown cut short by a failed request
  // cannot change the button later.
  countdownFlag_.Cancel();
  setButton(true, purpose_.idleText);
}

void VerifyCodeSender::verifyHuman(const std::wstring& phone) {
  if (!purpose_.captcha) {
    sendSmsCode(phone);
    return;
  }
  state_ = State::kVerifying;
  setButton(false, L"验证中...");
  auto onVerified = window_.ToWeakCallback([this, phone](const std::string& token) {
    captchaToken_ = token;
    sendSmsCode(phone);
  });
  // However the captcha ends without a token, the button comes back.
  auto onCancel = window_.ToWeakCallback([this] {
    // Once a token has arrived, sendSmsCode has moved the state to kCounting, so a cancel reported
    // after that leaves the countdown running.
    if (state_ == State::kVerifying) backToIdle();
  });
  auto* captcha = new HumanVerifyForm(L"请完成安全验证", onVerified, onCancel, {520, 420}, window_.context());
  if (!captcha->Create(window_.GetHWND(), HumanVerifyForm::kClassName, AccountFormBase::kDialogStyle, 0)) {
    delete captcha;
    backToIdle();
    return;
  }
  captcha_ = captcha->GetHWND();
  captcha->CenterWindow();
  captcha->ShowModalFake(window_.GetHWND());
}

Json::Value VerifyCodeSender::requestBody(const std::wstring& phone) const {
  Json::Value body(Json::objectValue);
  body["mobilePhone"] = utils::wideToUtf8(phone);
  body["smsType"] = purpose_.smsType;
  if (purpose_.captcha && !captchaToken_.empty()) body["captchaToken"] = captchaToken_;
  return body;
}

void VerifyCodeSender::sendSmsCode(const std::wstring& phone) {
  startSmsCountdown();
  // Built before the token is cleared, because requestBody reads captchaToken_.
  const std::string body = jsonToString(requestBody(phone));
  captchaToken_.clear();

  // Runs on the HTTP worker: reads the reply there and posts only what the window must show.
  auto showToast = window_.onUi([this](const std::wstring& text) { window_.toast(text); });
  HttpSuccessCallback onSendCodeResult = [showToast](const Json::Value& reply) {
    const std::string msg = reply["msg"].isString() ? reply["msg"].asString() : "";
    // A refusal in msg is shown as a toast while the countdown goes on; only the failure callback
    // returns the button to idle.
    if (msg != "success") showToast(utils::utf8ToWide(msg));
  };
  HttpFailureCallback onSendCodeFailed = window_.onUi([this](int code, const std::wstring& message) {
    kavo::info("VerifyCodeSender::onSendCodeFailed smsType={} code={}", purpose_.smsType, code);
    backToIdle();
    window_.notice(message);
  });

  HttpManager& http = *window_.context().http;
  const std::string url = window_.context().url("/sms/smsSend");
  if (purpose_.authorised) {
    http.http_post(url, body, onSendCodeResult, onSendCodeFailed);
  } else {
    http.http_post_public(url, body, onSendCodeResult, onSendCodeFailed);
  }
}

void VerifyCodeSender::startSmsCountdown() {
  state_ = State::kCounting;
  countdownSeconds_ = kCountdownSeconds;
  setButton(false, FormatWString(purpose_.countdownFormat, countdownSeconds_));
  // Ends an earlier countdown's task first; two running together would take off two seconds each
  // second.
  countdownFlag_.Cancel();
  // A tick still queued when the countdown ends is dropped with the flag.
  auto tick = window_.onUi(countdownFlag_.ToWeakCallback([this] { onCountdownTick(); }));
  nbase::PostRepeatedTask(kCountdownThread, countdownFlag_.ToWeakCallback([tick] { tick(); }),
                          std::chrono::seconds(1));
}

void VerifyCodeSender::onCountdownTick() {
  // The button shows 60 at once, the first tick makes it 59, and the sixtieth reaches 0 and
  // returns it to idle.
  --countdownSeconds_;
  if (countdownSeconds_ <= 0) {
    backToIdle();
    return;
  }
  setButton(false, FormatWString(purpose_.countdownFormat, countdownSeconds_));
}
