// WeChat and QQ sign-in of the login window. The login id is asked for on a worker (the window
// opens when the request ends); the provider's page then shows in a web window with that id as
// its OAuth state, while the code of the id is asked for until it comes, the service cancels
// the id, or the window closes. Replies about an earlier id never act.
#include "core/json_utils.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "login/bind_phone_form.h"
#include "login/login_form.h"
#include "login/notice_box.h"
#include "net/request_outcome.h"
#include "login/ui_post.h"
#include "net/http_manager.h"
#include "net/url_text.h"
#include "platform/base/thread_registry.h"
#include "shell/web_view_form.h"

namespace {

// Carries a provider sign-in from the click to the login request. openOauthLogin gets a login id,
// openAuthorizeWindow starts asking for the code and shows the page, and onPcLoginCode repeats the
// question or closes the window and calls reqThirdpartyLogin. Shared state holds the steps
// together: oauthIdPending_ covers the time before the window exists, cancelling oauthFlag_ drops
// code replies and repeats, and codeReceived_ tells the close callback whether the window ended
// because of a code.
constexpr int kWechat = 2;
constexpr int kQq = 8;
constexpr DWORD kDialogStyle = 0x00CE0000;

}  // namespace

void LoginForm::openWechatLogin() { openOauthLogin(kWechat); }

void LoginForm::openQqLogin() { openOauthLogin(kQq); }

// The window pointers are not reset when a window goes away, so the weak flag is checked before
// either is handed out.
WebViewForm* LoginForm::authorizeWindow() const {
  if (authorizeAlive_.expired()) return nullptr;
  return loginType_ == kQq ? qqAuthorizeWindow_ : wechatAuthorizeWindow_;
}

void LoginForm::openOauthLogin(int loginType) {
  if (!agreed_) {
    toast(L"登录前请先阅读用户协议及隐私政策并选择同意");
    return;
  }
  if (oauthIdPending_ || authorizeWindow()) return;
  loginType_ = loginType;
  StorageManager::instance().setInt("loginType", loginType);
  codeReceived_ = false;
  oauthFlag_.Cancel();
  oauthIdPending_ = true;
  showLoadingTips(true);
  Json::Value body(Json::objectValue);
  body["oldLoginId"] = oauthLoginId_;
  // Whatever the outcome, the window opens, with the previous id when no new one came.
  auto opened = [this, loginType] {
    // Cleared before the window opens; from then on the open window itself is what blocks a second
    // sign-in.
    oauthIdPending_ = false;
    showLoadingTips(false);
    openAuthorizeWindow(loginType);
  };
  auto outcome = RequestOutcome::make(login_ui::postToUi(*this, opened));
  context_.http->http_post(
      context_.url("/common/userLogin/createQrCode"), jsonToString(body),
      outcome->success(login_ui::postToUi(*this, [this, opened](const Json::Value& reply) {
        const std::string loginId = jsonString(jsonMember(reply, "data"), "loginId");
        // Stored before opened() runs, because openAuthorizeWindow reads the member both for the
        // code request and for the state in the URL.
        if (!loginId.empty()) oauthLoginId_ = loginId;
        opened();
      })),
      outcome->failure(login_ui::postToUi(*this, [this, opened](int, const std::wstring& message) {
        opened();
        notice(message);
      })));
}

