// The password change driven as a person would: passwords, captcha, SMS code, confirmation,
// and the way back to the login.
#include "settings_fixture.h"

#include "core/crypto_utils.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "login/modify_password_form.h"
#include "platform/kit/global_manager.h"

namespace settings_test {
namespace {

// Drives the password change dialog through its edits and buttons and compares the requests the
// service received with exact JSON text. The usual path is passwords, captcha, SMS code,
// confirmation and then the box that ends the dialog. The fixture counts EVENT_EXIT_LOGIN on the
// global event bus, which is how a test sees whether the user was sent back to the login. Other
// tests stop the path early, at a local check, a refusal by the service or a reply that never
// comes, and expect that count to stay at zero or no request to go out.
class ModifyPasswordFormTest : public AccountWindowTest {
 protected:
  void SetUp() override {
    AccountWindowTest::SetUp();
    exitId_ = EventBus<>::instance().subscribe("EVENT_EXIT_LOGIN", [this] { ++exits_; });
  }
  void TearDown() override {
    // The handler captures this fixture, so it has to leave the global bus before the fixture is
    // destroyed.
    EventBus<>::instance().unsubscribe("EVENT_EXIT_LOGIN", exitId_);
    AccountWindowTest::TearDown();
  }
  ModifyPasswordForm* openForm() { return open(new ModifyPasswordForm(context())); }
  // Passwords typed, code asked for and received; returns the code the service sent.
  std::string requestCode(ModifyPasswordForm* form, const std::wstring& password) {
    type(form, L"rich_password", password);
    type(form, L"rich_again", password);
    click(form, L"btn_send");
    // The token that passing the captcha yields must turn up unchanged in the SMS request checked
    // below.
    const std::string token = passCaptcha(form->sender().captchaWindow());
    EXPECT_TRUE(pumpUntil([&] { return !smsCodeSentTo(kPhone).empty(); }));
    // The whole body is compared as text, so key order, the number type of smsType and the closing
    // newline all count.
    EXPECT_EQ(received("/sms/smsSend").back(),
              "{\"captchaToken\":\"" + token + "\",\"mobilePhone\":\"13800000001\",\"smsType\":6}\n");
    return smsCodeSentTo(kPhone);
  }

