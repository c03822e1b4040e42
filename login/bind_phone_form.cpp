/*
 * Runs two request chains whose replies continue on the UI thread through onUi. The send button
 * checks the length of the number, asks the service for its bind status and on success hands over
 * to sender_.verifyHuman. The bind button or Enter checks both fields, posts the login, fills the
 * session and the storage from the reply and opens the main window. Each request can end in
 * success, failure or no answer, and the last two must undo the button state or the loading
 * overlay set at its start.
 */
#include "login/bind_phone_form.h"

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "login/login_form.h"
#include "login/login_record.h"
#include "login/notice_box.h"
#include "net/request_outcome.h"
#include "login/user_db.h"
#include "net/http_manager.h"
#include "net/reply_rules.h"
#include "platform/kit/rich_edit.h"
#include "platform/win/key_state.h"

namespace {
constexpr int kVkShift = 0x10;
}  // namespace

BindPhoneForm::BindPhoneForm(int loginType, std::string loginId, std::string code, std::string unionId,
                             bool autoLogin, LoginContext context)
    : AccountFormBase(std::move(context)),
      loginType_(loginType),
      loginId_(std::move(loginId)),
      code_(std::move(code)),
      unionId_(std::move(unionId)),
      autoLogin_(autoLogin),
      sender_(*this, VerifyCodeSender::kBindPhone) {}

void BindPhoneForm::InitWindow() {
  if (loginType_ <= 0) loginType_ = StorageManager::instance().getInt("loginType", 0);
  richPhone_ = bindEdit(L"rich_phone", 11);
  richCode_ = bindEdit(L"rich_code", 6);
  if (richCode_) {
    richCode_->AttachReturn(ToWeakCallback([this](ui::EventArgs*) {
      // GetKeyState is negative while the key is held, so Enter submits and Shift+Enter does
      // nothing.
      if (win::GetKeyState(kVkShift) >= 0) bindPhone();
      return true;
    }));
  }
  sender_.bindButton(dynamic_cast<ui::Label*>(FindControl(L"btn_send")));
  onClick(L"btn_send", [this] { onSendClicked(); });
  onClick(L"btn_bind", [this] { bindPhone(); });
  onClick(L"closebtn", [this] { Close(1); });
}

void BindPhoneForm::onSendClicked() {
  const std::wstring phone = textOf(richPhone_);
  // Only the length is tested here; whether the number can be bound is left to the service.
  if (phone.size() != 11) {
    notice(L"手机号输入不正确");
    return;
  }
  reqCheckMobileBindStatus(phone);
}

void BindPhoneForm::reqCheckMobileBindStatus(const std::wstring& phone) {
  // The state is set before the post so that each outcome below finds the button in kChecking.
  sender_.startChecking();
  Json::Value body(Json::objectValue);
  body["loginType"] = loginType_;
  body["mobilePhone"] = utils::wideToUtf8(phone);
  // Without an answer (transport failure, unreadable reply, expired login) the button must not
  // stay "校验中...".
  auto outcome = RequestOutcome::make(onUi([this] {
    // Any other state means the sender has already moved on, and a reset would undo that progress.
    if (sender_.state() == VerifyCodeSender::State::kChecking) sender_.backToIdle();
  }));
  // The phone is captured by value, so verification goes on with the number that was checked even
  // if the edit is changed meanwhile.
  context().http->http_post(context().url("/user/checkMobileBindStatus"), jsonToString(body),
                            outcome->success(onUi([this, phone](const Json::Value&) { sender_.verifyHuman(phone); })),
                            outcome->failure(onUi([this](int, const std::wstring& message) {
                              sender_.backToIdle();
                              notice(message);
                            })));
}

void BindPhoneForm::bindPhone() {
  const std::wstring phone = textOf(richPhone_);
  const std::wstring code = textOf(richCode_);
  if (phone.size() != 11) {
    notice(L"手机号输入不正确");
    return;
  }
  if (code.size() != 6) {
    notice(L"验证码输入不正确");
    return;
  }
  // The number is sent as it stands in the edit now; it is not compared with the one the code was
  // requested for.
  reqThirdpartyLogin(phone, code);
}

