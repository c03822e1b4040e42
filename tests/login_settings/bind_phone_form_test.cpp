// Phone binding driven as a person would: the bind-status check, the code with its captcha, the
// third-party login with the bound phone, and the completion that replaces the login window.
#include "settings_fixture.h"

#include <json/json.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "login/bind_phone_form.h"
#include "login/login_form.h"
#include "platform/kit/global_manager.h"
#include "platform/win/key_state.h"
#include "service/login_records.h"
#include "service/oauth_records.h"
#include "service/routes.h"

namespace settings_test {
namespace {

// No account has this number at the start, so the bind-status check lets it through to the
// captcha.
constexpr const char* kFreePhone = "13900000009";

// Fixture for the phone-binding window. openForm() gives the form fixed login values, and
// expectedLoginBody() repeats the same values, so the two must be changed together.
class BindPhoneFormTest : public AccountWindowTest {
 protected:
  BindPhoneForm* openForm(int loginType = BindPhoneForm::kLoginTypeWechat, bool autoLogin = true) {
    return open(new BindPhoneForm(loginType, "login-id-7", "auth-code-9", "union-3", autoLogin, context()));
  }
  // Builds the login request the form should send, compared as one whole string: an added, missing
  // or differently typed field fails the test. The machine's own values are asked for at run time,
  // so the comparison does not depend on where the tests run.
  std::string expectedLoginBody(int loginType, const std::string& phone, const std::string& code) {
    const std::string os = utils::getWindowsVersionName();
    Json::Value body(Json::objectValue);
    body["brand"] = "Windows";
    body["code"] = "auth-code-9";
    body["cpu"] = utils::getCpuName();
    body["deviceId"] = utils::getDeviceId();
    body["deviceModel"] = os;
    body["gpu"] = utils::getGpuName();
    body["loginId"] = "login-id-7";
    body["loginType"] = loginType;
    body["mobilePhone"] = phone;
    body["osName"] = "Windows";
    body["osVersion"] = os;
    body["password"] = "";
    // Login type 8, QQ, also sends the redirect address. For WeChat the key is left out
    // altogether, not sent empty.
    if (loginType == 8) body["redirectUri"] = service_->apiBaseUrl() + "/common/userLogin/pc/callback";
    body["thirdLoginSource"] = loginType == 8 ? "qq-pc" : "wechat-pc";
    body["unionId"] = "union-3";
    body["verifyCode"] = code;
    return jsonToString(body);
  }
};

TEST_F(BindPhoneFormTest, TheBindStatusCheckComesBeforeTheCaptcha) {
  BindPhoneForm* form = openForm();
  EXPECT_EQ(textOf(form, L"btn_send"), L"获取验证码");
  // Ten digits, one short: the form refuses the number itself and no request reaches the service.
  type(form, L"rich_phone", L"1380000000");
  click(form, L"btn_send");
  EXPECT_EQ(noticeText(form), L"手机号输入不正确");
  answerNotice(form, true);
  EXPECT_TRUE(received("/user/checkMobileBindStatus").empty());

  // Typing adds to what the field holds, so the single digit completes 13800000002.
  type(form, L"rich_phone", L"2");  // 13800000002 is an account's number already
  click(form, L"btn_send");
  // While the check is under way the button is disabled and says so, which keeps a second click
  // from starting another check.
  EXPECT_EQ(textOf(form, L"btn_send"), L"校验中...");
  EXPECT_FALSE(isEnabled(form, L"btn_send"));
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
  EXPECT_EQ(received("/user/checkMobileBindStatus").back(), "{\"loginType\":2,\"mobilePhone\":\"13800000002\"}\n");
  EXPECT_EQ(noticeText(form), L"该手机号已绑定其他账号");
  EXPECT_EQ(textOf(form, L"btn_send"), L"获取验证码");
  EXPECT_TRUE(isEnabled(form, L"btn_send"));
  // A number that is already bound ends the attempt here, before any captcha is opened.
  EXPECT_FALSE(windowOpen(form->sender().captchaWindow()));
}

TEST_F(BindPhoneFormTest, AnUnansweredBindStatusCheckGivesTheButtonBack) {
  for (bool transport : {true, false}) {
    SCOPED_TRACE(transport ? "transport" : "expired");
    // The switch set in the first round would otherwise still be in force in the second.
    service_->context().switches().clearAll();
    withholdAnswer("/user/checkMobileBindStatus", transport);
    BindPhoneForm* form = openForm();
    type(form, L"rich_phone", ui::Utf8ToWide(kFreePhone));
    click(form, L"btn_send");
    ASSERT_TRUE(pumpUntil([&] { return isEnabled(form, L"btn_send"); }));
    EXPECT_EQ(textOf(form, L"btn_send"), L"获取验证码");
    // In both cases the form shows no notice of its own; it only gives the button back its text
    // and its use.
    EXPECT_EQ(noticeText(form), L"");
    form->Close();
    ui_.RunUntilIdle();
  }
}

TEST_F(BindPhoneFormTest, TheCodeGoesThroughACaptchaAndCountsDownInItsOwnWords) {
  BindPhoneForm* form = openForm();
  type(form, L"rich_phone", ui::Utf8ToWide(kFreePhone));
  click(form, L"btn_send");
  ASSERT_TRUE(pumpUntil([&] { return windowOpen(form->sender().captchaWindow()); }));
  EXPECT_EQ(textOf(form, L"btn_send"), L"验证中...");
  // Closing the captcha without passing it counts as giving up: the button returns to its first
  // wording, with no countdown.
  ui::Window::FromHWND(form->sender().captchaWindow())->Close();  // the caption's close box
  ASSERT_TRUE(pumpUntil([&] { return !windowOpen(form->sender().captchaWindow()); }));
  EXPECT_EQ(textOf(form, L"btn_send"), L"获取验证码");
  EXPECT_TRUE(isEnabled(form, L"btn_send"));

  click(form, L"btn_send");
  ASSERT_TRUE(pumpUntil([&] { return windowOpen(form->sender().captchaWindow()); }));
  // The token of the passed captcha must turn up in the SMS request below, which ties the code to
  // this captcha.
  const std::string token = passCaptcha(form->sender().captchaWindow());
  // The countdown starts on passing the captcha, before the test waits for the service to record a
  // code.
  EXPECT_EQ(textOf(form, L"btn_send"), L"60s后重发");
  ASSERT_TRUE(pumpUntil([&] { return !smsCodeSentTo(kFreePhone).empty(); }));
  EXPECT_EQ(received("/sms/smsSend").back(),
            "{\"captchaToken\":\"" + token + "\",\"mobilePhone\":\"13900000009\",\"smsType\":17}\n");
  // Two clicks make two checks: the one before the abandoned captcha is not used again.
  EXPECT_EQ(received("/user/checkMobileBindStatus").size(), 2u);  // one check before every captcha
}

TEST_F(BindPhoneFormTest, BindChecksAndTheEnterKey) {
  BindPhoneForm* form = openForm();
  // Both fields are wrong at this point, and the notice names the phone: it is checked before the
  // code.
  type(form, L"rich_phone", L"139");
  click(form, L"btn_bind");
  EXPECT_EQ(noticeText(form), L"手机号输入不正确");
  answerNotice(form, true);
  // The eight digits join the 139 already there to make 13900000009. Likewise the 6 typed later
  // turns 12345 into a full code of six digits.
  type(form, L"rich_phone", L"00000009");
  type(form, L"rich_code", L"12345");
  click(form, L"btn_bind");
  EXPECT_EQ(noticeText(form), L"验证码输入不正确");
  answerNotice(form, true);
  type(form, L"rich_code", L"6");
  win::RecordKeyTransition(0x10, true);  // Shift held: Enter does not bind
  ui::headless::TypeText(form, L"\r");
  // Shift has to be recorded as released, or the second Enter would be ignored like the first. The
  // fields are the same both times, so the key alone makes the difference.
  win::RecordKeyTransition(0x10, false);
  ui_.RunUntilIdle();
  EXPECT_FALSE(form->isLoading());
  ui::headless::TypeText(form, L"\r");
  ui_.RunUntilIdle();
  EXPECT_TRUE(form->isLoading());
}

TEST_F(BindPhoneFormTest, TheLoginRequestOfWechatAndQqBindsThePhone) {
  // The code the provider's page made for an identity without a phone.
  auto seedCode = [this](int loginType) {
    auto& oauth = service_->context().store<service::OauthRecords>();
    std::lock_guard<std::mutex> guard(oauth.lock);
    oauth.codes["auth-code-9"] = {loginType == BindPhoneForm::kLoginTypeQq ? "qq" : "wechat",
                                  loginType == BindPhoneForm::kLoginTypeQq ? "qq-open-new" : "wx-open-new",
                                  service_->apiBaseUrl() + "/common/userLogin/pc/callback", false};
  };
  for (int loginType : {BindPhoneForm::kLoginTypeWechat, BindPhoneForm::kLoginTypeQq}) {
    SCOPED_TRACE(loginType);
    // Both rounds use the same code, so its record is written again for the provider whose turn it
    // is.
    seedCode(loginType);
    BindPhoneForm* form = openForm(loginType);
    type(form, L"rich_phone", ui::Utf8ToWide(kFreePhone));
    type(form, L"rich_code", L"123456");
    click(form, L"btn_bind");
    EXPECT_TRUE(form->isLoading());
    // A code the phone never received is refused.
    ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
    EXPECT_EQ(received("/user/login").back(), expectedLoginBody(loginType, kFreePhone, "123456"));
    EXPECT_FALSE(form->isLoading());
    EXPECT_EQ(noticeText(form), L"验证码错误");
    answerNotice(form, true);
    // A refused code leaves the window open with the overlay gone, so the user can correct it and
    // try again.
    EXPECT_TRUE(form->IsWindowVisible());
    form->Close();
    ui_.RunUntilIdle();
  }

  // With the code the phone received, the identity is bound and the account signs in.
  seedCode(BindPhoneForm::kLoginTypeQq);
  {
    auto& records = service_->context().store<service::LoginRecords>();
    std::lock_guard<std::mutex> guard(records.lock);
    records.smsCodes[kFreePhone] = "654321";
  }
  BindPhoneForm* form = openForm(BindPhoneForm::kLoginTypeQq);
  type(form, L"rich_phone", ui::Utf8ToWide(kFreePhone));
  type(form, L"rich_code", L"654321");
  click(form, L"btn_bind");
  ASSERT_TRUE(pumpUntil([&] { return GlobalData::instance().user()->mobilePhone == kFreePhone; }));
  // An id above 10002 shows that the login did not land on account 10001 or 10002.
  EXPECT_GT(GlobalData::instance().user()->userId, 10002);
}

TEST_F(BindPhoneFormTest, AStoredLoginTypeStandsInForNone) {
  StorageManager::instance().setInt("loginType", BindPhoneForm::kLoginTypeQq);
  // Type 0 means none was given, so the form takes the stored one. The setting is put back to 0
  // afterwards, so that it does not reach a later form.
  BindPhoneForm* form = openForm(0);
  EXPECT_EQ(form->loginType(), BindPhoneForm::kLoginTypeQq);
  StorageManager::instance().setInt("loginType", 0);
}

TEST_F(BindPhoneFormTest, AnUnansweredLoginTakesTheOverlayAway) {
  for (bool transport : {true, false}) {
    SCOPED_TRACE(transport ? "transport" : "expired");
    service_->context().switches().clearAll();
    // The request fails in two ways: the connection is cut, or the service answers with code 2017,
    // which marks the session as expired.
    if (transport) {
      cutConnection("/user/login");
    } else {
      answerWith("/user/login", 2017, "登录已过期，请重新登录");
    }
    BindPhoneForm* form = openForm();
    type(form, L"rich_phone", ui::Utf8ToWide(kFreePhone));
    type(form, L"rich_code", L"123456");
    click(form, L"btn_bind");
    EXPECT_TRUE(form->isLoading());
    ASSERT_TRUE(pumpUntil([&] { return !form->isLoading(); }));
    // The failure shows in the shared network or session state, while the form itself raises no
    // notice and stays open.
    EXPECT_TRUE(transport ? http_->isNetworkErrorActive() : GlobalData::instance().isTokenExpired());
    EXPECT_EQ(noticeText(form), L"");
    EXPECT_TRUE(form->IsWindowVisible());
    form->Close();
    ui_.RunUntilIdle();
  }
}

TEST_F(BindPhoneFormTest, ABoundLoginIsStoredAndReplacesTheLoginWindow) {
  int quits = 0;
  LoginContext loginContext = context();
  // Only the login window gets this counter; the binding form below keeps the fixture's own
  // context.
  loginContext.quit = [&quits] { ++quits; };
  auto* login = new LoginForm(loginContext);
  ASSERT_TRUE(login->Create(nullptr, LoginForm::kClassName, AccountFormBase::kDialogStyle, 0));
  login->ShowWindow();
  ui_.RunUntilIdle();
  // Handles are noted while the windows are open, so the checks after the login need not go
  // through window objects that may be gone.
  const HWND loginHwnd = login->GetHWND();

  auto* form = new BindPhoneForm(BindPhoneForm::kLoginTypeWechat, "login-id-7", "auth-code-9", "union-3", true,
                                 context());
  ASSERT_TRUE(form->showModalOver(loginHwnd, BindPhoneForm::kClassName));
  const HWND bindHwnd = form->GetHWND();
  service::Switch reply;
  reply.status = 200;
  reply.body =
      "{\"code\":200,\"msg\":\"success\",\"data\":{\"userId\":10003,\"token\":\"tok-10003\",\"mobilePhone\":"
      "\"13900000009\",\"nickName\":\"微信用户\",\"couponNumber\":1,\"accountBalance\":5,\"showModifyPassword\":1}}";
  // The prepared reply stands in for the service's own check, so 123456 is accepted though no such
  // code was ever sent.
  service_->context().switches().set(service::api("/user/login"), reply);
  type(form, L"rich_phone", ui::Utf8ToWide(kFreePhone));
  type(form, L"rich_code", L"123456");
  click(form, L"btn_bind");

  ASSERT_TRUE(pumpUntil([&] { return !windowOpen(loginHwnd); }));
  EXPECT_FALSE(windowOpen(bindHwnd));
  EXPECT_EQ(quits, 0);  // closing the replaced login window does not end the program
  const auto& user = GlobalData::instance().user();
  EXPECT_EQ(user->userId, 10003);
  EXPECT_EQ(user->mobilePhone, kFreePhone);
  StorageManager& settings = StorageManager::instance();
  // The account must be in the settings as well as in the session, since the next start reads it
  // from there. The form was made with autoLogin set to true, and that is stored as 1.
  EXPECT_EQ(settings.getInt("userId", 0), 10003);
  EXPECT_EQ(settings.getString("token", ""), "tok-10003");
  EXPECT_EQ(settings.getString("mobilePhone", ""), kFreePhone);
  EXPECT_EQ(settings.getInt("showModifyPassword", 0), 1);
  EXPECT_EQ(settings.getInt("autoLogin", 0), 1);
}

}  // namespace
}  // namespace settings_test
