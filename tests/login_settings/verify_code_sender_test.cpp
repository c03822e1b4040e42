// The verification-code flow of one send button: purposes, captcha, one-use tokens, the
// 60-second countdown on an injected clock, and the ways back to an idle button.
#include "settings_fixture.h"

#include <atomic>

#include "core/global_data.h"
#include "login/account_form_base.h"
#include "login/verify_code_sender.h"
#include "platform/kit/label.h"
#include "service/routes.h"

namespace settings_test {
namespace {

// A window with one send button and the flow of a purpose.
class SenderForm : public AccountFormBase {
 public:
  // The base is constructed before the member, so the sender receives a form whose AccountFormBase
  // part is ready.
  SenderForm(LoginContext context, VerifyCodeSender::Purpose purpose)
      : AccountFormBase(std::move(context)), sender(*this, purpose) {}
  std::wstring GetWindowClassName() const override { return L"SenderForm"; }
  // The skin is the one of the safe-settings window. What this form needs from it is the label
  // named btn_send.
  std::wstring GetSkinFile() override { return L"modify_safe_form.xml"; }
  // The controls can be looked up once the skin is loaded, so the button is bound here and not in
  // the constructor.
  void InitWindow() override { sender.bindButton(dynamic_cast<ui::Label*>(FindControl(L"btn_send"))); }

