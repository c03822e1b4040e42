// The security password driven as a person would: a code sent at once without captcha, the
// checks in their order, and the success box.
#include "settings_fixture.h"

#include "core/crypto_utils.h"
#include "core/global_data.h"
#include "login/modify_safe_form.h"
#include "platform/kit/global_manager.h"

namespace settings_test {
namespace {

// Drives the security password dialog, whose code request skips the captcha and starts its
// countdown at once. Tests fill the code and the two password fields, press the confirm button and
// look at two separate outlets: a toast for missing input and a notice box for a mismatch or a
// reply. Requests are compared as exact text, with both passwords sent as MD5 digests. The success
// box closes the window; after a refusal or a missing answer it stays open.
class ModifySafeFormTest : public AccountWindowTest {
 protected:
  ModifySafeForm* openForm() { return open(new ModifySafeForm(context())); }
};

TEST_F(ModifySafeFormTest, TheSendButtonSendsAtOnceWithoutCaptcha) {
  ModifySafeForm* form = openForm();
  EXPECT_EQ(textOf(form, L"label_phone"), L"138****0001");
  click(form, L"btn_send");
  EXPECT_FALSE(windowOpen(form->sender().captchaWindow()));
  // Checked before any waiting: the countdown begins with the click, not with the service's reply.
  EXPECT_EQ(textOf(form, L"btn_send"), L"重新发送(60s)");
  ASSERT_TRUE(pumpUntil([&] { return received("/sms/smsSend").size() == 1; }));
  // With no captcha passed, the body carries no captchaToken member at all.
  EXPECT_EQ(received("/sms/smsSend").back(), "{\"mobilePhone\":\"13800000001\",\"smsType\":12}\n");
}

TEST_F(ModifySafeFormTest, ChecksRunInTheirOrder) {
  struct Case {
    const wchar_t* code;
    const wchar_t* password1;
    const wchar_t* password2;
    const wchar_t* toast;
    const wchar_t* notice;
  };
  // Each row stops at its first failing check. With code and first password both missing, the
  // toast asks for the code; only when the code and the first password are present are the
  // passwords compared, and that result comes as a box.
  const Case cases[] = {
      {L"", L"", L"", L"请输入验证码", L""},
      {L"", L"123456", L"123456", L"请输入验证码", L""},
      {L"123456", L"", L"123456", L"请输入密码", L""},
      {L"123456", L"123456", L"654321", L"", L"密码不一致，请重新输入"},
  };
  for (const Case& c : cases) {
    ModifySafeForm* form = openForm();
    if (*c.code) type(form, L"rich_code", c.code);
    if (*c.password1) type(form, L"rich_new_password1", c.password1);
    if (*c.password2) type(form, L"rich_new_password2", c.password2);
    click(form, L"btn_ok");
    // Both outlets are compared in each row, so a message in the wrong one fails as well.
    EXPECT_EQ(toastText(form), c.toast);
    EXPECT_EQ(noticeText(form), c.notice);
    // Only the box has to be answered before the form can be closed; a toast needs no reply.
    if (*c.notice) answerNotice(form, true);
    form->Close();
    ui_.RunUntilIdle();
  }
  EXPECT_TRUE(received("/userEquipment/setSecurityPwd").empty());
}

TEST_F(ModifySafeFormTest, APersonSetsAOneCharacterPasswordAndTheBoxClosesTheWindow) {
  ModifySafeForm* form = openForm();
  HWND hwnd = form->GetHWND();
  type(form, L"rich_new_password1", L"1234567");
  EXPECT_EQ(textOf(form, L"rich_new_password1"), L"123456");  // six at most
  click(form, L"btn_send");
  ASSERT_TRUE(pumpUntil([&] { return !smsCodeSentTo(kPhone).empty(); }));
  const std::string code = smsCodeSentTo(kPhone);
  ModifySafeForm* second = openForm();  // a fresh window, typed from the start
  // The code belongs to the phone number and not to the window, so it stays usable in the second
  // form after the first has closed.
  form->Close();
  ui_.RunUntilIdle();
  EXPECT_FALSE(windowOpen(hwnd));
  // From here on hwnd follows the second window, which is the one the success box must close.
  hwnd = second->GetHWND();
  type(second, L"rich_code", ui::Utf8ToWide(code));
  type(second, L"rich_new_password1", L"7");
  type(second, L"rich_new_password2", L"7");
  click(second, L"btn_ok");
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(second).empty(); }));
  // One character is enough: "7" passes the dialog's checks, and its digest is sent twice, as pwd
  // and as enterAgainPwd.
  EXPECT_EQ(received("/userEquipment/setSecurityPwd").back(),
            "{\"enterAgainPwd\":\"" + Md5HexOfString("7") + "\",\"phone\":\"13800000001\",\"pwd\":\"" +
                Md5HexOfString("7") + "\",\"smsVerCode\":\"" + code + "\"}\n");
  EXPECT_EQ(noticeText(second), L"设置成功");
  answerNotice(second, false);
  EXPECT_TRUE(pumpUntil([&] { return !windowOpen(hwnd); }));
  EXPECT_TRUE(owner_->IsWindowEnabled());
}

TEST_F(ModifySafeFormTest, AWrongCodeIsTheServicesMessage) {
  ModifySafeForm* form = openForm();
  // No code was requested in this test, so the service has none to match; six characters in each
  // field get past the local checks.
  type(form, L"rich_code", L"000000");
  type(form, L"rich_new_password1", L"123456");
  type(form, L"rich_new_password2", L"123456");
  click(form, L"btn_ok");
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
  EXPECT_EQ(noticeText(form), L"验证码错误或已失效");
  answerNotice(form, true);
  EXPECT_TRUE(form->IsWindowVisible());
}

TEST_F(ModifySafeFormTest, NoAnswerShowsNothingAndLeavesTheWindowUsable) {
  for (bool transport : {true, false}) {
    SCOPED_TRACE(transport ? "transport" : "expired");
    service_->context().switches().clearAll();
    withholdAnswer("/userEquipment/setSecurityPwd", transport);
    ModifySafeForm* form = openForm();
    type(form, L"rich_code", L"123456");
    type(form, L"rich_new_password1", L"123456");
    type(form, L"rich_new_password2", L"123456");
    click(form, L"btn_ok");
    // A missing answer leaves no box to wait for, so the failure is recognised by global state.
    ASSERT_TRUE(pumpUntil([&] {
      return transport ? http_->isNetworkErrorActive() : GlobalData::instance().isTokenExpired();
    }));
    ui_.RunUntilIdle();
    EXPECT_EQ(noticeText(form), L"");
    EXPECT_TRUE(form->IsWindowVisible());
    // The window must accept input again, or the user could not retry after the failure.
    EXPECT_TRUE(form->IsWindowEnabled());
    form->Close();
    ui_.RunUntilIdle();
  }
}

}  // namespace
}  // namespace settings_test
