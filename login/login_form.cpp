/*
 * Runs the login window, from the saved choices on disk to the opened main window. InitWindow
 * wires the controls and then either validates the saved login or asks for a QR code; a paths that
 * ends a failed validation asks for the code later. Typed and third-party logins share one
 * endpoint and meet in onReqLoginResult, which fills the session, stores it and calls
 * openMainForm. Replies and bus events reach the handlers through login_ui::postToUi, so window
 * state is changed on the UI thread. The flags validatingAutoLogin_ and waitingForNetwork_ tell
 * late callbacks and the recovery event whether the startup check is still open.
 */
#include "login/login_form.h"

#include <filesystem>

#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "core/event_bus.h"
#include "core/format_wstring.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/process_helpers.h"
#include "core/qr_code.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "login/human_verify_form.h"
#include "login/login_record.h"
#include "login/notice_box.h"
#include "net/request_outcome.h"
#include "login/ui_post.h"
#include "login/user_db.h"
#include "net/http_manager.h"
#include "net/reply_rules.h"
#include "net/url_text.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/windows_manager.h"

namespace {

constexpr int kSmsCountdownSeconds = 60;
constexpr int kAccountRows = 10;
constexpr int kGeneralThread = 1;
constexpr WPARAM kTabKey = 0x09;

StorageManager& settings() { return StorageManager::instance(); }

// Adds the device fields to the caller's body in place and also returns the whole body as text. A
// caller that adds more fields afterwards must serialise the body again, as reqThirdpartyLogin
// does.
std::string deviceInfoBody(Json::Value& body) {
  const std::string deviceId = utils::getDeviceId();
  kavo::debug("deviceId ={}", deviceId);
  body["cpu"] = utils::getCpuName();
  body["gpu"] = utils::getGpuName();
  body["osVersion"] = utils::getWindowsVersionName();
  body["deviceId"] = deviceId;
  body["osName"] = "Windows";
  body["deviceModel"] = utils::getWindowsVersionName();
  body["brand"] = "Windows";
  return jsonToString(body);
}

}  // namespace

LoginForm::LoginForm(LoginContext context) : context_(std::move(context)) {}

// The name of a subscription decides which bus it is removed from: the recovery event carries no
// argument and lives on EventBus<>, the others carry text. Another event without an argument would
// need its own case here.
LoginForm::~LoginForm() {
  for (const auto& [name, id] : subscriptions_) {
    if (name == "EVENT_NETWORK_RECOVERED") EventBus<>::instance().unsubscribe(name, id);
    else EventBus<std::wstring>::instance().unsubscribe(name, id);
  }
}

