// The verification code of the login window (captcha first, then the SMS request and the
// resend countdown) and its customer-service link.
#include "core/format_wstring.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/process_helpers.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "login/human_verify_form.h"
#include "login/login_form.h"
#include "login/notice_box.h"
#include "net/request_outcome.h"
#include "login/ui_post.h"
#include "net/http_manager.h"
#include "net/reply_rules.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "shell/customer_service.h"

namespace {

// Style handed to Create for the captcha window that verifyHuman opens.
constexpr DWORD kDialogStyle = 0x00CE0000;
constexpr int kCountdownSeconds = 60;
constexpr int kTickThread = 1;
constexpr int kSmsTypeLogin = 2;
const wchar_t kIdleText[] = L"发送验证码";
// %d takes the seconds left, so the first text of a countdown reads 重新发送(60s).
const wchar_t kCountdownText[] = L"重新发送(%ds)";

}  // namespace

void LoginForm::onSendCodeClicked() {
  const std::wstring phone = fieldText(richPhone_);
  // A number that is not 11 characters long stops here, before the button changes or a captcha
  // opens.
  if (phone.size() != 11) {
    notice(L"手机号输入不正确");
    return;
  }
  verifyHuman(phone);
}

void LoginForm::verifyHuman(const std::wstring& phone) {
  if (btnSend_) {
    // Disabled before the captcha exists, so a second click cannot open another one. Each way out
    // has to deal with the button: a token leads on to the countdown, while a cancelled captcha or
    // a failed Create restores it.
    btnSend_->SetEnabled(false);
    btnSend_->SetText(L"验证中...");
  }
  auto* captcha = new HumanVerifyForm(
      L"请完成安全验证",
      ToWeakCallback([this, phone](const std::string& token) {
        captchaToken_ = token;
        sendSmsCode(phone);
      }),
      ToWeakCallback([this] { restoreSendButton(); }), {520, 420}, context_);
  if (!captcha->Create(GetHWND(), HumanVerifyForm::kClassName, kDialogStyle, 0)) {
    // No window was created to take over the object, so it is deleted here; after a successful
    // Create this function does not delete it.
    delete captcha;
    restoreSendButton();
    return;
  }
  captcha->CenterWindow();
  captcha->ShowModalFake(GetHWND());
}

// Puts the button back to idle from any stage: captcha given up, request failed or unanswered, or
// countdown run out. Cancelling the flag stops the repeated task, which would otherwise go on
// posting ticks.
void LoginForm::restoreSendButton() {
  countdownSeconds_ = 0;
  countdownFlag_.Cancel();
  if (btnSend_) {
    btnSend_->SetEnabled(true);
    btnSend_->SetText(kIdleText);
  }
}

void LoginForm::sendSmsCode(const std::wstring& phone) {
  // The countdown starts before the request goes out, so the button stays disabled while the reply
  // is pending. The failure and no-reply callbacks undo it.
  startSmsCountdown();
  Json::Value body(Json::objectValue);
  body["mobilePhone"] = utils::wideToUtf8(phone);
  body["smsType"] = kSmsTypeLogin;
  // Without a token the member is left out of the body, not sent as an empty string.
  if (!captchaToken_.empty()) body["captchaToken"] = captchaToken_;
  captchaToken_.clear();  // every token serves one request
  auto outcome = RequestOutcome::make(login_ui::postToUi(*this, [this] {
    restoreSendButton();
    onNoReply();
  }));
  context_.http->http_post_public(
      context_.url("/sms/smsSend"), jsonToString(body),
      outcome->success(login_ui::postToUi(*this, [this](const Json::Value& reply) { onSendCodeResult(reply); })),
      outcome->failure(login_ui::postToUi(*this, [this](int code, const std::wstring& message) {
        onSendCodeFailed(code, message);
      })));
}

void LoginForm::startSmsCountdown() {
  countdownSeconds_ = kCountdownSeconds;
  if (btnSend_) {
    btnSend_->SetEnabled(false);
    btnSend_->SetText(FormatWString(kCountdownText, countdownSeconds_));
  }
  // Ends the ticks of an earlier countdown first; two running together would each take off a
  // second and the text would fall twice as fast.
  countdownFlag_.Cancel();
  // The timer runs on kTickThread but the button and the counter belong to thread 0, so each tick
  // only posts onCountdownTick there. The weak flag is taken now and copied into the task, which
  // drops a tick that arrives after the form is gone.
  nbase::PostRepeatedTask(kTickThread, countdownFlag_.ToWeakCallback([weak = GetWeakFlag(), this] {
                            nbase::PostTask(0, nbase::WeakCallback(weak, [this] { onCountdownTick(); }));
                          }),
                          std::chrono::milliseconds(1000));
}

void LoginForm::onCountdownTick() {
  countdownSeconds_ -= 1;
  // The first tick shows 59 and the sixtieth reaches 0 and restores the button. A tick already
  // queued when the countdown was cancelled takes 0 to -1, which is why the test is not for
  // equality with 0.
  if (countdownSeconds_ <= 0) {
    restoreSendButton();
    return;
  }
  if (btnSend_) btnSend_->SetText(FormatWString(kCountdownText, countdownSeconds_));
}

void LoginForm::onSendCodeResult(const Json::Value& reply) {
  const std::string message = jsonString(reply, "msg");
  // Any other message is shown as a toast while the countdown goes on; only the failure callback
  // gives the button back early.
  if (message != "success") toast(utils::utf8ToWide(message));
}

void LoginForm::onSendCodeFailed(int, const std::wstring& message) {
  restoreSendButton();
  notice(message);
}

void LoginForm::onCustomerClicked() {
  CustomerServiceLink link{context_.http, context_.url("/customer/customerService/getUrl"), context_.openAddress,
                           [](ui::Window* owner, const std::wstring& text) { login_ui::showNoticeBox(owner, text); }};
  openCustomerService(this, btnCustomer_, utils::getDeviceId(), link);
}
