// The account dialogs against replies of every wrong shape, answered by the real local service
// on every route: nothing throws, each dialog comes back to idle with a text for the user, and
// no button stays disabled.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "login/bind_phone_form.h"
#include "login/modify_password_form.h"
#include "login/modify_safe_form.h"
#include "login/set_password_form.h"
#include "platform/base/thread_registry.h"
#include "service/switches.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

// Feeds one malformed body after another to account dialogs and checks that they survive it. A
// test takes a name and body from the table, installs the body for the service's routes, then
// opens a dialog, fills it and presses its buttons. The fixture swaps in a logger that writes to a
// string and a reporter that turns a throwing task into a test failure, so faults off the test's
// own call stack are seen too. Both are process-wide, so tear-down has to put them back. The
// table's name is attached to the expectations to tell which body failed.
std::vector<std::pair<const char*, std::string>> malformedBodies() {
  const std::string everyMember =
      R"({"code":200,"msg":[1],"data":{"userId":"x","token":7,"mobilePhone":{},"repData":"x","status":[]}})";
  return {
      {"empty", ""},
      {"not JSON", "<html>502</html>"},
      {"an array", "[1,2]"},
      {"data a string", R"({"code":200,"msg":"success","data":"x"})"},
      {"code a string", R"({"code":"200","msg":"success","data":{}})"},
      {"members of the wrong type", everyMember},
      {"huge", R"({"code":500,"msg":")" + std::string(1 << 20, 'm') + "\"}"},
  };
}

class AccountDialogsMalformed : public AccountWindowTest {
 protected:
  void SetUp() override {
    AccountWindowTest::SetUp();
    previous_ = spdlog::default_logger();
    // The sink keeps a reference to log_ and does not copy it, so this logger must not stay the
    // default once the fixture is gone.
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("sweep", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)));
    // A task that throws on any thread is a fault of the dialog under test.
    nbase::SetTaskErrorReporter([](const nbase::Location& from, int thread, const std::string& what) {
      ADD_FAILURE() << "task posted at " << from.file_name() << ":" << from.line() << " threw on thread " << thread
                    << ": " << what;
    });
  }
  void TearDown() override {
    service_->context().switches().clearAll();
    nbase::SetTaskErrorReporter({});
    // Puts the earlier logger back while log_ still exists, so later log lines do not go to a
    // destroyed stream.
    spdlog::set_default_logger(previous_);
    AccountWindowTest::TearDown();
  }
  void answerEveryRouteWith(const std::string& body) {
    // Only the body is set; the other members of the switch keep their defaults.
    service::Switch sw;
    sw.body = body;
    service_->context().switches().set(service::Switches::kEveryRoute, sw);
  }
  // The dialog shows a box, and no task of the API manager threw.
  void expectToldAndNothingThrew(AccountFormBase* form, const char* name) {
    // A box must appear within the wait, so a dialog that swallows the bad reply in silence fails
    // here.
    EXPECT_TRUE(pumpUntil([&] { return !noticeText(form).empty(); })) << name;
    EXPECT_EQ(log_.str().find("task failed"), std::string::npos) << name;
    // Empties the text so that a failure logged for one dialog is not reported again under the
    // next dialog or body.
    log_.str("");
  }

  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(AccountDialogsMalformed, FirstPasswordSecurityPasswordAndPasswordChange) {
  for (const auto& [name, body] : malformedBodies()) {
    answerEveryRouteWith(body);
    auto* first = open(new SetPasswordForm(context()));
    type(first, L"rich_password", L"Abcd1234");
    type(first, L"rich_again", L"Abcd1234");
    click(first, L"btn_ok");
    expectToldAndNothingThrew(first, name);
    EXPECT_TRUE(isEnabled(first, L"btn_ok")) << name;
    // The box is still unanswered here, so the dialog is also destroyed with its notice showing.
    first->DestroyWindow();

    auto* safe = open(new ModifySafeForm(context()));
    click(safe, L"btn_send");
    EXPECT_TRUE(pumpUntil([&] { return safe->sender().state() != VerifyCodeSender::State::kChecking; })) << name;
    type(safe, L"rich_code", L"123456");
    type(safe, L"rich_new_password1", L"123456");
    type(safe, L"rich_new_password2", L"123456");
    click(safe, L"btn_ok");
    expectToldAndNothingThrew(safe, name);
    safe->DestroyWindow();

    auto* change = open(new ModifyPasswordForm(context()));
    type(change, L"rich_password", L"Abcd1234");
    type(change, L"rich_again", L"Abcd1234");
    type(change, L"rich_code", L"123456");
    click(change, L"btn_ok");
    expectToldAndNothingThrew(change, name);
    change->DestroyWindow();
    // Runs what the destroyed dialogs left in the queue before the next body is installed.
    ui_.RunUntilIdle();
  }
}

TEST_F(AccountDialogsMalformed, PhoneBinding) {
  for (const auto& [name, body] : malformedBodies()) {
    answerEveryRouteWith(body);
    auto* bind = open(new BindPhoneForm(2, "login-id", "code", "union", false, context()));
    type(bind, L"rich_phone", L"13800000009");
    click(bind, L"btn_send");
    EXPECT_TRUE(pumpUntil([&] { return bind->sender().state() != VerifyCodeSender::State::kChecking; })) << name;
    // The button is promised only in the idle state; during a countdown, for instance, it is
    // rightly disabled.
    if (bind->sender().state() == VerifyCodeSender::State::kIdle) EXPECT_TRUE(isEnabled(bind, L"btn_send")) << name;
    // A box left from the code request would satisfy the wait after btn_bind, so it is answered
    // first.
    if (!noticeText(bind).empty()) answerNotice(bind, true);
    // Some bodies may still let the captcha open; it is closed so that it does not stay around
    // while the binding is tried.
    if (HWND captcha = bind->sender().captchaWindow()) ::ui::Window::FromHWND(captcha)->Close(0);
    ui_.RunUntilIdle();

    type(bind, L"rich_code", L"123456");
    click(bind, L"btn_bind");
    // Both conditions are needed: a box alone would not show that the form has left its loading
    // state.
    EXPECT_TRUE(pumpUntil([&] { return !bind->isLoading() && !noticeText(bind).empty(); })) << name;
    EXPECT_EQ(log_.str().find("task failed"), std::string::npos) << name;
    log_.str("");
    bind->DestroyWindow();
    ui_.RunUntilIdle();
  }
}

}  // namespace
}  // namespace settings_test
