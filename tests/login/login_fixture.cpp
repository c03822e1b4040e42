/*
 * Builds a working environment around each test in one process and takes it apart again. SetUp
 * starts the UI thread, fourteen workers and the local service, then an HttpManager aimed at the
 * service's address, and last the window kit and emptied stores. Tests open windows with
 * context(), whose callbacks count restarts and quits, and pump the UI thread through runUntil()
 * until a condition holds. TearDown calls closeAll() before the threads and managers go, since
 * late tasks may still use them.
 */
#include "login_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "login/notice_box.h"
#include "login/user_db.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/windows_manager.h"
#include "tests/support/headless_pump.h"
#include "tests/support/process_data_home.h"

namespace login_test {

namespace {
const std::filesystem::path kHome = dataHome();

constexpr const char* kKeys[] = {"loginType", "loginTypeOption", "autoLogin", "autoAgree", "mobilePhone", "userId",
                                 "token", "nickName", "userImg", "couponNumber", "accountBalance", "showModifyPassword"};
}  // namespace

std::filesystem::path dataHome() { return test_support::processDataHome("kavo-login-test"); }

// The folder comes first because sqlite3_open creates a missing file but not a missing directory,
// and the DELETE needs app_user to exist already. The rows are removed through a separate
// connection, so the UserDB singleton lives on across tests.
void resetStoredState() {
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  for (const char* key : kKeys) StorageManager::instance().deleteKey(key);
  UserDB::instance();
  sqlite3* db = nullptr;
  sqlite3_open((AppEnvironment::instance().dataDir() / "app.db").c_str(), &db);
  sqlite3_exec(db, "DELETE FROM app_user", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Written as the program writes it: under the lock that workers read it with.
  GlobalData::instance().updateUser([](UserInfo& user) { user = UserInfo(); });
  GlobalData::instance().setTokenExpired(false);
}

// The values go in column order: id, phone, password, the fixed text 'pc', date. OR REPLACE lets a
// row that clashes on a unique key take the old one's place. passwd is stored as given, so a test
// that logs in with the row must pass a digest.
void insertAccountRow(std::int64_t id, const std::string& phone, const std::string& passwd, const std::string& date) {
  sqlite3* db = nullptr;
  sqlite3_open((AppEnvironment::instance().dataDir() / "app.db").c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO app_user VALUES (?, ?, ?, 'pc', ?)", -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, id);
  sqlite3_bind_text(st, 2, phone.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, passwd.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, date.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void LoginTest::SetUp() {
  // A task that throws is a fault of the window under test, whichever thread ran it.
  nbase::SetTaskErrorReporter([](const nbase::Location& from, int thread, const std::string& what) {
    ADD_FAILURE() << "task posted at " << from.file_name() << ":" << from.line() << " threw on thread " << thread
                  << ": " << what;
  });
  ui_ = std::make_unique<ui::headless::UiThread>();
  ui::headless::UseHeadlessBackend();
  for (int id = 1; id <= 14; ++id) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  service_ = std::make_unique<service::Service>();
  // A fatal failure here or below leaves SetUp early, yet TearDown still runs, which is why
  // service_ and ui_ are tested for null there and in closeAll(). The service must be up before
  // its address is read.
  ASSERT_TRUE(service_->start());
  HttpManagerOptions options;
  options.apiBaseUrl = service_->apiBaseUrl();
  // Only a hung exchange reaches these, also on a loaded machine under the race detector.
  options.api.connectTimeout = std::chrono::seconds(20);
  options.api.totalTimeout = std::chrono::seconds(20);
  options.screenshotDir = dataHome() / "screenshot";
  options.logoPath = dataHome() / "logo.png";
  http_ = std::make_unique<HttpManager>(options);
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), nullptr, false);
  resetStoredState();
}

void LoginTest::TearDown() {
  closeAll();
  ui::GlobalManager::Shutdown();
  // The UI thread's last tasks (a due poll of a window) may still use the API manager: they run
  // before it goes, and what they post to the stopped workers is dropped.
  workers_.clear();
  ui_.reset();
  if (service_) service_->stop();
  http_.reset();
  service_.reset();
  nbase::SetTaskErrorReporter({});
}

// One marker task per worker, awaited in turn: a queue runs in order, so the marker comes after
// what was queued before it. The wait also keeps `ran` alive until the task has written to it.
void LoginTest::drainWorkers() {
  for (const auto& worker : workers_) {
    std::atomic<bool> ran{false};
    worker->message_loop()->PostTask([&ran] { ran = true; });
    while (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Windows go first, so replies that the drained workers hand to the UI thread find them closed;
// the last pump then runs those replies.
void LoginTest::closeAll() {
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  while (!login_ui::openNotices().empty()) login_ui::openNotices().front().window->DestroyWindow();
  if (!ui_) return;
  drainWorkers();
  ui_->RunUntilIdle();
}

bool LoginTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

bool LoginTest::waitForQr(LoginForm* login, const std::string& previous) {
  return runUntil([&] { return !login->isQrLoading() && !login->qrLoginId().empty() && login->qrLoginId() != previous; });
}

// The callbacks hold `this`, so a window built from the context must be gone before the fixture
// is.
LoginContext LoginTest::context() {
  LoginContext c;
  c.http = http_.get();
  c.apiBase = service_->apiBaseUrl();
  c.relaunch = [this] { ++relaunches_; };
  c.quit = [this] { ++quits_; };
  c.openMainWindow = [](const LoginContext& context) { MainForm::open(context); };
  return c;
}

ui::Window* LoginTest::findWindow(const std::wstring& className) {
  auto list = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(className);
  return list.empty() ? nullptr : list.front();
}

std::vector<std::wstring> LoginTest::openBoxTexts() {
  std::vector<std::wstring> texts;
  for (const auto& notice : login_ui::openNotices()) texts.push_back(notice.text);
  return texts;
}

}  // namespace login_test
