// The customer-service button: one outcome finishes it, the time-out included, and it is always
// given back.
#include "login/login_form.h"
#include "login_fixture.h"
#include "platform/base/clock.h"
#include "shell/customer_service.h"

namespace login_test {
namespace {

class CustomerService : public LoginTest {
 protected:
  void SetUp() override {
    nbase::SetClockForTesting(&clock_);
    LoginTest::SetUp();
  }
  void TearDown() override {
    LoginTest::TearDown();
    nbase::SetClockForTesting(nullptr);
  }
  nbase::ManualClock clock_;
};

TEST_F(CustomerService, AnAddressThatNeverComesTimesOutAndTheButtonComesBack) {
  service::Switch slow;
  slow.delay = std::chrono::seconds(3);
  service_->context().switches().set("/quenvar/api/customer/customerService/getUrl", slow);
  auto* login = new LoginForm(context());
  login->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
  login->ShowWindow();
  ui::Control* button = login->FindControl(L"btn_customer");
  ASSERT_TRUE(ui::headless::Click(button));
  EXPECT_FALSE(button->IsEnabled());

  clock_.Advance(kCustomerServiceTimeout);
  ASSERT_TRUE(runUntil([&] { return button->IsEnabled(); }));
  EXPECT_EQ(openBoxTexts(), std::vector<std::wstring>{L"获取客服地址超时，请重试"});
  // The late answer finds the operation finished: nothing more is shown.
  ASSERT_TRUE(runUntil([&] { return service_->context().switches().hits("/quenvar/api/customer/customerService/getUrl") == 1; }));
  runUntil([] { return false; }, std::chrono::milliseconds(3500));
  EXPECT_EQ(openBoxTexts().size(), 1u);
  EXPECT_TRUE(button->IsEnabled());
}

}  // namespace
}  // namespace login_test
