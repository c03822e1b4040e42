#pragma once
// The account windows driven as a person would, headless, against the local service: a UI
// thread with the kit, the worker threads they post to, a manual clock for the countdowns, the
// fixture's first account signed in, and what the service received.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "login/login_context.h"
#include "net/http_manager.h"
#include "platform/base/clock.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/window.h"
#include "service/service.h"
#include "tests/support/id_thread.h"

class AccountFormBase;
class HumanVerifyForm;

namespace settings_test {

inline constexpr std::int64_t kUserId = 10001;
inline constexpr const char* kToken = "tok-10001-a1b2c3";
inline constexpr const char* kPhone = "13800000001";
inline constexpr const char* kOtherAccountPhone = "13800000002";

using test_support::IdThread;

class AccountWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the UI thread until pred holds; false after a few seconds without it.
  bool pumpUntil(const std::function<bool()>& pred);
  // Lets thread 1 and then the UI thread run what is due after the clock moved.
  void advanceSeconds(int seconds);

  // The window shown modally over the test's owner window.
  template <typename Form>
  Form* open(Form* form) {
    EXPECT_TRUE(form->showModalOver(owner_->GetHWND(), form->GetWindowClassName()));
    ui_.RunUntilIdle();
    return form;
  }
  // Clicks the control and types into it, as a person does.
  void type(ui::Window* window, const wchar_t* name, const std::wstring& text);
  void click(ui::Window* window, const wchar_t* name);
  std::wstring textOf(ui::Window* window, const wchar_t* name);
  bool isEnabled(ui::Window* window, const wchar_t* name);

  // The open message box of a form: its text, or "" when none is open.
  std::wstring noticeText(AccountFormBase* form);
  // Closes the open box with its button, or with WM_CLOSE as the caption's close box does.
  void answerNotice(AccountFormBase* form, bool withButton);
  std::wstring toastText(AccountFormBase* form);

  // Passes the open captcha of a sender's window as the service would: a token the service
  // knows is handed over. Returns the token.
  std::string passCaptcha(HWND captcha);

  // Bodies the service received on an API path, oldest first.
  std::vector<std::string> received(const std::string& path);
  std::string smsCodeSentTo(const std::string& phone);
  // The next request on the path fails the way the test says.
  void answerWith(const std::string& path, int code, const std::string& msg);
  void cutConnection(const std::string& path);
  void expireLogin();
  // The request to path gets no usable answer: its connection is cut (transport) or the login
  // has expired.
  void withholdAnswer(const std::string& path, bool transport);

  LoginContext context();
  bool windowOpen(HWND hwnd);

  ui::headless::UiThread ui_;
  nbase::ManualClock clock_;
  std::vector<std::unique_ptr<IdThread>> threads_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;
  ui::Window* owner_ = nullptr;
  int captchaTokens_ = 0;
};

}  // namespace settings_test