// Controls are bound first, saved settings are applied next, and the requests start last, when
// their handlers have a finished window to act on. A control the skin lacks is skipped rather than
// treated as an error.
void LoginForm::InitWindow() {
  SetText(L"昆瓦云手机");
  bindControls();
  if (labelVersion_) labelVersion_->SetText(FormatWString(L"昆瓦 PC v%ls", AppEnvironment::displayVersion().c_str()));
  const ui::UiRect window = GetPos();
  const ui::UiRect client = GetClientRect();
  const ui::UiSize round = GetRoundCorner();
  // The sizes and the corner radius are measured here; the layered, shadow and alpha entries are
  // written as constants, so they say nothing about the actual window.
  kavo::info("LoginCornerDiagnostics applied={} antialiased={} layered={} shadowAttached={} window={}x{} client={}x{} "
             "round={},{} alphaFix={},{},{},{} shadow={},{},{},{} rootRound={},{} contentRootRound={},{} regionType={} "
             "regionBox={},{},{},{}",
             round.cx > 0, true, false, false, window.GetWidth(), window.GetHeight(), client.GetWidth(),
             client.GetHeight(), round.cx, round.cy, 0, 0, 0, 0, 0, 0, 0, 0, round.cx, round.cy, round.cx, round.cy,
             "none", 0, 0, client.GetWidth(), client.GetHeight());

  loginType_ = settings().getInt("loginType", 0);
  loginTypeOption_ = settings().getInt("loginTypeOption", 0);
  autoLoginChecked_ = settings().getInt("autoLogin", 1) == 1;
  // The same key is read with two defaults. Without a saved value the box starts ticked (default
  // 1) but nothing is validated (default 0); a saved 1 does both, and a saved 0 does neither.
  bool validate = settings().getInt("autoLogin", 0) == 1;
  if (validate && !hasCompleteAutoLoginState()) {
    kavo::info("Auto login state incomplete; clearing local authentication state");
    // Clearing and unticking together make the rest of the method behave as on a start without a
    // saved login, ending in a QR request.
    clearAutoLoginState();
    autoLoginChecked_ = false;
    validate = false;
  }
  if (tabType_) tabType_->SelectItem(loginTypeOption_);

  if (richPhone_) {
    richPhone_->SetLimitText(11);
    const std::string phone = settings().getString("mobilePhone", "");
    richPhone_->SetText(utils::utf8ToWide(phone));
    kavo::info("Account source event=prefill source=local-preferences account={}", UserDB::maskPhoneForLog(phone));
    // Tab moves the focus through onPhoneTab and answers false; other keys answer true.
    richPhone_->AttachEvent(ui::kEventKeyDown, [this](ui::EventArgs* args) {
      if (args->wParam != kTabKey) return true;
      onPhoneTab();
      return false;
    });
  }
  if (auto* list = FindControl(L"btn_list")) list->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    showAccountMenu();
    return true;
  });
  if (richCode_) {
    richCode_->SetLimitText(6);
    richCode_->AttachReturn([this](ui::EventArgs*) {
      checkAgreement();
      return true;
    });
  }
  if (btnSend_) btnSend_->AttachClick([this](ui::EventArgs*) {
    onSendCodeClicked();
    return true;
  });
  if (richPassword_) {
    richPassword_->SetLimitText(30);
    richPassword_->SetPassword(true);
    richPassword_->AttachReturn([this](ui::EventArgs*) {
      checkAgreement();
      return true;
    });
  }
  if (chkShow_) {
    chkShow_->AttachSelect([this](ui::EventArgs*) {
      if (richPassword_) richPassword_->SetPassword(false);
      return true;
    });
    chkShow_->AttachUnSelect([this](ui::EventArgs*) {
      if (richPassword_) richPassword_->SetPassword(true);
      return true;
    });
  }
  if (chkAuto_) {
    // The saved state is set before the handlers are attached, so restoring it does not write a
    // setting.
    chkAuto_->Selected(autoLoginChecked_, false);
    chkAuto_->AttachSelect([this](ui::EventArgs*) {
      autoLoginChecked_ = true;
      return true;
    });
    // Unticking is written to disk at once, so it holds even if no login follows. Ticking changes
    // the member alone; storeLogin receives it after a successful login.
    chkAuto_->AttachUnSelect([this](ui::EventArgs*) {
      autoLoginChecked_ = false;
      settings().setInt("autoLogin", 0);
      return true;
    });
  }
  const int autoAgree = settings().getInt("autoAgree", 0);
  // The login check reads this member and not the checkbox, so it works with a skin that has no
  // agreement box.
  agreed_ = autoAgree != 0;
  if (chkAgreement_) {
    chkAgreement_->Selected(autoAgree != 0, false);
    chkAgreement_->AttachSelect([this](ui::EventArgs*) {
      onAgreementChanged(true);
      return true;
    });
    chkAgreement_->AttachUnSelect([this](ui::EventArgs*) {
      onAgreementChanged(false);
      return true;
    });
  }
  if (boxProtocolMask_) boxProtocolMask_->SetVisible(autoAgree == 0);
  if (auto* agreement = FindControl(L"btn_agreement")) agreement->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    openWebPage("/agreement/quenvar/user_agreement.html");
    return true;
  });
  if (auto* privacy = FindControl(L"btn_privacy")) privacy->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    openWebPage("/agreement/quenvar/privacy_agreement.html");
    return true;
  });
  if (auto* login = FindControl(L"btn_login")) login->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    onLoginClicked();
    return true;
  });
  if (ctrlLoginQr_) ctrlLoginQr_->AttachButtonDown([this](ui::EventArgs*) {
    reqQrCode();
    return true;
  });
  if (auto* refresh = FindControl(L"btn_qr_refresh")) refresh->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    reqQrCode();
    return true;
  });
  if (optionCode_) {
    optionCode_->Selected(loginTypeOption_ == 0, false);
    optionCode_->AttachSelect([this](ui::EventArgs*) {
      selectLoginMode(0);
      return true;
    });
  }
  if (optionPassword_) {
    optionPassword_->Selected(loginTypeOption_ == 1, false);
    optionPassword_->AttachSelect([this](ui::EventArgs*) {
      selectLoginMode(1);
      return true;
    });
  }
  if (auto* qq = FindControl(L"btn_login_qq")) qq->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    openQqLogin();
    return true;
  });
  if (auto* wechat = FindControl(L"btn_login_vx")) wechat->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    openWechatLogin();
    return true;
  });
  if (auto* close = FindControl(L"closebtn")) close->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    Close(0);
    return true;
  });
  if (btnCustomer_) btnCustomer_->AttachEvent(ui::kEventClick, [this](ui::EventArgs*) {
    onCustomerClicked();
    return true;
  });

  // Bus handlers run on the posting thread: they only post, with closures made here.
  auto& wideBus = EventBus<std::wstring>::instance();
  // The closures are wrapped here, on the UI thread, and the name is stored beside the id because
  // the destructor needs both to unsubscribe.
  subscriptions_.emplace_back("EVENT_NETWORK_ERROR", wideBus.subscribe("EVENT_NETWORK_ERROR", login_ui::postToUi(*this, [this](const std::wstring& text) {
    onNetworkError(text);
  })));
  subscriptions_.emplace_back("EVENT_NETWORK_RECOVERED", EventBus<>::instance().subscribe("EVENT_NETWORK_RECOVERED", login_ui::postToUi(*this, [this] {
    onNetworkRecovered();
  })));
  subscribeTokenExpire();
  // The graphics adapter's name goes into every login body; its table is read once, off this thread.
  nbase::PostTask(kGeneralThread, [] { utils::getGpuName(); });

  context_.http->http_get_public(context_.url("/configure/getCommonConfig"),
                                 login_ui::postToUi(*this, [this](const Json::Value& reply) { onCommonConfig(reply); }),
                                 login_ui::postToUi(*this, [this](int code, const std::wstring& message) {
                                   onCommonConfigFailed(code, message);
                                 }));

  // During validation no QR code is requested. The paths that end it without a login ask for one
  // themselves, or leave it to the recovery event after a transport failure.
  if (validate) validateAutoLogin();
  else reqQrCode();
}

