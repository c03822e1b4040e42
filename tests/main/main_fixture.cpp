/*
 * Runs the main window inside a test process, against a local HTTP service and without a display.
 * SetUp() puts the test clock, the interface thread, the workers and the service in place and
 * signs a user in; openMain() then opens the window on them. A test moves on by pumping the
 * interface thread with runUntil(), emptying the workers with drain() or shifting the clock with
 * advance(). What the window asked for is read from the service's request log, and answer()
 * changes what it gets back.
 */
#include "main_fixture.h"

#include <thread>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "devices/my_tile_layout.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "login/notice_box.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/windows_manager.h"
#include "tests/support/headless_controls.h"
#include "tests/support/headless_pump.h"
#include "tests/support/process_data_home.h"
#include "tests/support/test_http_manager.h"

namespace main_test {

namespace {
const std::filesystem::path kHome = test_support::processDataHome("kavo-main-test");

// SetUp() starts threads with the ids 1 to 14 and drain() waits for the same ids, so both must use
// this count.
constexpr int kWorkerCount = 14;

// Settings outlive a test in the stored data, so SetUp() deletes these before each one.
constexpr const char* kKeys[] = {"first_install", "showModifyPassword", "setting_input_method_mode", "sort_type",
                                 "quality_level", "setting_exit", "autoLogin", "token"};

}  // namespace

void MainWindowTest::SetUp() {
  // Set before the threads start, so that none of them reads the real time first.
  nbase::SetClockForTesting(&clock_);
  ui_ = std::make_unique<ui::headless::UiThread>();
  ui::headless::UseHeadlessBackend();
  for (int id = 1; id <= kWorkerCount; ++id) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  service_ = std::make_unique<service::Service>();
  ASSERT_TRUE(service_->start());
  http_ = makeTestHttpManager(*service_, kHome / "screenshot");
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"),
                             test_support::headlessProgramControl, false);

  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  for (const char* key : kKeys) StorageManager::instance().deleteKey(key);
  StorageManager::instance().setBool("first_install", false);
  GlobalData& data = GlobalData::instance();
  *data.user() = UserInfo();
  data.user()->userId = 10001;
  data.user()->token = "tok-10001-a1b2c3";
  data.user()->mobilePhone = "13800000001";
  data.setTokenExpired(false);
  *data.viewState() = ViewStateInfo();
  data.clipboardHistory().clear();
  {
    auto tables = data.devices();
    *tables = DeviceTables();
  }
}

void MainWindowTest::TearDown() {
  // The order matters: windows close while the interface thread, workers and service still exist,
  // and the workers end before the HTTP manager and the service that their tasks may use. The
  // clock is reset last, since it points to a member of this fixture. The null checks are for a
  // SetUp() that stopped early, after which TearDown() still runs.
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  while (!login_ui::openNotices().empty()) login_ui::openNotices().front().window->DestroyWindow();
  if (ui_) ui_->RunUntilIdle();
  ui::GlobalManager::Shutdown();
  if (service_) service_->stop();
  workers_.clear();
  http_.reset();
  service_.reset();
  ui_.reset();
  nbase::SetClockForTesting(nullptr);
}

LoginContext MainWindowTest::context() {
  LoginContext c;
  c.http = http_.get();
  c.apiBase = service_->apiBaseUrl();
  // Relaunch and quit are only counted, so the test process keeps running and a test can check
  // them.
  c.relaunch = [this] { ++relaunches_; };
  c.quit = [this] { ++quits_; };
  return c;
}

MainForm* MainWindowTest::openMain(bool waitForList) {
  main_ = MainForm::open(context());
  // main_ is a plain pointer; the weak flag shows whether the window still exists.
  alive_ = main_->GetWeakFlag();
  if (waitForList) {
    EXPECT_TRUE(runUntil([&] { return main_->initialLoadStarted() && !main_->isRefreshing(); }));
  }
  return main_;
}

// Finds the card by equipment id, waits until the grid is laid out, scrolls to the card and waits
// until it is filled. False means that one of these did not happen.
bool MainWindowTest::showCardInView(int equipmentId) {
  auto* grid = dynamic_cast<ui::TileBoxList*>(main_->FindControl(L"tilebox_main"));
  if (!grid) return false;
  PadCardItem* card = nullptr;
  for (ui::Control* item : grid->items()) {
    if (ui::cardEquipmentId(item) == equipmentId) card = dynamic_cast<PadCardItem*>(item);
  }
  if (!card) {
    ADD_FAILURE() << "no card for " << equipmentId;
    return false;
  }
  // The window lays its controls out as it paints.
  const bool placed = runUntil([&] {
    main_->ArrangeAll();
    return card->IsVisible() && grid->IsArranged();
  });
  if (!placed) {
    ADD_FAILURE() << "the card of " << equipmentId << " is not shown in the grid";
    return false;
  }
  // The distance of the card below the grid's top: with the card at 940 and the grid at 140 it
  // scrolls to 800.
  grid->SetScrollPosY(card->GetPos().top - grid->GetPos().top);
  return runUntil([&] { return card->isFilled(); });
}

bool MainWindowTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

bool MainWindowTest::drain() {
  std::vector<int> ids;
  for (int id = 1; id <= kWorkerCount; ++id) ids.push_back(id);
  return test_support::drainThreads(*ui_, ids);
}

void MainWindowTest::advance(std::chrono::milliseconds delta) {
  test_support::advanceClock(clock_, *ui_, delta);
}

std::vector<service::LoggedRequest> MainWindowTest::requests(const std::string& path) const {
  std::vector<service::LoggedRequest> out;
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void MainWindowTest::answer(const std::string& path, const std::string& body, int status) {
  service::Switch s;
  s.status = status;
  s.body = body;
  service_->context().switches().set(path, s);
}

void MainWindowTest::clearSwitch(const std::string& path) { service_->context().switches().clear(path); }

std::vector<std::wstring> MainWindowTest::openNoticeTexts() {
  std::vector<std::wstring> texts;
  for (const auto& notice : login_ui::openNotices()) texts.push_back(notice.text);
  return texts;
}

bool MainWindowTest::hasNotice(const std::wstring& text) {
  for (const auto& t : openNoticeTexts()) {
    if (t == text) return true;
  }
  return false;
}

}  // namespace main_test
