/*
 * Builds the world the account-window tests run in and takes it down again. SetUp starts the
 * worker threads and the local service, points an HTTP manager at that service, and brings up the
 * headless kit with an owner window for the forms to open over. The input helpers find a control
 * by name and click or type into it, while others read the service's records or set how it answers
 * a path. Work crosses between the worker threads and the UI thread, so helpers pump the UI queue
 * before a test looks at the result. TearDown depends on its order: windows, workers, HTTP
 * manager, service, then the kit.
 */
#include "settings_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "login/account_form_base.h"
#include "login/human_verify_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "service/login_records.h"
#include "service/routes.h"
#include "tests/support/headless_pump.h"
#include "tests/support/process_data_home.h"

namespace settings_test {

namespace {

// The data folder must be in place before anything reads the environment.
const std::filesystem::path kHome = test_support::processDataHome("kavo-login-settings");

// An unset variable gives a null pointer, which std::string must not be built from, so the current
// folder stands in. With the variable set to /src the result is /src/resources/.
std::string resourceRoot() {
  const char* src = std::getenv("KAVO_SOURCE_DIR");
  return std::string(src ? src : ".") + "/resources/";
}

}  // namespace

void AccountWindowTest::SetUp() {
  // The program makes its data folder at start; settings and saved accounts go there.
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  // The manual clock goes in before the workers start, so their timers are measured on it from the
  // beginning.
  nbase::SetClockForTesting(&clock_);
  // These are the ids that tasks are posted to by number, as advanceSeconds does with 1. There is
  // no thread 8 here.
  for (int id : {1, 2, 3, 4, 5, 6, 7, 9}) {
    threads_.push_back(std::make_unique<IdThread>(id));
    threads_.back()->Start();
  }
  // The service has to be running before its base address is read into the HTTP options below.
  service_ = std::make_unique<service::Service>();
  ASSERT_TRUE(service_->start());
  HttpManagerOptions options;
  options.apiBaseUrl = service_->apiBaseUrl();
  // Five seconds is shorter than the eight that pumpUntil waits, so a request that times out can
  // still be seen by the waiting test.
  options.api.connectTimeout = std::chrono::seconds(5);
  options.api.totalTimeout = std::chrono::seconds(5);
  http_ = std::make_unique<HttpManager>(options);

  // GlobalData outlives a single test, so the flag and the user are set afresh here. kToken is
  // also the token that expireLogin makes the service reject.
  GlobalData::instance().setTokenExpired(false);
  GlobalData::instance().updateUser([](UserInfo& user) {
    user.userId = kUserId;
    user.token = kToken;
    user.mobilePhone = kPhone;
  });

  // The backend is chosen before the kit starts and before the first window is created.
  ui::headless::UseHeadlessBackend();
  ui::GlobalManager::Startup(ui::Utf8ToWide(resourceRoot()), {}, false);
  // The fixture owns this window through a plain pointer and deletes it in TearDown. Forms are
  // shown modally over its handle, so it must exist before open is called.
  owner_ = new ui::Window();
  owner_->Create(nullptr, L"Owner", WS_POPUP, 0);
  owner_->AttachDialog(new ui::Box());
  owner_->Resize(800, 600);
  owner_->ShowWindow();
}

// The owner window goes first and the queue is drained, so what its closing posted still finds the
// kit and the workers alive.
void AccountWindowTest::TearDown() {
  owner_->DestroyWindow();
  delete owner_;
  ui_.RunUntilIdle();
  // The workers finish what they hold (it uses the API manager) before the manager goes.
  threads_.clear();
  http_.reset();
  service_->stop();
  // The workers and the service may have posted to the UI thread while stopping. Those tasks run
  // now, before the kit is shut down.
  ui_.RunUntilIdle();
  ui::GlobalManager::Shutdown();
  // The global clock pointer refers to a member of this fixture and would dangle after the test.
  // It is reset once the workers that read it are gone.
  nbase::SetClockForTesting(nullptr);
  GlobalData::instance().setTokenExpired(false);
}

// The eight seconds are real time, not time on the manual clock.
bool AccountWindowTest::pumpUntil(const std::function<bool()>& pred) {
  return test_support::pumpUntil(ui_, pred, std::chrono::seconds(8));
}

// Time moves one second per round, so a tick and what it posts to the UI thread are handled before
// the next second begins. A call with 58 makes 58 rounds, not one jump.
void AccountWindowTest::advanceSeconds(int seconds) {
  for (int i = 0; i < seconds; ++i) {
    clock_.Advance(std::chrono::seconds(1));
    // Thread 1 runs its due tick before this marker, since the tick fell due first.
    std::promise<void> ran;
    // The promise can be captured by reference because the wait below keeps this frame alive until
    // the task has set it.
    nbase::PostTask(1, [&ran] { ran.set_value(); });
    ran.get_future().wait();
    ui_.RunUntilIdle();
  }
}

// TypeText is given the window, not the control, so the click has to come first to put the focus
// in the right field. A failed assertion leaves this helper but does not end the calling test.
void AccountWindowTest::type(ui::Window* window, const wchar_t* name, const std::wstring& text) {
  ui::Control* control = window->FindControl(name);
  ASSERT_NE(control, nullptr) << ui::WideToUtf8(name);
  ASSERT_TRUE(ui::headless::Click(control)) << ui::WideToUtf8(name);
  ui::headless::TypeText(window, text);
}

void AccountWindowTest::click(ui::Window* window, const wchar_t* name) {
  ui::Control* control = window->FindControl(name);
  ASSERT_NE(control, nullptr) << ui::WideToUtf8(name);
  EXPECT_TRUE(ui::headless::Click(control)) << ui::WideToUtf8(name);
  ui_.RunUntilIdle();
}

// A missing control and one that is not a label both give a marker text, which cannot be mistaken
// for an empty label.
std::wstring AccountWindowTest::textOf(ui::Window* window, const wchar_t* name) {
  auto* label = dynamic_cast<ui::Label*>(window->FindControl(name));
  return label ? label->GetText() : L"<missing>";
}

// A missing control counts as disabled.
bool AccountWindowTest::isEnabled(ui::Window* window, const wchar_t* name) {
  ui::Control* control = window->FindControl(name);
  return control && control->IsEnabled();
}

bool AccountWindowTest::windowOpen(HWND hwnd) { return hwnd && ui::Window::FromHWND(hwnd) != nullptr; }

// An open box without its content label yields the marker of textOf rather than an empty string.
std::wstring AccountWindowTest::noticeText(AccountFormBase* form) {
  ui::Window* box = ui::Window::FromHWND(form->lastNoticeBox());
  return box ? textOf(box, L"content") : L"";
}

void AccountWindowTest::answerNotice(AccountFormBase* form, bool withButton) {
  ui::Window* box = ui::Window::FromHWND(form->lastNoticeBox());
  ASSERT_NE(box, nullptr);
  if (withButton) {
    click(box, L"btn_yes");
  } else {
    box->Close();
  }
  ui_.RunUntilIdle();
  ui_.RunUntilIdle();
}

std::wstring AccountWindowTest::toastText(AccountFormBase* form) {
  ui::Window* toast = ui::Window::FromHWND(form->lastToast());
  return toast ? textOf(toast, L"toast_text") : L"";
}

// Puts a fresh token into the service's records and then hands the form a successful captcha reply
// built by hand, so no captcha request is made. Returns an empty string if the handle is not an
// open captcha.
std::string AccountWindowTest::passCaptcha(HWND hwnd) {
  auto* captcha = dynamic_cast<HumanVerifyForm*>(ui::Window::FromHWND(hwnd));
  EXPECT_NE(captcha, nullptr);
  if (!captcha) return "";
  // The counter makes tokens differ within a test: captcha-token-1, then captcha-token-2.
  const std::string token = "captcha-token-" + std::to_string(++captchaTokens_);
  {
    // The token is recorded before the form hears of it, because the reply can set off a request
    // that carries it at once. The inner block frees the lock before that happens.
    auto& records = service_->context().store<service::LoginRecords>();
    std::lock_guard<std::mutex> guard(records.lock);
    records.captchaTokens.insert(token);
  }
  Json::Value reply;
  reply["code"] = 200;
  reply["data"]["repCode"] = "0000";
  reply["data"]["repData"]["captchaToken"] = token;
  captcha->onCaptchaChecked(reply);
  ui_.RunUntilIdle();
  return token;
}

std::vector<std::string> AccountWindowTest::received(const std::string& path) {
  return service_->context().store<service::LoginRecords>().bodiesFor(service::api(path));
}

// An empty string means no code has been stored for the number yet, which lets a test poll for it.
// The result is copied while the lock is still held.
std::string AccountWindowTest::smsCodeSentTo(const std::string& phone) {
  auto& records = service_->context().store<service::LoginRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  auto found = records.smsCodes.find(phone);
  return found == records.smsCodes.end() ? "" : found->second;
}

// The HTTP status stays 200 and the outcome is told by the code in the body. Code 1010 with
// message busy gives {"code":1010,"msg":"busy","data":null}. The message is inserted unescaped, so
// it must contain no quote or backslash.
void AccountWindowTest::answerWith(const std::string& path, int code, const std::string& msg) {
  service::Switch sw;
  sw.status = 200;
  sw.body = "{\"code\":" + std::to_string(code) + ",\"msg\":\"" + msg + "\",\"data\":null}";
  service_->context().switches().set(service::api(path), sw);
}

void AccountWindowTest::cutConnection(const std::string& path) {
  service::Switch sw;
  sw.cutConnection = true;
  service_->context().switches().set(service::api(path), sw);
}

// The token is expired at the service, while the client's own flag is left for the reply handling
// to set.
void AccountWindowTest::expireLogin() { service_->context().state().expireToken(kToken); }

// Expiry belongs to the token and not to a path, so path plays no part in that case.
void AccountWindowTest::withholdAnswer(const std::string& path, bool transport) {
  if (transport) {
    cutConnection(path);
  } else {
    expireLogin();
  }
}

// The context holds a plain pointer to the fixture's HTTP manager, so forms using it must be
// closed before TearDown. The relaunch and quit callbacks do nothing, which keeps the test process
// running if a form calls them.
LoginContext AccountWindowTest::context() {
  LoginContext context;
  context.http = http_.get();
  context.apiBase = service_->apiBaseUrl();
  context.relaunch = [] {};
  context.quit = [] {};
  return context;
}

}  // namespace settings_test