  int exitId_ = -1;
  int exits_ = 0;
};

TEST_F(ModifyPasswordFormTest, ShowsTheFullNumberAndChecksOnlyPresenceAndEqualityAtTheSendButton) {
  ModifyPasswordForm* form = openForm();
  EXPECT_EQ(textOf(form, L"label_phone"), L"13800000001");
  click(form, L"btn_send");
  EXPECT_EQ(noticeText(form), L"请输入正确的密码");
  answerNotice(form, true);
  type(form, L"rich_password", L"abc");
  type(form, L"rich_again", L"abd");
  click(form, L"btn_send");
  EXPECT_EQ(noticeText(form), L"请输入正确的密码");
  answerNotice(form, true);
  // Equal but against the rule: the code may still be asked for.
  type(form, L"rich_again", L"");
  // Typing adds to what the edit holds: Backspace turns "abd" into "ab", and the "c" below makes
  // it "abc", equal to the first field though shorter than the 8 characters the rule asks for.
  ui::headless::PressKey(form, 0x08);  // Backspace
  type(form, L"rich_again", L"c");
  click(form, L"btn_send");
  EXPECT_TRUE(windowOpen(form->sender().captchaWindow()));
  EXPECT_EQ(textOf(form, L"btn_send"), L"验证中...");
}

TEST_F(ModifyPasswordFormTest, APersonChangesThePasswordAndIsSentBackToTheLogin) {
  // The success box has two ways out, its button and its close box, and both must end the dialog
  // alike.
  for (bool withButton : {true, false}) {
    SCOPED_TRACE(withButton ? "button" : "close box");
    ModifyPasswordForm* form = openForm();
    // The handle is kept because the form may no longer be used once its window has closed.
    HWND hwnd = form->GetHWND();
    const std::string code = requestCode(form, L"abcd1234");
    EXPECT_EQ(textOf(form, L"btn_send"), L"重新发送(60s)");
    type(form, L"rich_code", ui::Utf8ToWide(code));
    click(form, L"btn_ok");
    ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
    // The password goes out as the hex MD5 digest of what was typed, not as plain text.
    EXPECT_EQ(received("/user/updateUserPassword").back(),
              "{\"mobilePhone\":\"13800000001\",\"newPassword\":\"" + Md5HexOfString("abcd1234") +
                  "\",\"verifyCode\":\"" + code + "\"}\n");
    EXPECT_EQ(noticeText(form), L"修改成功，请返回登录界面");
    EXPECT_FALSE(form->IsWindowVisible());
    // exits_ keeps counting over both passes, so each pass is measured against its own start.
    const int before = exits_;
    answerNotice(form, withButton);
    EXPECT_TRUE(pumpUntil([&] { return !windowOpen(hwnd); }));
    EXPECT_EQ(exits_, before + 1);
    EXPECT_TRUE(owner_->IsWindowEnabled());
  }
}

TEST_F(ModifyPasswordFormTest, AWrongCodeIsRefusedAndTheWindowStays) {
  ModifyPasswordForm* form = openForm();
  requestCode(form, L"abcd1234");
  type(form, L"rich_code", L"000000");
  click(form, L"btn_ok");
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
  EXPECT_EQ(noticeText(form), L"验证码错误或已失效");
  answerNotice(form, true);
  EXPECT_TRUE(form->IsWindowVisible());
  EXPECT_EQ(exits_, 0);
}

TEST_F(ModifyPasswordFormTest, ConfirmChecksAndAnEmptyCodeGoesToTheService) {
  struct Case {
    const wchar_t* password;
    const wchar_t* again;
    const wchar_t* message;
  };
  // The rows follow the order of the checks: an empty first field, then unequal fields, then the
  // rule. "abcd123" is equal in both fields but has 7 characters, so it gets as far as the length
  // message.
  const Case cases[] = {
      {L"", L"abcd1234", L"密码不能为空"},
      {L"abcd1234", L"abcd12345", L"两次输入的密码不一致"},
      {L"abcd123", L"abcd123", L"密码设置不符合要求:\n密码长度必须为8~20个字符"},
  };
  for (const Case& c : cases) {
    ModifyPasswordForm* form = openForm();
    if (*c.password) type(form, L"rich_password", c.password);
    type(form, L"rich_again", c.again);
    click(form, L"btn_ok");
    EXPECT_EQ(noticeText(form), c.message);
    answerNotice(form, true);
    form->Close();
    ui_.RunUntilIdle();
  }
  // This must come before the valid attempt below, which does send a request.
  EXPECT_TRUE(received("/user/updateUserPassword").empty());
  ModifyPasswordForm* form = openForm();
  type(form, L"rich_password", L"abcd1234");
  type(form, L"rich_again", L"abcd1234");
  click(form, L"btn_ok");
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
  // The code field was never filled, and the request still goes out with an empty verifyCode: the
  // dialog leaves judging the code to the service.
  EXPECT_EQ(received("/user/updateUserPassword").back(),
            "{\"mobilePhone\":\"13800000001\",\"newPassword\":\"" + Md5HexOfString("abcd1234") +
                "\",\"verifyCode\":\"\"}\n");
}

TEST_F(ModifyPasswordFormTest, AnExpiredLoginOrABrokenTransportShowsNothingAndLeavesTheWindowUsable) {
  for (bool transport : {true, false}) {
    SCOPED_TRACE(transport ? "transport" : "expired");
    // Clears what the previous pass set on the service, so that each pass meets only its own kind
    // of failure.
    service_->context().switches().clearAll();
    ModifyPasswordForm* form = openForm();
    type(form, L"rich_password", L"abcd1234");
    type(form, L"rich_again", L"abcd1234");
    withholdAnswer("/user/updateUserPassword", transport);
    click(form, L"btn_ok");
    // No box is expected, so the wait watches the global sign of the failure instead: the network
    // error flag or the expired token.
    ASSERT_TRUE(pumpUntil([&] {
      return transport ? http_->isNetworkErrorActive() : GlobalData::instance().isTokenExpired();
    }));
    // Runs the remaining tasks first, so that a box posted late would be caught by the
    // empty-notice check.
    ui_.RunUntilIdle();
    EXPECT_EQ(noticeText(form), L"");
    EXPECT_TRUE(form->IsWindowVisible());
    EXPECT_TRUE(isEnabled(form, L"btn_ok"));
    EXPECT_EQ(exits_, 0);
    form->Close();
    ui_.RunUntilIdle();
  }
}

}  // namespace
}  // namespace settings_test
