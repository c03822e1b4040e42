// Every request of the login windows against replies of every wrong shape, from the real local
// service answering each body on every route: nothing crashes or throws, each window comes back
// to idle with its failure text, and no button stays disabled.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "core/storage_manager.h"
#include "login/human_verify_form.h"
#include "login/login_form.h"
#include "main/main_form.h"
#include "login/notice_box.h"
#include "login/switch_accounts_form.h"
#include "login_fixture.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "service/switches.h"

namespace login_test {
namespace {

// Every member any login window reads, all given the same wrong kind of value.
std::string everyMemberAs(const std::string& value) {
  // value is raw JSON, so the caller supplies the quotes of a string. With null the result starts
  // {"code":200,"msg":null,"data":{"userId":null,"token":null and so on: code stays 200, so that a
  // window does not stop there but goes on to read the members.
  std::string data;
  for (const char* key : {"userId", "token", "mobilePhone", "nickName", "openId", "accountBalance", "couponNumber",
                          "showModifyPassword", "loginId", "status", "repCode", "repMsg", "repData", "url",
                          "appealCenterH5", "secretKey", "originalImageBase64", "jigsawImageBase64", "pointY",
                          "captchaToken", "predictUseTime", "isFreeze"}) {
    data += std::string(data.empty() ? "" : ",") + "\"" + key + "\":" + value;
  }
  return R"({"code":200,"msg":)" + value + R"(,"data":{)" + data + "}}";
}

struct Body {
  const char* name;
  std::string text;
};

// From no JSON at all, through a wrong envelope and members of one wrong kind, to size and depth:
// 1 << 20 gives a text of 1048576 letters, and the last body opens 100000 arrays. Several are
// valid JSON, so a window has to check types and not just whether the parse succeeded.
std::vector<Body> malformedBodies() {
  return {
      {"empty", ""},
      {"not JSON", "<html>502 Bad Gateway</html>"},
      {"an array", R"([{"code":200,"data":{}}])"},
      {"data a string", R"({"code":200,"msg":"success","data":"x"})"},
      {"data missing", R"({"code":200,"msg":"success"})"},
      {"code a string", R"({"code":"200","msg":"success","data":{}})"},
      {"members as strings", everyMemberAs(R"("x")")},
      {"members as numbers", everyMemberAs("5000000001")},
      {"members as arrays", everyMemberAs("[1,2]")},
      {"members as objects", everyMemberAs(R"({"a":1})")},
      {"members as null", everyMemberAs("null")},
      {"repData a string", R"({"code":200,"msg":"success","data":{"repCode":"0000","repData":"x"}})"},
      {"huge", R"({"code":200,"msg":"success","data":{"userId":1,"blob":")" + std::string(1 << 20, 'A') + "\"}}"},
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']')},
  };
}

// Each test loops over the bodies in one environment: open a window, act, wait for it to be idle
// with a result on screen, check the log, then call closeEverything() for the next body.
class MalformedReplies : public LoginTest {
 protected:
  // Large bodies are slow to read under the race detector.
  static constexpr std::chrono::seconds kPatience{30};