  VerifyCodeSender sender;
};

class VerifyCodeSenderTest : public AccountWindowTest {
 protected:
  // The tests close the form instead of deleting it, and leave the pointer alone once the queue
  // has run after Close.
  SenderForm* openSender(VerifyCodeSender::Purpose purpose) { return open(new SenderForm(context(), purpose)); }
};

// Runs the same phone number through five purposes and compares the exact body the service
// received. Where a captcha is needed the button must first wait in the verifying state, otherwise
// the request leaves straight away.
TEST_F(VerifyCodeSenderTest, EachPurposeSendsItsCodeWithOneCaptchaToken) {
  struct Case {
    const char* name;
    VerifyCodeSender::Purpose purpose;
    int smsType;
    bool captcha;
  };
  const Case cases[] = {
      {"login", VerifyCodeSender::kLogin, 2, true},
      {"bind", VerifyCodeSender::kBindPhone, 17, true},
      {"password", VerifyCodeSender::kPasswordChange, 6, true},
      {"phone", VerifyCodeSender::kPhoneChange, 4, true},
      {"security", VerifyCodeSender::kSecurityPassword, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderForm* form = openSender(c.purpose);
    // The service keeps the bodies of earlier cases, so each case waits for one more than it
    // found. The third case starts at 2 and waits for 3.
    const size_t before = received("/sms/smsSend").size();
    form->sender.verifyHuman(L"13800000001");
    std::string expected;
    if (c.captcha) {
      EXPECT_EQ(form->sender.state(), VerifyCodeSender::State::kVerifying);
      EXPECT_EQ(textOf(form, L"btn_send"), L"验证中...");
      EXPECT_FALSE(isEnabled(form, L"btn_send"));
      const std::string token = passCaptcha(form->sender.captchaWindow());
      // The comparison is on text, so key order, the absence of spaces and the final newline
      // matter. The login case expects
      // {"captchaToken":"captcha-token-1","mobilePhone":"13800000001","smsType":2} and a newline.
      expected = "{\"captchaToken\":\"" + token + "\",\"mobilePhone\":\"13800000001\",\"smsType\":" +
                 std::to_string(c.smsType) + "}\n";
    } else {
      EXPECT_FALSE(windowOpen(form->sender.captchaWindow()));
      expected = "{\"mobilePhone\":\"13800000001\",\"smsType\":" + std::to_string(c.smsType) + "}\n";
    }
    // The countdown already runs here, before the service's reply has been waited for.
    EXPECT_EQ(form->sender.state(), VerifyCodeSender::State::kCounting);
    EXPECT_TRUE(form->sender.captchaToken().empty());  // the token served this request only
    ASSERT_TRUE(pumpUntil([&] { return received("/sms/smsSend").size() == before + 1; }));
    EXPECT_EQ(received("/sms/smsSend").back(), expected);
    EXPECT_TRUE(pumpUntil([&] { return !smsCodeSentTo("13800000001").empty(); }));
    // The form is closed and the queue drained so that the next case opens over an owner that is
    // free again.
    form->Close();
    ui_.RunUntilIdle();
  }
}

// Sends one code normally, then posts the recorded body again directly through the HTTP manager,
// past the sender and its state.
TEST_F(VerifyCodeSenderTest, TheServiceRefusesATokenUsedTwice) {
  SenderForm* form = openSender(VerifyCodeSender::kPasswordChange);
  form->sender.verifyHuman(L"13800000001");
  const std::string token = passCaptcha(form->sender.captchaWindow());
  ASSERT_TRUE(pumpUntil([&] { return received("/sms/smsSend").size() == 1; }));
  // The same body once more, as a client that kept its token would send it.
  std::atomic<int> code{0};
  // The callback may run on another thread, hence the atomic. Zero stands for no reply yet, and
  // the variable outlives the wait below.
  http_->http_post(service_->apiBaseUrl() + "/sms/smsSend", received("/sms/smsSend").back(), {},
                   [&code](int c, const std::wstring&) { code = c; });
  EXPECT_TRUE(pumpUntil([&] { return code != 0; }));
  EXPECT_EQ(code, 1003);
  // A second code needs a new captcha.
  advanceSeconds(60);
  // The sixty seconds have brought the button back to idle, so this call begins a new round and
  // has to open another captcha.
  form->sender.verifyHuman(L"13800000001");
  EXPECT_TRUE(windowOpen(form->sender.captchaWindow()));
  EXPECT_NE(passCaptcha(form->sender.captchaWindow()), token);
}

// The two purposes word their button differently, so the texts are checked at 60, 59 and 1 seconds
// and again when idle.
TEST_F(VerifyCodeSenderTest, CountdownTextsFollowTheClock) {
  struct Case {
    VerifyCodeSender::Purpose purpose;
    const wchar_t* at60;
    const wchar_t* at59;
    const wchar_t* at1;
    const wchar_t* idle;
  };
  const Case cases[] = {
      {VerifyCodeSender::kPasswordChange, L"重新发送(60s)", L"重新发送(59s)", L"重新发送(1s)", L"发送验证码"},
      {VerifyCodeSender::kBindPhone, L"60s后重发", L"59s后重发", L"1s后重发", L"获取验证码"},
  };
  for (const Case& c : cases) {
    SenderForm* form = openSender(c.purpose);
    EXPECT_EQ(textOf(form, L"btn_send"), c.idle);
    // The countdown is started directly, without a captcha or a request, so the clock is the one
    // thing that changes the button.
    form->sender.startSmsCountdown();
    EXPECT_EQ(textOf(form, L"btn_send"), c.at60);
    EXPECT_FALSE(isEnabled(form, L"btn_send"));
    advanceSeconds(1);
    EXPECT_EQ(textOf(form, L"btn_send"), c.at59);
    EXPECT_EQ(form->sender.countdownSeconds(), 59);
    // The steps add up to the full minute: 60 less 1 is 59, less 58 is 1, and the last second ends
    // it.
    advanceSeconds(58);
    EXPECT_EQ(textOf(form, L"btn_send"), c.at1);
    EXPECT_FALSE(isEnabled(form, L"btn_send"));
    advanceSeconds(1);
    EXPECT_EQ(textOf(form, L"btn_send"), c.idle);
    EXPECT_TRUE(isEnabled(form, L"btn_send"));
    EXPECT_EQ(form->sender.state(), VerifyCodeSender::State::kIdle);
    // The ended countdown stays ended.
    advanceSeconds(2);
    EXPECT_EQ(form->sender.countdownSeconds(), 0);
    form->Close();
    ui_.RunUntilIdle();
  }
}

TEST_F(VerifyCodeSenderTest, AClickDuringTheCountdownDoesNothing) {
  SenderForm* form = openSender(VerifyCodeSender::kSecurityPassword);
  form->sender.verifyHuman(L"13800000001");
  // The first request must have arrived before the click, so that a second one would show as a
  // count of 2.
  ASSERT_TRUE(pumpUntil([&] { return received("/sms/smsSend").size() == 1; }));
  click(form, L"btn_send");
  advanceSeconds(1);
  EXPECT_EQ(received("/sms/smsSend").size(), 1u);
  EXPECT_EQ(textOf(form, L"btn_send"), L"重新发送(59s)");
}

TEST_F(VerifyCodeSenderTest, AFailureReplyStopsTheCountdownAtOnce) {
  SenderForm* form = openSender(VerifyCodeSender::kSecurityPassword);
  // The answer is prepared first because this purpose needs no captcha and sends its request
  // inside verifyHuman.
  answerWith("/sms/smsSend", 1010, "发送过于频繁");
  form->sender.verifyHuman(L"13800000001");
  ASSERT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); }));
  EXPECT_EQ(noticeText(form), L"发送过于频繁");
  EXPECT_EQ(textOf(form, L"btn_send"), L"发送验证码");
  EXPECT_TRUE(isEnabled(form, L"btn_send"));
  // The clock has not moved, so the zero comes from the failure reply and not from time running
  // out.
  EXPECT_EQ(form->sender.countdownSeconds(), 0);
  advanceSeconds(3);  // no tick comes back
  EXPECT_EQ(textOf(form, L"btn_send"), L"发送验证码");
}

