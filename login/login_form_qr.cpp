// QR-code login of the login window: a code for the mobile app to scan, watched until the app
// confirms it, it times out or a new code replaces it. Every request runs on a worker; its
// answer is applied on the UI thread, and only while it is about the code the window asked for
// last.
#include <filesystem>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/qr_code.h"
#include "core/text_encoding.h"
#include "login/login_form.h"
#include "login/notice_box.h"
#include "net/request_outcome.h"
#include "login/ui_post.h"
#include "net/http_manager.h"
#include "net/reply_rules.h"
#include "net/url_text.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/control.h"

namespace {

// The styled JSON text of the code reply's data: members sorted, one per line, tabs, UTF-8 kept.
std::string qrTextOf(const Json::Value& data) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, data);
}

}  // namespace

void LoginForm::reqQrCode() {
  const std::uint64_t request = ++qrRequest_;
  qrPending_ = true;
  qrRetryFlag_.Cancel();
  // The code on screen is being replaced: it is no longer watched, and answers about it that are
  // still under way are ignored (see onQrState).
  qrFlag_.Cancel();
  if (labelQrLoading_) labelQrLoading_->SetVisible(true);
  Json::Value body(Json::objectValue);
  body["oldLoginId"] = qrLoginId_;
  auto outcome = RequestOutcome::make(login_ui::postToUi(*this, [this, request] { onQrCodeEnded(request, false); }));
  context_.http->http_post(
      context_.url("/common/userLogin/createQrCode"), jsonToString(body),
      outcome->success(login_ui::postToUi(*this, [this, request](const Json::Value& reply) {
        if (request == qrRequest_) onQrCodeCreated(reply);
      })),
      outcome->failure(login_ui::postToUi(*this, [this, request](int, const std::wstring& message) {
        if (request != qrRequest_) return;
        onQrCodeEnded(request, false);
        notice(message);
      })),
      false, login_ui::postToUi(*this, [this, request](int) { onQrCodeEnded(request, true); }));
}

void LoginForm::onQrCodeEnded(std::uint64_t request, bool transportFailed) {
  if (request != qrRequest_ || !qrPending_) return;
  qrPending_ = false;
  if (labelQrLoading_) labelQrLoading_->SetVisible(false);
  if (!qrLoginId_.empty()) {
    // No new code: the one on screen stays, and is watched again.
    scheduleQrStatus(qrLoginId_);
    return;
  }
  if (!transportFailed) return;
  // The network notice tells the user; the window keeps asking, so that it shows a code as soon
  // as the service answers again.
  waitingForNetwork_ = true;
  nbase::PostDelayedTask(0, qrRetryFlag_.ToWeakCallback([this] {
                           if (!qrPending_ && qrLoginId_.empty()) reqQrCode();
                         }),
                         std::chrono::milliseconds(kQrRetryMs));
}

void LoginForm::onQrCodeCreated(const Json::Value& reply) {
  const std::uint64_t request = qrRequest_;
  const Json::Value& data = jsonMember(reply, "data");
  const std::string loginId = jsonString(data, "loginId");
  if (loginId.empty()) {
    onQrCodeEnded(request, false);
    notice(reply_text::kBadFormat);
    return;
  }
  qrPending_ = false;
  if (labelQrLoading_) labelQrLoading_->SetVisible(false);
  qrLoginId_ = loginId;
  // Replies about the code on screen until now must not act on the new one.
  qrFlag_.Cancel();
  const std::filesystem::path folder = AppEnvironment::instance().cacheDir();
  AppEnvironment::createPrivateFolder(folder);
  const std::filesystem::path file = folder / "qrcode.bmp";
  if (!utils::saveQrCodeBmp(qrTextOf(data), file)) return;
  if (ctrlLoginQr_) {
    ctrlLoginQr_->SetBkImage(L"");
    ctrlLoginQr_->SetBkImage(utils::utf8ToWide(file.string()));
  }
  if (boxQrMask_) boxQrMask_->SetVisible(false);
  reqQrStatus();
}

void LoginForm::reqQrStatus() {
  const std::string loginId = qrLoginId_;
  // A code is watched through network trouble until it ends or is replaced: a request without an
  // answer (the transport broke, the reply was unreadable) is asked again.
  auto outcome = RequestOutcome::make(login_ui::postToUi(*this, [this, loginId] { scheduleQrStatus(loginId); }));
  context_.http->http_get(
      context_.url("/common/userLogin/status/" + urlEncode(loginId)),
      outcome->success(login_ui::postToUi(*this, [this, loginId](const Json::Value& reply) { onQrStatus(reply, loginId); })),
      outcome->failure(login_ui::postToUi(*this, [this, loginId](int code, const std::wstring& message) {
        // A reply the client could not read is asked again; the server's own refusal is shown.
        if (code == -1) scheduleQrStatus(loginId);
        else if (loginId == qrLoginId_) notice(message);
      })),
      true);
}

void LoginForm::onQrStatus(const Json::Value& reply, const std::string& loginId) {
  const Json::Value& status = jsonMember(jsonMember(reply, "data"), "status");
  if (!status.isString()) {
    kavo::info("QR status unreadable; asking again");
    scheduleQrStatus(loginId);
    return;
  }
  kavo::debug("{}", status.asString());
  onQrState(loginId, status.asString());
}

void LoginForm::onQrState(const std::string& loginId, const std::string& status) {
  // An answer about a code that was replaced, or is being replaced, meanwhile.
  if (loginId != qrLoginId_ || qrPending_) return;
  if (status == "confirmed") {
    onQrConfirmed();
  } else if (status == "timeout") {
    if (boxQrMask_) boxQrMask_->SetVisible(true);
  } else {
    scheduleQrStatus(loginId);
  }
}

void LoginForm::scheduleQrStatus(const std::string& loginId) {
  if (loginId != qrLoginId_ || qrPending_) return;
  nbase::PostDelayedTask(0, qrFlag_.ToWeakCallback([this] { reqQrStatus(); }),
                         std::chrono::milliseconds(kQrPollMs));
}

void LoginForm::onQrConfirmed() {
  showLoadingTips(true);
  loginType_ = 7;
  reqLogin();
}

void LoginForm::deleteOldLoginId() {
  Json::Value body(Json::objectValue);
  body["oldLoginId"] = qrLoginId_;
  context_.http->http_post(context_.url("/common/userLogin/deleteOldLoginId"), jsonToString(body), {},
                           login_ui::postToUi(*this, [this](int, const std::wstring& message) { notice(message); }));
}
