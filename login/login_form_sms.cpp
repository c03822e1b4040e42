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

namespace {

constexpr DWORD kDialogStyle = 0x00CE0000;
constexpr int kCountdownSeconds = 60;
constexpr int kTickThread = 1;
constexpr int kSmsTypeLogin = 2;
const wchar_t kIdleText[] = L"发送验证码";
const wchar_t kCountdownText[] = L"重新发送(%ds)";

}  // namespace

void LoginForm::onSendCodeClicked() {
  const std::wstring phone = fieldText(richPhone_);
  if (phone.size() != 11) {
    notice(L"手机号输入不正确");
    return;
  }
  verifyHuman(phone);
}

void LoginForm::verifyHuman(const std::wstring& phone) {
  if (btnSend_) {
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
    delete captcha;
    restoreSendButton();
    return;
  }
  captcha->CenterWindow();
  captcha->ShowModalFake(GetHWND());
}

void LoginForm::restoreSendButton() {
  countdownSeconds_ = 0;
  countdownFlag_.Cancel();
  if (btnSend_) {
    btnSend_->SetEnabled(true);
    btnSend_->SetText(kIdleText);
  }
}

void LoginForm::sendSmsCode(const std::wstring& phone) {
  startSmsCountdown();
  Json::Value body(Json::objectValue);
  body["mobilePhone"] = utils::wideToUtf8(phone);
  body["smsType"] = kSmsTypeLogin;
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
  countdownFlag_.Cancel();
  nbase::PostRepeatedTask(kTickThread, countdownFlag_.ToWeakCallback([weak = GetWeakFlag(), this] {
                            nbase::PostTask(0, nbase::WeakCallback(weak, [this] { onCountdownTick(); }));
                          }),
                          std::chrono::milliseconds(1000));
}

void LoginForm::onCountdownTick() {
  countdownSeconds_ -= 1;
  if (countdownSeconds_ <= 0) {
    restoreSendButton();
    return;
  }
  if (btnSend_) btnSend_->SetText(FormatWString(kCountdownText, countdownSeconds_));
}

void LoginForm::onSendCodeResult(const Json::Value& reply) {
  const std::string message = jsonString(reply, "msg");
  if (message != "success") toast(utils::utf8ToWide(message));
}

void LoginForm::onSendCodeFailed(int, const std::wstring& message) {
  restoreSendButton();
  notice(message);
}

void LoginForm::onCustomerClicked() {
  if (!btnCustomer_ || !btnCustomer_->IsEnabled()) return;
  btnCustomer_->SetEnabled(false);
  const std::string code = utils::getDeviceId();
  // The first of the reply, the failure and the time-out finishes; the others find it done. The
  // flag is read and set on the UI thread only.
  auto done = std::make_shared<bool>(false);
  auto finish = [weak = GetWeakFlag(), this, code, done](std::string url, std::wstring message) {
    nbase::PostTask(0, nbase::WeakCallback(weak, [this, code, url, message, done] {
      if (*done) return;
      *done = true;
      btnCustomer_->SetEnabled(true);
      if (!message.empty()) {
        notice(message);
        return;
      }
      std::string address = url;
      if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) {
        notice(L"客服地址无效，请重试");
        return;
      }
      std::string fragment;
      if (auto hash = address.find('#'); hash != std::string::npos) {
        fragment = address.substr(hash);
        address.resize(hash);
      }
      address += (address.find('?') != std::string::npos ? "&" : "?") + std::string("auth=commonAuth&code=kavo-") + code + fragment;
      if (!utils::openWithShell(utils::utf8ToWide(address))) notice(L"无法打开客服页面，请重试");
    }));
  };
  nbase::PostDelayedTask(0, [finish] { finish("", L"获取客服地址超时，请重试"); },
                         std::chrono::milliseconds(kCustomerTimeoutMs));
  auto outcome = RequestOutcome::make([finish] { finish("", L"获取客服地址失败，请重试"); });
  Json::Value body(Json::objectValue);
  body[""] = "";
  context_.http->http_post_public(context_.url("/customer/customerService/getUrl"), jsonToString(body),
                                  outcome->success([finish](const Json::Value& reply) {
                                    finish(jsonString(jsonMember(reply, "data"), "url"), L"");
                                  }),
                                  outcome->failure([finish](int, const std::wstring& message) {
                                    finish("", message.empty() ? L"获取客服地址失败，请重试" : message);
                                  }));
}
