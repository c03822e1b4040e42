// The phone change driven as a person would: two numbers, two codes with their own captchas
// and countdowns, confirmation, and the way back to the login.
#include "settings_fixture.h"

#include "core/event_bus.h"
#include "core/global_data.h"
#include "login/modify_phone_form.h"
#include "platform/kit/global_manager.h"

namespace settings_test {
namespace {

// Drives the phone change dialog, which holds two independent code senders, one for the bound
// number and one for the new number. Tests type both numbers, ask for a code at either button
// through that sender's own captcha, and confirm with both codes in a single request. The fixture
// counts EVENT_EXIT_LOGIN to see when a change ends the login. The number below stands for the new
// phone throughout, while kPhone is the one already bound to the account. Checks made at the send
// buttons are stricter than those made at confirmation, and the tests pin down both.
constexpr const char* kNewPhone = "13900000009";

class ModifyPhoneFormTest : public AccountWindowTest {
 protected:
  void SetUp() override {
    AccountWindowTest::SetUp();
    exitId_ = EventBus<>::instance().subscribe("EVENT_EXIT_LOGIN", [this] { ++exits_; });
  }
  void TearDown() override {
    // The subscribed lambda holds this fixture's pointer, so it is removed before the fixture goes
    // away.
    EventBus<>::instance().unsubscribe("EVENT_EXIT_LOGIN", exitId_);
    AccountWindowTest::TearDown();
  }
  ModifyPhoneForm* openForm() { return open(new ModifyPhoneForm(context())); }
  // Asks for the code at one of the buttons and returns the code the service sent.
  std::string requestCode(ModifyPhoneForm* form, VerifyCodeSender& sender, const wchar_t* button,
                          const std::string& phone) {
    click(form, button);
    // The caller passes the sender that belongs to the button; with the other sender, the captcha
    // window looked up here would not be the one just opened.
    const std::string token = passCaptcha(sender.captchaWindow());
    EXPECT_TRUE(pumpUntil([&] { return !smsCodeSentTo(phone).empty(); }));
    // Both buttons send the same smsType, so the phone number is what tells the two requests
    // apart.
    EXPECT_EQ(received("/sms/smsSend").back(),
              "{\"captchaToken\":\"" + token + "\",\"mobilePhone\":\"" + phone + "\",\"smsType\":4}\n");
    return smsCodeSentTo(phone);
  }

