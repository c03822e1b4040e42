#pragma once
// The world of the login tests: a fresh data folder, the worker threads by id, the local
// service in-process, an API manager aimed at it, the headless kit over the program's own
// resources, and the restart and quit requests recorded instead of carried out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "login/login_context.h"
#include "login/login_form.h"
#include "net/http_manager.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/headless/driver.h"
#include "service/login_records.h"
#include "service/service.h"
#include "tests/support/id_thread.h"

namespace login_test {

// The data folder of this test process ($XDG_DATA_HOME), made before anything reads it.
std::filesystem::path dataHome();

using test_support::IdThread;

// Settings keys the windows write, and the saved accounts, emptied before each test.
void resetStoredState();
// Rows written straight into app.db, for orders a test sets itself.
void insertAccountRow(std::int64_t id, const std::string& phone, const std::string& passwd, const std::string& date);

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Pumps the UI thread until done() holds or the time runs out.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  LoginContext context();
  // Pumps until the window shows a code other than `previous` and no code request is under way.
  bool waitForQr(LoginForm* login, const std::string& previous = {});
  service::LoginRecords& records() { return service_->context().store<service::LoginRecords>(); }
  // The first open window of a class (a kit registry class or a message box), or nullptr.
  static ui::Window* findWindow(const std::wstring& className);
  // Texts of the open message boxes.
  static std::vector<std::wstring> openBoxTexts();
  // Closes every window the test left open and lets the requests they sent come back, so that
  // no answer meant for them (a refusal of a token the test has since cleared) reaches the
  // windows a test opens next.
  void closeAll();

  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<IdThread>> workers_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;
  std::atomic<int> relaunches_{0};
  std::atomic<int> quits_{0};

 private:
  // Every task queued on a worker so far has run: no request sent before outlives it.
  void drainWorkers();
};

}  // namespace login_test