// A control that is absent or of another type than expected leaves a null pointer, since
// dynamic_cast yields null in both cases. This is why the users of these members test them first.
void LoginForm::bindControls() {
  labelVersion_ = dynamic_cast<ui::Label*>(FindControl(L"label_login_version"));
  tabType_ = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_type"));
  optionCode_ = dynamic_cast<ui::Option*>(FindControl(L"option_login_code"));
  optionPassword_ = dynamic_cast<ui::Option*>(FindControl(L"option_login_password"));
  richPhone_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_phone"));
  richCode_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_code"));
  richPassword_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_password"));
  btnSend_ = dynamic_cast<ui::Button*>(FindControl(L"btn_send"));
  chkShow_ = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_show"));
  chkAuto_ = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_auto"));
  chkAgreement_ = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_agreement"));
  boxProtocolMask_ = FindControl(L"box_protocol_mask");
  ctrlLoginQr_ = FindControl(L"ctrl_login_qr");
  labelQrLoading_ = FindControl(L"label_qr_loading");
  boxQrMask_ = FindControl(L"box_qr_mask");
  btnCustomer_ = FindControl(L"btn_customer");
  vboxPhone_ = FindControl(L"vbox_phone");
}

// A missing field reads as empty text, which the length checks in reqLogin then reject for the
// selected mode.
std::wstring LoginForm::fieldText(ui::RichEdit* edit) const { return edit ? edit->GetText() : std::wstring(); }

// Returns the digest to send for the field's text. The field may show the start of a saved digest
// instead of a typed password, and hashing that again would give a value the server does not know.
std::string LoginForm::passwordToSend(const std::wstring& field) const {
  const std::string typed = utils::wideToUtf8(field);
  // The text counts as the saved digest when it is its prefix and as long as the field allows.
  // With a digest of 32 characters and a limit of 30, the first 30 characters match and all 32 are
  // sent; a prefix of 29 is hashed as a typed password.
  if (!savedPasswordDigest_.empty() && !typed.empty() && savedPasswordDigest_.compare(0, typed.size(), typed) == 0 &&
      typed.size() == std::min<std::size_t>(savedPasswordDigest_.size(), richPassword_ ? richPassword_->GetLimitText() : 30)) {
    return savedPasswordDigest_;
  }
  return Md5HexOfString(typed);
}