  int exitId_ = -1;
  int exits_ = 0;
};

TEST_F(ModifyPhoneFormTest, SendButtonChecks) {
  struct Case {
    const wchar_t* field;
    const wchar_t* typed;
    const wchar_t* button;
    const wchar_t* message;
  };
  // The current number must match the bound 13800000001: a space in place of a digit or a
  // different last digit gives the mismatch text. The new number is refused when it equals the
  // bound one, even though the current field is still empty in that row.
  const Case cases[] = {
      {L"rich_current_phone", L"", L"btn_send1", L"请输入当前绑定的手机号"},
      {L"rich_current_phone", L"138 0000000", L"btn_send1", L"输入的手机号与当前绑定的手机号不一致"},
      {L"rich_current_phone", L"13800000002", L"btn_send1", L"输入的手机号与当前绑定的手机号不一致"},
      {L"rich_new_phone", L"", L"btn_send2", L"请输入新手机号"},
      {L"rich_new_phone", L"13800000001", L"btn_send2", L"新手机号不能与原手机号一致"},
  };
  for (const Case& c : cases) {
    ModifyPhoneForm* form = openForm();
    // The label masks the four middle digits, so the user has to know the full number to pass the
    // check.
    EXPECT_EQ(textOf(form, L"label_phone"), L"138****0001");
    if (*c.typed) type(form, c.field, c.typed);
    click(form, c.button);
    EXPECT_EQ(noticeText(form), c.message);
    answerNotice(form, true);
    form->Close();
    ui_.RunUntilIdle();
  }
  // None of the refused clicks may have reached the service.
  EXPECT_TRUE(received("/sms/smsSend").empty());
}

TEST_F(ModifyPhoneFormTest, TheTwoButtonsCountDownOnTheirOwn) {
  ModifyPhoneForm* form = openForm();
  type(form, L"rich_current_phone", L"13800000001");
  type(form, L"rich_new_phone", ui::Utf8ToWide(kNewPhone));
  requestCode(form, form->currentSender(), L"btn_send1", kPhone);
  // The first countdown drops from 60 to 55 before the second one starts at 60.
  advanceSeconds(5);
  requestCode(form, form->newSender(), L"btn_send2", kNewPhone);
  // One more second leaves 55 - 1 = 54 and 60 - 1 = 59.
  advanceSeconds(1);
  EXPECT_EQ(textOf(form, L"btn_send1"), L"重新发送(54s)");
  EXPECT_EQ(textOf(form, L"btn_send2"), L"重新发送(59s)");
  // After 54 further seconds the first reaches 0 and offers sending again, while the second is at
  // 59 - 54 = 5 and stays disabled.
  advanceSeconds(54);
  EXPECT_EQ(textOf(form, L"btn_send1"), L"发送验证码");
  EXPECT_TRUE(isEnabled(form, L"btn_send1"));
  EXPECT_EQ(textOf(form, L"btn_send2"), L"重新发送(5s)");
  EXPECT_FALSE(isEnabled(form, L"btn_send2"));
}

TEST_F(ModifyPhoneFormTest, APersonMovesTheAccountToANewNumber) {
  ModifyPhoneForm* form = openForm();
  HWND hwnd = form->GetHWND();
  type(form, L"rich_current_phone", L"13800000001");
  type(form, L"rich_new_phone", ui::Utf8ToWide(kNewPhone));
  const std::string oldCode = requestCode(form, form->currentSender(), L"btn_send1", kPhone);
  const std::string newCode = requestCode(form, form->newSender(), L"btn_send2", kNewPhone);
  type(form, L"rich_code1", ui::Utf8ToWide(oldCode));
  type(form, L"rich_code2", ui::Utf8ToWide(newCode));
  click(form, L"btn_ok");
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
  // Each code has to travel with its own number; swapping the two fields would show up in this
  // text.
  EXPECT_EQ(received("/user/changeBindingMobile").back(),
            "{\"newMobilePhone\":\"13900000009\",\"newVerifyCode\":\"" + newCode +
                "\",\"oldMobilePhone\":\"13800000001\",\"oldVerifyCode\":\"" + oldCode + "\"}\n");
  EXPECT_EQ(noticeText(form), L"修改成功，请返回登录界面");
  // The form stays visible behind its success box, so closing it depends on the box being
  // answered.
  EXPECT_TRUE(form->IsWindowVisible());
  answerNotice(form, false);  // the box's close box ends it the same way
  EXPECT_TRUE(pumpUntil([&] { return !windowOpen(hwnd); }));
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(owner_->IsWindowEnabled());
}

TEST_F(ModifyPhoneFormTest, ConfirmRefusesOnlyEqualNumbersAndTheServiceJudgesTheRest) {
  ModifyPhoneForm* form = openForm();
  // The number typed as current is not the bound one, yet the message that appears is the one
  // about equal numbers.
  type(form, L"rich_current_phone", L"13900000001");
  type(form, L"rich_new_phone", L"13900000001");
  click(form, L"btn_ok");
  EXPECT_EQ(noticeText(form), L"新手机号不能与原手机号一致");
  answerNotice(form, true);
  EXPECT_TRUE(received("/user/changeBindingMobile").empty());

  // The first form is left open, and the second works next to it.
  ModifyPhoneForm* second = openForm();
  type(second, L"rich_current_phone", L"13800000001");
  type(second, L"rich_new_phone", ui::Utf8ToWide(kNewPhone));
  // Only the old number's code is typed, and a wrong one; the new code stays blank and is expected
  // as an empty string in the request.
  type(second, L"rich_code1", L"000000");
  click(second, L"btn_ok");
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(second).empty(); }));
  EXPECT_EQ(received("/user/changeBindingMobile").back(),
            "{\"newMobilePhone\":\"13900000009\",\"newVerifyCode\":\"\",\"oldMobilePhone\":\"13800000001\","
            "\"oldVerifyCode\":\"000000\"}\n");
  // The text comes back with the service's refusal, since the dialog itself let the request
  // through.
  EXPECT_EQ(noticeText(second), L"原手机号验证码错误或已失效");
  answerNotice(second, true);
  EXPECT_TRUE(second->IsWindowVisible());
  EXPECT_EQ(exits_, 0);
}

TEST_F(ModifyPhoneFormTest, AFailedCodeRequestResetsOnlyItsOwnButton) {
  ModifyPhoneForm* form = openForm();
  type(form, L"rich_current_phone", L"13800000001");
  type(form, L"rich_new_phone", ui::Utf8ToWide(kNewPhone));
  requestCode(form, form->currentSender(), L"btn_send1", kPhone);
  // Set only after the first code has been sent, so that the refusal hits the second button's
  // request alone.
  answerWith("/sms/smsSend", 1010, "发送过于频繁");
  click(form, L"btn_send2");
  passCaptcha(form->newSender().captchaWindow());
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
  EXPECT_EQ(noticeText(form), L"发送过于频繁");
  EXPECT_EQ(textOf(form, L"btn_send2"), L"发送验证码");
  // No time has been advanced, so the first button still shows the full 60 seconds, untouched by
  // the other's failure.
  EXPECT_EQ(textOf(form, L"btn_send1"), L"重新发送(60s)");
}

TEST_F(ModifyPhoneFormTest, NoAnswerShowsNothingAndLeavesTheWindowUsable) {
  for (bool transport : {true, false}) {
    SCOPED_TRACE(transport ? "transport" : "expired");
    service_->context().switches().clearAll();
    withholdAnswer("/user/changeBindingMobile", transport);
    ModifyPhoneForm* form = openForm();
    type(form, L"rich_current_phone", L"13800000001");
    type(form, L"rich_new_phone", ui::Utf8ToWide(kNewPhone));
    // Both code fields are blank here, which does not stop the request; the withheld answer is
    // what the test is about.
    click(form, L"btn_ok");
    ASSERT_TRUE(pumpUntil([&] {
      return transport ? http_->isNetworkErrorActive() : GlobalData::instance().isTokenExpired();
    }));
    // Lets pending tasks finish, so that the checks below see the dialog's settled state.
    ui_.RunUntilIdle();
    EXPECT_EQ(noticeText(form), L"");
    EXPECT_TRUE(form->IsWindowVisible());
    EXPECT_TRUE(form->IsWindowEnabled());
    EXPECT_EQ(exits_, 0);
    form->Close();
    ui_.RunUntilIdle();
  }
}

}  // namespace
}  // namespace settings_test
