// The first-password dialog driven as a person would against the local service.
#include "settings_fixture.h"

#include "core/crypto_utils.h"
#include "core/global_data.h"
#include "login/set_password_form.h"
#include "platform/kit/window.h"

namespace settings_test {
namespace {

// Drives the first-password dialog, which has just two edits and a confirm button and needs no
// code. Local checks run first and answer with a box; only a password that passes them is sent, as
// a digest. On success the dialog hides behind its box and closes when the box does, while a
// refusal or a missing answer leaves it open for another try.
class SetPasswordFormTest : public AccountWindowTest {
 protected:
  SetPasswordForm* openForm() { return open(new SetPasswordForm(context())); }
  void fill(SetPasswordForm* form, const std::wstring& password, const std::wstring& again) {
    // An empty string means the edit is not touched at all, as with a user who skips the field.
    if (!password.empty()) type(form, L"rich_password", password);
    if (!again.empty()) type(form, L"rich_again", again);
  }
};

TEST_F(SetPasswordFormTest, ChecksBeforeAnythingIsSent) {
  struct Case {
    const wchar_t* password;
    const wchar_t* again;
    const wchar_t* message;
  };
  // A blank in either field comes first, then the comparison, which is case-sensitive, then the
  // rule. The last message ends in two spaces: one belongs to the text and the other is the
  // refused character from "abcd 1234".
  const Case cases[] = {
      {L"", L"", L"密码不能为空"},
      {L"abcd1234", L"", L"密码不能为空"},
      {L"abcd1234", L"ABCD1234", L"两次输入的密码不一致"},
      {L"abc123", L"abc123", L"密码设置不符合要求:\n密码长度必须为8~20个字符"},
      {L"abcdefgh", L"abcdefgh", L"密码设置不符合要求:\n必须包含至少一个数字(0-9)"},
      {L"abcd 1234", L"abcd 1234", L"密码设置不符合要求:\n包含非法字符:  "},
  };
  for (const Case& c : cases) {
    SetPasswordForm* form = openForm();
    EXPECT_TRUE(form->IsTopMost());
    fill(form, c.password, c.again);
    click(form, L"btn_ok");
    EXPECT_EQ(noticeText(form), c.message);
    answerNotice(form, true);
    EXPECT_TRUE(form->IsWindowVisible());
    form->Close();
    ui_.RunUntilIdle();
  }
  // All the cases above must have been stopped before a request was made.
  EXPECT_TRUE(received("/user/firstUpdateUserPassword").empty());
}

TEST_F(SetPasswordFormTest, TheEditsTakeThirtyCharacters) {
  SetPasswordForm* form = openForm();
  // One more than the limit is typed, so the 31st character is dropped. The limit of 30 lies above
  // the rule's 20, so an overlong password can still be typed and is left to the rule.
  type(form, L"rich_password", std::wstring(31, L'a'));
  EXPECT_EQ(textOf(form, L"rich_password").size(), 30u);
}

TEST_F(SetPasswordFormTest, SuccessSendsOnlyTheDigestAndTheBoxClosesTheDialogHoweverItIsClosed) {
  for (bool withButton : {true, false}) {
    SCOPED_TRACE(withButton ? "button" : "close box");
    SetPasswordForm* form = openForm();
    // Taken now because the form must not be touched after its window has closed.
    HWND hwnd = form->GetHWND();
    fill(form, L"abcd1234", L"abcd1234");
    click(form, L"btn_ok");
    ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
    EXPECT_EQ(received("/user/firstUpdateUserPassword").back(),
              "{\"newPassword\":\"" + Md5HexOfString("abcd1234") + "\"}\n");
    EXPECT_EQ(noticeText(form), L"修改成功");
    // The form is already hidden while the box is up, so the user sees only the result.
    EXPECT_FALSE(form->IsWindowVisible());
    answerNotice(form, withButton);
    EXPECT_TRUE(pumpUntil([&] { return !windowOpen(hwnd); }));
    EXPECT_TRUE(owner_->IsWindowEnabled());
  }
}

TEST_F(SetPasswordFormTest, ARefusalIsShownAndTheDialogStaysForAnotherTry) {
  // Installed before the click, so that the service answers this valid request with its own
  // message.
  answerWith("/user/firstUpdateUserPassword", 1009, "服务繁忙");
  SetPasswordForm* form = openForm();
  fill(form, L"abcd1234", L"abcd1234");
  click(form, L"btn_ok");
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
  EXPECT_EQ(noticeText(form), L"服务繁忙");
  answerNotice(form, true);
  EXPECT_TRUE(form->IsWindowVisible());
  EXPECT_TRUE(form->IsWindowEnabled());
}

TEST_F(SetPasswordFormTest, NoAnswerLeavesTheDialogAsItWas) {
  for (bool transport : {true, false}) {
    SCOPED_TRACE(transport ? "transport" : "expired");
    // Removes the first pass's setting before the second kind of failure is installed.
    service_->context().switches().clearAll();
    withholdAnswer("/user/firstUpdateUserPassword", transport);
    SetPasswordForm* form = openForm();
    fill(form, L"abcd1234", L"abcd1234");
    click(form, L"btn_ok");
    // Waits on the global flag, since this failure is not meant to show a text in the dialog.
    ASSERT_TRUE(pumpUntil([&] {
      return transport ? http_->isNetworkErrorActive() : GlobalData::instance().isTokenExpired();
    }));
    // Any box still on its way would be posted by now and would fail the check below.
    ui_.RunUntilIdle();
    EXPECT_EQ(noticeText(form), L"");
    EXPECT_TRUE(form->IsWindowVisible());
    EXPECT_TRUE(form->IsWindowEnabled());
    form->Close();
    ui_.RunUntilIdle();
  }
}

}  // namespace
}  // namespace settings_test