void LoginForm::notice(const std::wstring& content) { login_ui::showNoticeBox(this, content); }

void LoginForm::toast(const std::wstring& content) { login_ui::showToast(this, content, 2000); }

// ---- control handlers ----

void LoginForm::onPhoneTab() {
  ui::RichEdit* next = loginType_ != 0 ? richPassword_ : richCode_;
  if (next) next->SetFocus();
}

// Both the login type and the remembered tab are saved, so the next start opens on the same tab.
void LoginForm::selectLoginMode(int mode) {
  loginType_ = mode;
  loginTypeOption_ = mode;
  settings().setInt("loginType", mode);
  settings().setInt("loginTypeOption", mode);
  if (tabType_) tabType_->SelectItem(mode);
}

void LoginForm::onAgreementChanged(bool ticked) {
  // The tick holds for this window even when the disk cannot keep it (the store logs why).
  agreed_ = ticked;
  settings().setInt("autoAgree", ticked ? 1 : 0);
  if (boxProtocolMask_) boxProtocolMask_->SetVisible(!ticked);
}

void LoginForm::onLoginClicked() { checkAgreement(); }

// The gate for the login button and for Return in the code and password fields. Without agreement
// no request is sent.
void LoginForm::checkAgreement() {
  if (!agreed_) {
    toast(L"登录前请先阅读用户协议及隐私政策并选择同意");
    return;
  }
  // loginType_ can also hold a third-party type such as 2 or 8. Taking the tab's value again makes
  // a typed login use the mode on screen, whatever was tried before.
  loginType_ = loginTypeOption_;
  reqLogin();
}

void LoginForm::openWebPage(const std::string& path) {
  utils::openWithShell(utils::utf8ToWide(AppEnvironment::instance().webHost() + path));
}

// Sends the same request as reqLogin with phone, password and verification code left empty; the
// account is identified by the third-party code and the union id.
void LoginForm::reqThirdpartyLogin() {
  showLoadingTips(true);
  Json::Value body(Json::objectValue);
  body["mobilePhone"] = "";
  body["loginType"] = loginType_;
  body["loginId"] = qrLoginId_;
  body["password"] = "";
  body["verifyCode"] = "";
  // The returned text is dropped because more fields follow; the body is serialised when it is
  // posted.
  deviceInfoBody(body);
  // Type 8 is sent as QQ and any other type as WeChat, so a further provider needs its own case
  // here.
  body["thirdLoginSource"] = loginType_ == 8 ? "qq-pc" : "wechat-pc";
  body["code"] = thirdPartyCode_;
  body["unionId"] = unionId_;
  if (loginType_ == 8) body["redirectUri"] = context_.apiBase + "/common/userLogin/pc/callback";
  const std::string url = context_.url("/user/login");
  kavo::debug("LoginForm::reqLogin {} start", url);
  // Success and failure are both taken from one outcome, and the closure given to make covers a
  // request that ends with neither, so the loading tips do not stay up.
  auto outcome = RequestOutcome::make(login_ui::postToUi(*this, [this] { onLoginNoReply(); }));
  context_.http->http_post_public(
      url, jsonToString(body),
      outcome->success(login_ui::postToUi(*this, [this](const Json::Value& reply) {
        // There is no typed password or phone to hand on, hence the two empty strings.
        onReqLoginResult(reply, std::wstring(), std::wstring());
      })),
      outcome->failure(login_ui::postToUi(*this, [this](int code, const std::wstring& message) {
        showLoginFailure(code, message);
      })));
}

// ---- login request ----