Json::Value BindPhoneForm::loginRequestBody(const std::wstring& phone, const std::wstring& code) const {
  const std::string osVersion = utils::getWindowsVersionName();
  Json::Value body(Json::objectValue);
  body["mobilePhone"] = utils::wideToUtf8(phone);
  body["loginType"] = loginType_;
  body["loginId"] = loginId_;
  body["password"] = "";
  body["verifyCode"] = utils::wideToUtf8(code);
  body["cpu"] = utils::getCpuName();
  body["gpu"] = utils::getGpuName();
  body["osVersion"] = osVersion;
  body["deviceId"] = utils::getDeviceId();
  body["osName"] = "Windows";
  body["deviceModel"] = osVersion;
  body["brand"] = "Windows";
  // Type 8 is sent as "qq-pc" and also gets a redirectUri below; any other type, 2 included, is
  // sent as "wechat-pc".
  body["thirdLoginSource"] = loginType_ == kLoginTypeQq ? "qq-pc" : "wechat-pc";
  body["code"] = code_;
  body["unionId"] = unionId_;
  if (loginType_ == kLoginTypeQq) body["redirectUri"] = context().apiBase + "/common/userLogin/pc/callback";
  return body;
}

void BindPhoneForm::reqThirdpartyLogin(const std::wstring& phone, const std::wstring& code) {
  // The failure, bad reply and no-answer paths each take the overlay down again. Success leaves it
  // up because openMainForm ends this window.
  showLoadingTips(true);
  const std::string url = context().url("/user/login");
  const std::string body = jsonToString(loginRequestBody(phone, code));
  kavo::debug("BindPhoneForm::reqThirdpartyLogin {} start", url);
  // The login is stored and the main window opened on the UI thread, while this window lives.
  auto onResult = onUi([this](const Json::Value& reply) {
    if (onReqThirdpartyLoginResult(reply)) {
      openMainForm();
    } else {
      showLoadingTips(false);
      notice(reply_text::kBadFormat);
    }
  });
  auto onFailed = onUi([this](int, const std::wstring& message) {
    showLoadingTips(false);
    notice(message);
  });
  // An unanswered login must not leave the overlay up; the network-error or token notice tells why.
  auto outcome = RequestOutcome::make(onUi([this] { showLoadingTips(false); }));
  context().http->http_post(url, body, outcome->success(onResult), outcome->failure(onFailed));
}

// Builds the account in a local UserInfo first, so a reply that is refused changes neither the
// session nor the storage.
bool BindPhoneForm::onReqThirdpartyLoginResult(const Json::Value& reply) {
  kavo::debug("BindPhoneForm::reqThirdpartyLogin end");
  UserInfo user;
  fillUserFromLogin(user, jsonMember(reply, "data"), GlobalData::instance().user()->password,
                    AppEnvironment::instance().channel());
  // A reply without an account cannot open a session.
  if (user.userId <= 0 || user.token.empty()) return false;
  GlobalData::instance().updateUser([&user](UserInfo& session) { session = user; });
  // A failure to remember the account does not fail the login; the reason is kept for openMainForm
  // to report.
  rememberFailure_ = storeLogin(user, autoLogin_, StorageManager::instance(), UserDB::instance());
  kavo::info("Account source event=login-result source=server-bind-phone account={}",
             UserDB::maskPhoneForLog(user.mobilePhone));
  return true;
}

void BindPhoneForm::openMainForm() {
  // The login window completes as after its own logins: its subscriptions go, closing it no
  // longer ends the program, and it closes (this window, owned by it, with it).
  const WriteFailure stored = rememberFailure_;
  if (auto* login = dynamic_cast<LoginForm*>(ui::Window::FromHWND(GetOwner()))) {
    login->openMainForm();
  } else {
    // Reached when the owner is not a LoginForm; then this window opens the main window and has to
    // close itself.
    if (context().openMainWindow) context().openMainWindow(context());
    Close(1);
  }
  // Told last, when the main window has been opened, and without touching this object.
  login_ui::showRememberFailure(stored);
}

void BindPhoneForm::showLoadingTips(bool show) {
  // A skin without the overlay shows nothing, and isLoading then reports false.
  if (ui::Control* tips = FindControl(L"LoadingTips")) tips->SetVisible(show);
}

bool BindPhoneForm::isLoading() const {
  ui::Control* tips = FindControl(L"LoadingTips");
  return tips && tips->IsVisible();
}
