// QR-code login of the login window: a code for the mobile app to scan, watched until the app
// confirms it, it times out or a new code replaces it.
#include <filesystem>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/qr_code.h"
#include "core/text_encoding.h"
#include "login/login_form.h"
#include "login/notice_box.h"
#include "net/http_manager.h"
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
  Json::Value body(Json::objectValue);
  body["oldLoginId"] = qrLoginId_;
  context_.http->http_post_sync(
      context_.url("/common/userLogin/createQrCode"), jsonToString(body),
      [this](const Json::Value& reply) { onQrCodeCreated(reply); },
      [weak = GetWeakFlag(), this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] { notice(message); }));
      });
}

void LoginForm::onQrCodeCreated(const Json::Value& reply) {
  if (!reply.isMember("data")) return;
  const Json::Value& data = reply["data"];
  qrLoginId_ = data["loginId"].isString() ? data["loginId"].asString() : "";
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
  context_.http->http_get(
      context_.url("/common/userLogin/status/" + loginId),
      qrFlag_.ToWeakCallback([this, loginId](const Json::Value& reply) { onQrStatus(reply, loginId); }),
      qrFlag_.ToWeakCallback([weak = GetWeakFlag(), this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] { notice(message); }));
      }),
      true,
      // A code is watched through network trouble until it ends or is replaced.
      qrFlag_.ToWeakCallback([this, loginId](int) {
        nbase::PostTask(0, ToWeakCallback([this, loginId] { scheduleQrStatus(loginId); }));
      }));
}

void LoginForm::onQrStatus(const Json::Value& reply, const std::string& loginId) {
  if (!reply["data"].isObject() || !reply["data"].isMember("status")) return;
  const std::string status = reply["data"]["status"].asString();
  kavo::debug("{}", status);
  nbase::PostTask(0, ToWeakCallback([this, loginId, status] { onQrState(loginId, status); }));
}

void LoginForm::onQrState(const std::string& loginId, const std::string& status) {
  if (loginId != qrLoginId_) return;  // an answer about a code that was replaced meanwhile
  if (status == "confirmed") {
    onQrConfirmed();
  } else if (status == "timeout") {
    if (boxQrMask_) boxQrMask_->SetVisible(true);
  } else {
    scheduleQrStatus(loginId);
  }
}

void LoginForm::scheduleQrStatus(const std::string& loginId) {
  if (loginId != qrLoginId_) return;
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
                           [weak = GetWeakFlag(), this](int, const std::wstring& message) {
                             nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] { notice(message); }));
                           });
}