void LoginForm::reqLogin() {
  const std::wstring phone = fieldText(richPhone_);
  const std::wstring code = fieldText(richCode_);
  const std::wstring password = fieldText(richPassword_);
  if ((loginType_ == 0 || loginType_ == 1) && phone.size() != 11) {
    notice(L"手机号输入不正确");
    return;
  }
  if (loginType_ == 0 && code.size() != 6) {
    notice(L"验证码输入不正确");
    return;
  }
  if (loginType_ == 1 && password.empty()) {
    notice(L"密码输入不正确");
    return;
  }
  showLoadingTips(true);
  Json::Value body(Json::objectValue);
  body["mobilePhone"] = utils::wideToUtf8(phone);
  body["loginType"] = loginType_;
  body["loginId"] = qrLoginId_;
  // Only the password mode fills this, and only the code mode fills the verification code, so
  // leftover text on the other tab is not sent.
  const std::string sentPassword = loginType_ == 1 ? passwordToSend(password) : std::string();
  body["password"] = sentPassword;
  body["verifyCode"] = loginType_ == 0 ? utils::wideToUtf8(code) : std::string();
  const std::string text = deviceInfoBody(body);
  const std::string url = context_.url("/user/login");
  kavo::debug("LoginForm::reqLogin {} start", url);
  // Only the digest of a typed password is kept in the user record and the saved accounts.
  const std::wstring digest = utils::utf8ToWide(sentPassword);
  auto outcome = RequestOutcome::make(login_ui::postToUi(*this, [this] { onLoginNoReply(); }));
  context_.http->http_post_public(
      url, text,
      outcome->success(login_ui::postToUi(*this, [this, digest, phone](const Json::Value& reply) {
        // Digest and phone were captured when the request was sent, so edits made while it runs do
        // not reach the stored account.
        onReqLoginResult(reply, digest, phone);
      })),
      outcome->failure(login_ui::postToUi(*this, [this](int code, const std::wstring& message) {
        showLoginFailure(code, message);
      })));
}

// Turns a login reply into a session. The password argument is already the digest that was sent,
// and is empty for a third-party login.
void LoginForm::onReqLoginResult(const Json::Value& reply, const std::wstring& password, const std::wstring& phone) {
  kavo::debug("LoginForm::reqLogin end");
  if (loginType_ == 2 || loginType_ == 8) {
    const Json::Value& data = jsonMember(reply, "data");
    unionId_ = jsonString(data, "unionId");
    // An account without a phone continues in the phone binding.
    if (jsonMember(data, "bindPhoneFlag").isIntegral() && jsonMember(data, "bindPhoneFlag").asInt64() == 0) {
      openBindPhoneForm();
      return;
    }
  }
  UserInfo user;
  fillUserFromLogin(user, jsonMember(reply, "data"), utils::wideToUtf8(password), AppEnvironment::instance().channel());
  if (user.userId <= 0 || user.token.empty()) {
    // A reply without an account cannot open a session: it fails like any unreadable reply.
    showLoginFailure(-1, reply_text::kBadFormat);
    return;
  }
  kavo::info("Account source event=login-result source=server-login account={} matchesInput={}",
             UserDB::maskPhoneForLog(user.mobilePhone), user.mobilePhone == utils::wideToUtf8(phone));
  // The session is filled before the main window opens, so that window finds the user in
  // GlobalData.
  GlobalData::instance().updateUser([&user](UserInfo& session) { session = user; });
  const WriteFailure stored = storeLogin(user, autoLoginChecked_, settings(), UserDB::instance());
  openMainForm();
  // Shown after openMainForm so that a failed save does not hold up the login. The result is a
  // local value and the call does not use this window.
  login_ui::showRememberFailure(stored);
}

void LoginForm::showLoginFailure(int code, const std::wstring& message) {
  showLoadingTips(false);
  kavo::info("LoginForm::showLoginFailure code={}", code);
  notice(message);
}

// Ends a request without a usable reply: the busy state is cleared before the expiry test, so the
// window is released even when the message is left to the token-expired notice.
void LoginForm::onNoReply() {
  showLoadingTips(false);
  validatingAutoLogin_ = false;
  if (GlobalData::instance().isTokenExpired()) return;  // the token-expired notice follows
  // The callback captures the HTTP manager and not the window, so dismissing the notice does not
  // depend on this form still existing.
  login_ui::showSystemNotice(this, context_.http->isNetworkErrorActive() ? reply_text::kNetwork : reply_text::kBadFormat,
                             [http = context_.http] { http->dismissNetworkError(); });
}

// The network notice that a cut connection brings closes by itself once the network answers
// again (the QR poll does within seconds): a login that failed says so in a box of its own.
void LoginForm::onLoginNoReply() {
  showLoadingTips(false);
  if (GlobalData::instance().isTokenExpired()) return;  // the token-expired notice follows
  kavo::info("LoginForm login got no reply");
  login_ui::showNoticeBox(this, context_.http->isNetworkErrorActive() ? reply_text::kNetwork : reply_text::kBadFormat,
                          L"登录失败");
}