  void SetUp() override {
    LoginTest::SetUp();
    previousLogger_ = spdlog::default_logger();
    // Log lines are collected in log_, where expectNothingThrew() looks for failed tasks; the _mt
    // sink is the locking one, as workers log too.
    auto logger = std::make_shared<spdlog::logger>("sweep", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
    spdlog::set_default_logger(logger);
    // Set after the base SetUp, which empties the settings. Without the agreement the login
    // request would not be sent.
    StorageManager::instance().setInt("autoAgree", 1);
  }
  void TearDown() override {
    service_->context().switches().clearAll();
    // The collecting logger writes into log_, a member, so the former default must be back before
    // the fixture is destroyed.
    spdlog::set_default_logger(previousLogger_);
    LoginTest::TearDown();
  }

  void answerEveryRouteWith(const Body& body) {
    service::Switch sw;
    sw.body = body.text;
    // Replaces the answer on all routes at once, the QR request and its poll included.
    service_->context().switches().set(service::Switches::kEveryRoute, sw);
  }
  LoginForm* openLogin() {
    auto* login = new LoginForm(context());
    login->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
    login->ShowWindow();
    return login;
  }
  static bool loadingShown(ui::Window* window) { return window->FindControl(L"LoadingTips") != nullptr; }
  static bool enabled(ui::Window* window, const wchar_t* name) {
    // A missing control counts as disabled, so a wait for it runs into the time limit instead of a
    // null pointer.
    ui::Control* control = window->FindControl(name);
    return control && control->IsEnabled();
  }
  bool noticeShown() { return !openBoxTexts().empty(); }
  // Nothing that ran on a worker threw (the API manager logs what its tasks throw).
  void expectNothingThrew(const Body& body) {
    EXPECT_EQ(log_.str().find("task failed"), std::string::npos) << body.name << "\n" << log_.str().substr(0, 2000);
    // Emptied so that the next body is judged by its own lines.
    log_.str("");
  }
  void closeEverything() {
    // Windows close while the malformed answers are still in force, then the service goes back to
    // normal for the next round. resetStoredState() deletes autoAgree with the other keys, so it
    // is set again.
    closeAll();
    service_->context().switches().clearAll();
    resetStoredState();
    StorageManager::instance().setInt("autoAgree", 1);
  }

  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> previousLogger_;
};

TEST_F(MalformedReplies, LoginWindowStartAndItsCodeRequest) {
  for (const auto& body : malformedBodies()) {
    // Set before the window opens, because the requests it sends while starting are the ones
    // tested.
    answerEveryRouteWith(body);
    LoginForm* login = openLogin();
    // Members of the right type (a text as login id) make a code; anything else a notice.
    ASSERT_TRUE(runUntil([&] { return !login->isQrLoading() && (noticeShown() || !login->qrLoginId().empty()); }, kPatience))
        << body.name;
    EXPECT_FALSE(loadingShown(login)) << body.name;
    expectNothingThrew(body);
    closeEverything();
  }
}

TEST_F(MalformedReplies, LoginByPassword) {
  for (const auto& body : malformedBodies()) {
    LoginForm* login = openLogin();
    // The window starts on normal answers and gets its code; the malformed ones take over just
    // before the login is sent.
    ASSERT_TRUE(waitForQr(login));
    answerEveryRouteWith(body);
    login->selectLoginMode(1);
    dynamic_cast<ui::RichEdit*>(login->FindControl(L"rich_phone"))->SetText(L"13800000001");
    dynamic_cast<ui::RichEdit*>(login->FindControl(L"rich_password"))->SetText(L"kavo1234");
    ASSERT_TRUE(ui::headless::Click(login->FindControl(L"btn_login")));
    ASSERT_TRUE(runUntil([&] { return !loadingShown(login) && noticeShown(); }, kPatience)) << body.name;
    // Even a body with code 200 and a numeric userId, such as the huge one, must not count as a
    // login.
    EXPECT_EQ(findWindow(MainForm::kClassName), nullptr) << body.name;
    expectNothingThrew(body);
    closeEverything();
  }
}

TEST_F(MalformedReplies, AutoLoginValidation) {
  for (const auto& body : malformedBodies()) {
    // Rewritten in each round, as closeEverything() deletes them. Flag, id and token make the
    // auto-login state complete, so the window starts by validating it.
    StorageManager::instance().setInt("autoLogin", 1);
    StorageManager::instance().setInt64("userId", 10001);
    StorageManager::instance().setString("token", "tok-10001-a1b2c3");
    StorageManager::instance().setString("mobilePhone", "13800000001");
    answerEveryRouteWith(body);
    LoginForm* login = openLogin();
    ASSERT_TRUE(runUntil([&] { return !login->isValidatingAutoLogin() && !login->isQrLoading() && noticeShown(); }, kPatience))
        << body.name;
    EXPECT_FALSE(loadingShown(login)) << body.name;
    EXPECT_EQ(findWindow(MainForm::kClassName), nullptr) << body.name;
    expectNothingThrew(body);
    closeEverything();
  }
}

TEST_F(MalformedReplies, CustomerService) {
  for (const auto& body : malformedBodies()) {
    LoginForm* login = openLogin();
    ASSERT_TRUE(waitForQr(login));
    answerEveryRouteWith(body);
    ASSERT_TRUE(ui::headless::Click(login->FindControl(L"btn_customer")));
    ASSERT_TRUE(runUntil([&] { return enabled(login, L"btn_customer") && noticeShown(); }, kPatience)) << body.name;
    // The failed request must leave the QR code in place, although the poll gets malformed answers
    // too.
    EXPECT_FALSE(login->qrLoginId().empty()) << body.name;
    expectNothingThrew(body);
    closeEverything();
  }
}

TEST_F(MalformedReplies, CaptchaLoadAndCheck) {
  for (const auto& body : malformedBodies()) {
    LoginForm* login = openLogin();
    ASSERT_TRUE(waitForQr(login));
    answerEveryRouteWith(body);
    dynamic_cast<ui::RichEdit*>(login->FindControl(L"rich_phone"))->SetText(L"13800000001");
    ASSERT_TRUE(ui::headless::Click(login->FindControl(L"btn_send")));
    HumanVerifyForm* captcha = nullptr;
    ASSERT_TRUE(runUntil([&] {
      captcha = dynamic_cast<HumanVerifyForm*>(findWindow(HumanVerifyForm::kClassName));
      return captcha && !captcha->isLoading();
    }, kPatience)) << body.name;
    // The captcha must not stay on its loading text: it has to show some other status, and not an
    // empty one.
    const auto* status = dynamic_cast<ui::Label*>(captcha->FindControl(L"label_status"));
    EXPECT_NE(status->GetText(), L"加载中...") << body.name;
    EXPECT_FALSE(status->GetText().empty()) << body.name;
    ASSERT_TRUE(ui::headless::Click(captcha->FindControl(L"closebtn")));
    // Closing the captcha unsolved has to make the send button usable again.
    ASSERT_TRUE(runUntil([&] { return enabled(login, L"btn_send"); }, kPatience)) << body.name;
    expectNothingThrew(body);
    closeEverything();
  }
}

TEST_F(MalformedReplies, SwitchingAccounts) {
  for (const auto& body : malformedBodies()) {
    // Inserted in each round because closeEverything() empties the table. The newer date puts
    // 10001 first, so item 1 of the list is 10002.
    insertAccountRow(10001, "13800000001", "fcbc1cce4458f3ef6099c4ac2a89a571", "2026-01-03 00:00:00");
    insertAccountRow(10002, "13800000002", "fcbc1cce4458f3ef6099c4ac2a89a571", "2026-01-02 00:00:00");
    auto* form = new SwitchAccountsForm(context());
    form->Create(nullptr, SwitchAccountsForm::kClassName, 0x00CE0000, 0);
    form->ShowWindow();
    // Set once the window is up, so that it applies to the login sent by btn_yes.
    answerEveryRouteWith(body);
    auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"switch_account_list"));
    ASSERT_NE(list, nullptr);
    auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(1));
    ASSERT_NE(row, nullptr);
    ui::Control* second = row->FindSubControl(L"chkbox_show");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(ui::headless::Click(second));
    ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_yes")));
    ASSERT_TRUE(runUntil([&] { return !loadingShown(form) && noticeShown(); }, kPatience)) << body.name;
    expectNothingThrew(body);
    closeEverything();
  }
}

}  // namespace
}  // namespace login_test
