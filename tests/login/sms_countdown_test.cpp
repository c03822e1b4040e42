// The resend countdown of the login window's code button, on a manual clock.
#include "login/login_form.h"
#include "login_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/label.h"

namespace login_test {
namespace {

class SmsCountdown : public LoginTest {
 protected:
  void SetUp() override {
    nbase::SetClockForTesting(&clock_);
    LoginTest::SetUp();
  }
  void TearDown() override {
    if (!alive_.expired()) login_->DestroyWindow();
    LoginTest::TearDown();
    nbase::SetClockForTesting(nullptr);
  }
  ui::Button* send() { return dynamic_cast<ui::Button*>(login_->FindControl(L"btn_send")); }
  // One second of manual time, then the tick it posts.
  bool tickTo(int seconds) {
    clock_.Advance(std::chrono::seconds(1));
    if (!runUntil([&] { return login_->countdownSeconds() == seconds; }, std::chrono::seconds(5))) return false;
    return drainTickThread();
  }
  // Thread 1 schedules the tick's next run after this run ends: moving the clock before that
  // would make the next run due at once.
  bool drainTickThread() {
    auto drained = std::make_shared<std::atomic<bool>>(false);
    if (!nbase::PostTask(1, [drained] { *drained = true; })) return false;
    return runUntil([&] { return drained->load(); });
  }

  nbase::ManualClock clock_;
  LoginForm* login_ = nullptr;
  std::weak_ptr<void> alive_;
};

TEST_F(SmsCountdown, CountsDownOnceASecondAndGivesTheButtonBack) {
  login_ = new LoginForm(context());
  login_->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
  alive_ = login_->GetWeakFlag();
  login_->startSmsCountdown();
  // The ticking task is taken in by thread 1 before the clock moves.
  ASSERT_TRUE(drainTickThread());
  EXPECT_EQ(send()->GetText(), L"重新发送(60s)");
  EXPECT_FALSE(send()->IsEnabled());
  ASSERT_TRUE(tickTo(59));
  EXPECT_EQ(send()->GetText(), L"重新发送(59s)");
  for (int left = 58; left >= 1; --left) ASSERT_TRUE(tickTo(left));
  EXPECT_EQ(send()->GetText(), L"重新发送(1s)");
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(runUntil([&] { return send()->IsEnabled(); }));
  EXPECT_EQ(send()->GetText(), L"发送验证码");
  EXPECT_EQ(login_->countdownSeconds(), 0);
}

TEST_F(SmsCountdown, AFailedSendStopsTheCountdownAtOnce) {
  login_ = new LoginForm(context());
  login_->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
  alive_ = login_->GetWeakFlag();
  // Without a passed captcha the service refuses the code.
  login_->sendSmsCode(L"13800000001");
  ASSERT_TRUE(runUntil([&] { return send()->IsEnabled(); }));
  EXPECT_EQ(send()->GetText(), L"发送验证码");
  bool refused = false;
  for (const auto& text : openBoxTexts()) refused = refused || text == L"请先完成安全验证";
  EXPECT_TRUE(refused);
  clock_.Advance(std::chrono::seconds(3));
  runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(send()->GetText(), L"发送验证码");
}

}  // namespace
}  // namespace login_test