// Hands over to the main window. Token expiry is unsubscribed first, because from here on this
// form must no longer react by clearing the login and showing its own notice.
void LoginForm::openMainForm() {
  if (tokenExpireSubscriptionId_ >= 0) {
    EventBus<std::wstring>::instance().unsubscribe("EVENT_TOKEN_EXPIRE", tokenExpireSubscriptionId_);
    // The entry is also taken out of the list, so the destructor does not unsubscribe the same id
    // again; -1 makes a repeated call skip this block.
    std::erase(subscriptions_, std::make_pair(std::string("EVENT_TOKEN_EXPIRE"), tokenExpireSubscriptionId_));
    tokenExpireSubscriptionId_ = -1;
  }
  if (context_.openMainWindow) context_.openMainWindow(context_);
  deleteOldLoginId();
  // Must come before Close: OnClose tests the flag, and if it were still set the program would
  // quit and the new main window would be destroyed with the rest.
  quitOnClose_ = false;
  Close(1);
}

// ---- auto login ----

void LoginForm::validateAutoLogin() {
  validatingAutoLogin_ = true;
  showLoadingTips(true);
  const std::int64_t storedId = settings().getInt64("userId", 0);
  const std::string phone = settings().getString("mobilePhone", "");
  // Without an answer (an unreadable reply, an expired login) the window must not stay busy.
  auto outcome = RequestOutcome::make(login_ui::postToUi(*this, [this] {
    // A cleared validatingAutoLogin_ means the check has already ended, and waitingForNetwork_
    // means the retry belongs to the recovery event. Without this test a second failure would be
    // reported for the same check.
    if (!validatingAutoLogin_ || waitingForNetwork_) return;
    // An expired login passes an empty message, which onAutoLoginFailed does not show, so the
    // token-expired notice appears alone.
    onAutoLoginFailed(-1, GlobalData::instance().isTokenExpired() ? std::wstring() : reply_text::kBadFormat);
  }));
  context_.http->http_get(
      context_.url("/user/getUserInfo?mobilePhone=" + urlEncode(phone)),
      outcome->success(login_ui::postToUi(*this, [this, storedId](const Json::Value& reply) {
        onAutoLoginValidated(reply, storedId);
      })),
      outcome->failure(login_ui::postToUi(*this, [this](int code, const std::wstring& message) {
        onAutoLoginFailed(code, message);
      })),
      false, login_ui::postToUi(*this, [this](int code) { onAutoLoginTransportFailed(code); }));
}

void LoginForm::onAutoLoginValidated(const Json::Value& reply, std::int64_t storedUserId) {
  const Json::Value& data = jsonMember(reply, "data");
  const std::int64_t received = jsonInt64(data, "userId");
  // The test for a positive id matters because a missing stored id reads as 0: a reply with id 0
  // would otherwise match it and open the main window.
  if (received > 0 && received == storedUserId) {
    const std::string token = jsonString(data, "token");
    // A new token replaces the old one both in the session and on disk; an empty one leaves the
    // current token in use.
    if (!token.empty()) {
      GlobalData::instance().updateUser([&token](UserInfo& user) { user.token = token; });
      settings().setString("token", token);
    }
    validatingAutoLogin_ = false;
    openMainForm();
    return;
  }
  kavo::info("Auto login validation user mismatch expected={} actual={}", storedUserId, received);
  clearAutoLoginState();
  onAutoLoginMismatch();
}

// Follows the clearing of the saved state: the tick is removed to match it, and the QR code that
// startup held back is requested now.
void LoginForm::onAutoLoginMismatch() {
  validatingAutoLogin_ = false;
  autoLoginChecked_ = false;
  if (chkAuto_) chkAuto_->Selected(false, false);
  showLoadingTips(false);
  reqQrCode();
  notice(L"自动登录信息不一致，请重新登录");
}

// Ends the check but does not itself clear the saved login, so a later start can try it again. The
// QR code gives the user another way in meanwhile.
void LoginForm::onAutoLoginFailed(int code, const std::wstring& message) {
  validatingAutoLogin_ = false;
  showLoadingTips(false);
  reqQrCode();
  kavo::info("Auto login validation failed code={}", code);
  if (!message.empty()) notice(message);
}

