// Accounts whose ids do not fit 32 bits: logged in, the program started again, auto-login opens
// the main window, and every authorised request carries the whole id.
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "login/login_form.h"
#include "main/main_form.h"
#include "login_fixture.h"
#include "platform/kit/rich_edit.h"

namespace login_test {
namespace {

class WideUserIds : public LoginTest {
 protected:
  void addAccount(std::int64_t id, const std::string& phone) {
    Json::Value account(Json::objectValue);
    account["userId"] = Json::Int64(id);
    account["mobilePhone"] = phone;
    account["password"] = "fc92d2d7fa89f4cd597758ef5a035f00";
    account["token"] = "tok-" + std::to_string(id);
    auto lock = service_->context().state().lock();
    service_->context().state().fixture()["accounts"].append(account);
  }
  LoginForm* openLogin() {
    auto* login = new LoginForm(context());
    login->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
    login->ShowWindow();
    // The window's start-up tasks (the prefill of the last account among them) run before the
    // test types, or they would empty the fields it filled.
    ui_->RunUntilIdle();
    return login;
  }
  // What the next start of the program reads back into the session.
  static void restart() {
    GlobalData fresh(StorageManager::instance());
    GlobalData::instance().updateUser([&fresh](UserInfo& user) { user = *fresh.user(); });
  }
  std::string userIdHeaderAtTheService() {
    Json::Value echoed;
    std::atomic<bool> done{false};
    http_->http_get(service_->apiBaseUrl() + "/_test/echo",
                    [&](const Json::Value& reply) {
                      echoed = reply;
                      done = true;
                    },
                    [&](int, const std::wstring&) { done = true; });
    EXPECT_TRUE(runUntil([&] { return done.load(); }));
    return echoed["data"]["headers"]["userId"][0].asString();
  }
};

TEST_F(WideUserIds, LogInRestartAndAutoLoginKeepTheWholeId) {
  struct Case {
    std::int64_t id;
    const char* phone;
  } cases[] = {{5000000001, "13900000001"}, {2147483649, "13900000002"}};
  for (const auto& c : cases) {
    resetStoredState();
    StorageManager::instance().setInt("autoAgree", 1);
    addAccount(c.id, c.phone);
    LoginForm* login = openLogin();
    login->selectLoginMode(1);
    dynamic_cast<ui::RichEdit*>(login->FindControl(L"rich_phone"))->SetText(utils::utf8ToWide(c.phone));
    dynamic_cast<ui::RichEdit*>(login->FindControl(L"rich_password"))->SetText(L"kavo1234");
    ASSERT_TRUE(ui::headless::Click(login->FindControl(L"btn_login")));
    ASSERT_TRUE(runUntil([&] { return findWindow(MainForm::kClassName) != nullptr; })) << c.id;
    EXPECT_EQ(StorageManager::instance().getInt64("userId", 0), c.id);
    closeAll();

    restart();
    EXPECT_EQ(GlobalData::instance().user()->userId, c.id);
    openLogin();
    ASSERT_TRUE(runUntil([&] { return findWindow(MainForm::kClassName) != nullptr; })) << c.id;
    EXPECT_TRUE(records().bodiesFor("/quenvar/api/user/login").size() == 1) << "auto-login logged in anew";
    EXPECT_EQ(userIdHeaderAtTheService(), std::to_string(c.id));
    closeAll();
    std::lock_guard<std::mutex> guard(records().lock);
    records().received.clear();
  }
}

}  // namespace
}  // namespace login_test