// The code in the reply decides the path: 200 with its own message gives a toast and leaves the
// countdown alone, while a code such as 1010 opens a notice box and stops it.
TEST_F(VerifyCodeSenderTest, ASuccessReplyWithAnotherMessageIsAToastAndTheCountdownRunsOn) {
  SenderForm* form = openSender(VerifyCodeSender::kSecurityPassword);
  answerWith("/sms/smsSend", 200, "验证码已发送，请注意查收");
  form->sender.verifyHuman(L"13800000001");
  ASSERT_TRUE(pumpUntil([&] { return !toastText(form).empty(); }));
  EXPECT_EQ(toastText(form), L"验证码已发送，请注意查收");
  EXPECT_EQ(form->sender.state(), VerifyCodeSender::State::kCounting);
}

// In both cases the sender gets no answer that it could show, so the button comes back through the
// clock alone. The cut connection is tried first because an expired token stays expired for the
// rest of the test.
TEST_F(VerifyCodeSenderTest, TransportFailureAndExpiredLoginLetTheCountdownRunOut) {
  for (bool transport : {true, false}) {
    SCOPED_TRACE(transport ? "transport" : "expired");
    // Removes the connection cut of the first round, which would otherwise hide the expired login
    // in the second.
    service_->context().switches().clearAll();
    SenderForm* form = openSender(VerifyCodeSender::kSecurityPassword);
    withholdAnswer("/sms/smsSend", transport);
    form->sender.verifyHuman(L"13800000001");
    // Each failure leaves its own global sign, and waiting for it proves that the request has
    // really failed before the button is checked.
    ASSERT_TRUE(pumpUntil([&] {
      return transport ? http_->isNetworkErrorActive() : GlobalData::instance().isTokenExpired();
    }));
    // A notice box posted by the failure would open in this pass, so the empty text below means
    // that none was coming.
    ui_.RunUntilIdle();
    EXPECT_EQ(noticeText(form), L"");
    EXPECT_EQ(form->sender.state(), VerifyCodeSender::State::kCounting);
    advanceSeconds(60);
    EXPECT_EQ(textOf(form, L"btn_send"), L"发送验证码");
    EXPECT_TRUE(isEnabled(form, L"btn_send"));
    form->Close();
    ui_.RunUntilIdle();
  }
}

// Closes the captcha once by its own button and once by closing the window. Both ways must free
// the button and the form without a request being sent.
TEST_F(VerifyCodeSenderTest, ClosingTheCaptchaAnyWayGivesTheButtonBack) {
  for (bool closeButton : {true, false}) {
    SenderForm* form = openSender(VerifyCodeSender::kPhoneChange);
    form->sender.verifyHuman(L"13800000001");
    ui::Window* captcha = ui::Window::FromHWND(form->sender.captchaWindow());
    ASSERT_NE(captcha, nullptr);
    // The captcha is modal over the form, so the form takes no input until it is closed.
    EXPECT_FALSE(form->IsWindowEnabled());
    if (closeButton) {
      click(captcha, L"closebtn");
    } else {
      captcha->Close();  // the caption's close box, Alt+F4
    }
    // The handle is asked for again on each pass, and windowOpen accepts a null handle as well as
    // one whose window is gone.
    ASSERT_TRUE(pumpUntil([&] { return !windowOpen(form->sender.captchaWindow()); }));
    EXPECT_EQ(textOf(form, L"btn_send"), L"发送验证码");
    EXPECT_TRUE(isEnabled(form, L"btn_send"));
    EXPECT_TRUE(form->IsWindowEnabled());
    EXPECT_TRUE(received("/sms/smsSend").empty());
    form->Close();
    ui_.RunUntilIdle();
  }
}

TEST_F(VerifyCodeSenderTest, RepliesAndTicksAfterTheWindowClosedAreDropped) {
  SenderForm* form = openSender(VerifyCodeSender::kSecurityPassword);
  service::Switch slow;
  // The delay of 200 milliseconds gives the form time to close before the reply arrives.
  slow.delay = std::chrono::milliseconds(200);
  service_->context().switches().set(service::api("/sms/smsSend"), slow);
  form->sender.verifyHuman(L"13800000001");
  form->Close();
  ui_.RunUntilIdle();
  // The request still reaches the service although its window has closed. The form pointer is not
  // used from here on.
  ASSERT_TRUE(pumpUntil([&] { return received("/sms/smsSend").size() == 1; }));
  // Two ticks fall due with no window left to show them.
  advanceSeconds(2);
  // The owner takes input again, so closing the form in the middle of a request has ended its
  // modal state.
  EXPECT_TRUE(owner_->IsWindowEnabled());
}

}  // namespace
}  // namespace settings_test