void LoginForm::openAuthorizeWindow(int loginType) {
  reqPcLoginCode(oauthLoginId_);
  const std::string redirect = context_.apiBase + "/common/userLogin/pc/callback";
  std::string url;
  std::wstring title;
  if (loginType == kWechat) {
    // Redirect and state are encoded because an & or # inside them would otherwise end the
    // parameter early.
    url = context_.wechatConnectHost + "/connect/qrconnect?appid=" + KAVO_WECHAT_APP_ID + "&redirect_uri=" +
          urlEncode(redirect) + "&response_type=code&scope=snsapi_login&state=" + urlEncode(oauthLoginId_) + "#wechat_redirect";
    title = L"微信第三方授权登录";
    kavo::debug("wechat redirect_uri={}", redirect);
  } else {
    url = context_.qqConnectHost + "/oauth2.0/authorize?response_type=code&client_id=" + KAVO_QQ_CLIENT_ID +
          "&redirect_uri=" + urlEncode(redirect) + "&state=" + urlEncode(oauthLoginId_) +
          "&scope=get_user_info&unionid=1";
    title = L"QQ 第三方授权登录";
    kavo::debug("redirect_uri={}", redirect);
    kavo::debug("url={}", url);
  }
  auto* form = new WebViewForm(url, title, 720, 504, WebViewForm::kLoginSkin);
  (loginType == kQq ? qqAuthorizeWindow_ : wechatAuthorizeWindow_) = form;
  authorizeAlive_ = form->GetWeakFlag();
  form->setCloseCallback(ToWeakCallback([this] { onAuthorizeWindowClosed(); }));
  if (!form->Create(GetHWND(), WebViewForm::kClassName, kDialogStyle, 0)) {
    // Deleting the form also expires authorizeAlive_, so authorizeWindow() gives null, the code is
    // not asked for again and a later click can start over.
    delete form;
    return;
  }
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
}

// The cancel flag is wrapped inside the post to the UI thread, so it is tested when the reply runs
// there: a cancel also drops replies already queued. A failure is shown and not repeated.
void LoginForm::reqPcLoginCode(const std::string& loginId) {
  context_.http->http_get(
      context_.url("/common/userLogin/getPcLoginCode/" + urlEncode(loginId)),
      login_ui::postToUi(*this, oauthFlag_.ToWeakCallback([this, loginId](const Json::Value& reply) {
        onPcLoginCode(reply, loginId);
      })),
      login_ui::postToUi(*this, oauthFlag_.ToWeakCallback([this, loginId](int, const std::wstring& message) {
        if (loginId == oauthLoginId_) notice(message);
      })));
}

void LoginForm::onPcLoginCode(const Json::Value& reply, const std::string& loginId) {
  if (loginId != oauthLoginId_) return;
  const Json::Value& data = jsonMember(reply, "data");
  if (!data.isObject()) return;
  const Json::Value& status = jsonMember(data, "status");
  if (status.isString() && status.asString() == "canceled") return;
  const std::string code = jsonString(data, "code");
  if (!status.isString() || code.empty()) {
    // No code yet: asked again while the id's window is open.
    if (authorizeWindow()) {
      nbase::PostDelayedTask(0, oauthFlag_.ToWeakCallback([this, loginId] {
                               // Both conditions are tested again because the id or the window can
                               // change during the second of waiting.
                               if (loginId == oauthLoginId_ && authorizeWindow()) reqPcLoginCode(loginId);
                             }),
                             std::chrono::milliseconds(kPcLoginCodeRetryMs));
    }
    return;
  }
  thirdPartyCode_ = code;
  // Has to be set before Close: otherwise onAuthorizeWindowClosed would take this for the user
  // giving up and have the service delete the id while the login with its code is starting.
  codeReceived_ = true;
  if (WebViewForm* window = authorizeWindow()) {
    window->Close(1);
  } else {
    // Without a window no close callback will reset the flag, so it is reset here.
    codeReceived_ = false;
  }
  reqThirdpartyLogin();
}

void LoginForm::onAuthorizeWindowClosed() {
  if (codeReceived_) {
    codeReceived_ = false;
    return;
  }
  // Reached only when the window closed without a code: the repeats stop and the service is told
  // to drop the id. oauthLoginId_ keeps its value, so the next sign-in sends it as the old id.
  unionId_.clear();
  oauthFlag_.Cancel();
  Json::Value body(Json::objectValue);
  body["oldLoginId"] = oauthLoginId_;
  body["loginSource"] = 3;
  context_.http->http_post(
      context_.url("/common/userLogin/deleteOldLoginId"), jsonToString(body), [](const Json::Value&) {},
      login_ui::postToUi(*this, [this](int, const std::wstring& message) { notice(message); }));
}

void LoginForm::openBindPhoneForm() {
  showLoadingTips(false);
  auto* form = new BindPhoneForm(loginType_, qrLoginId_, thirdPartyCode_, unionId_, autoLoginChecked_.load(), context_);
  form->Create(GetHWND(), BindPhoneForm::kClassName, kDialogStyle, 0);
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
}