// Neither a notice nor a QR request is made here. Setting waitingForNetwork_ lets
// onNetworkRecovered repeat the check or fall back to the code.
void LoginForm::onAutoLoginTransportFailed(int code) {
  validatingAutoLogin_ = false;
  waitingForNetwork_ = true;
  showLoadingTips(false);
  kavo::info("Auto login validation transport failed code={}; wait for network recovery", code);
}

// ---- events ----

void LoginForm::subscribeTokenExpire() {
  auto expired = login_ui::postToUi(*this, [this] { onTokenExpired(); });
  // The handler holds the prepared closure and not the window pointer, since it runs on the
  // posting thread; work on the controls waits for onTokenExpired.
  tokenExpireSubscriptionId_ = EventBus<std::wstring>::instance().subscribe("EVENT_TOKEN_EXPIRE", [expired](const std::wstring&) {
    // The saved auto-login goes at once; the session user is cleared on the UI thread.
    clearAutoLoginState(settings(), nullptr);
    expired();
  });
  // The id is kept in two places: openMainForm uses the member to unsubscribe early, and the
  // destructor uses the list when no login happened.
  subscriptions_.emplace_back("EVENT_TOKEN_EXPIRE", tokenExpireSubscriptionId_);
}

void LoginForm::onTokenExpired() {
  clearAutoLoginState();
  // Read before the flag is cleared: a QR code has to be requested here if the startup check had
  // held it back, while otherwise the one in use can stay.
  const bool wasValidating = validatingAutoLogin_;
  validatingAutoLogin_ = false;
  autoLoginChecked_ = false;
  if (chkAuto_) chkAuto_->Selected(false, false);
  showLoadingTips(false);
  // The no-reply handlers stay silent while this flag is set, so it is reset once the expiry is
  // being reported, and later failures show their own message.
  GlobalData::instance().setTokenExpired(false);
  if (wasValidating) reqQrCode();
  notice(L"登录已失效，请重新登录");
}

void LoginForm::onNetworkError(const std::wstring& text) {
  // The event was posted, so the error may already be over when this runs; a notice shown then
  // would have no recovery event left to close it.
  if (!context_.http->isNetworkErrorActive()) return;
  showLoadingTips(false);
  login_ui::showSystemNotice(this, text, [http = context_.http] { http->dismissNetworkError(); });
}

void LoginForm::onNetworkRecovered() {
  login_ui::closeSystemNotice();
  if (waitingForNetwork_) {
    waitingForNetwork_ = false;
    // While the network was down the user may have unticked the box or the saved login may have
    // been cleared. Then the retry is dropped and the QR test below decides.
    if (autoLoginChecked_ && hasCompleteAutoLoginState()) {
      validateAutoLogin();
      return;
    }
  }
  // A window that has no code (its request failed while the network was down) asks again.
  if (!validatingAutoLogin_ && !qrPending_ && qrLoginId_.empty()) reqQrCode();
}

void LoginForm::onCommonConfig(const Json::Value& reply) {
  GlobalData::instance().commonConfig()->appealCenterH5 = jsonString(jsonMember(reply, "data"), "appealCenterH5");
}

void LoginForm::onCommonConfigFailed(int, const std::wstring& message) {
  showLoadingTips(false);
  notice(message);
}

// Removes existing tips before adding new ones, so repeated calls with true leave one overlay and
// a call with false without any is harmless.
void LoginForm::showLoadingTips(bool show) {
  ui::Box* root = GetRoot();
  if (!root) return;
  if (ui::Control* old = root->FindSubControl(L"LoadingTips")) root->Remove(old);
  if (!show) return;
  auto* tips = new ui::Box();
  // Until it is added to the root the box belongs to this method, so a skin that fails to load
  // must delete it here.
  if (!ui::GlobalManager::FillBox(tips, L"kavo/main_loading_tips.xml")) {
    delete tips;
    return;
  }
  // The name is what the next call searches for; without it the overlay could not be found and
  // removed.
  tips->SetName(L"LoadingTips");
  root->Add(tips);
}

// ---- closing ----

LRESULT LoginForm::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  deleteOldLoginId();
  if (quitOnClose_) {
    if (context_.quit) context_.quit();
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  }
  return ui::WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}
