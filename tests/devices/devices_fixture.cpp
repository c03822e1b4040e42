/*
 * Builds and takes down the surroundings of a device test, and supplies the helpers that fill
 * them. SetUp starts the threads and the service before the kit, resets the shared singletons,
 * then opens a host window. Tests add device records and cards to it, pump the UI thread until
 * work settles, and read or answer the notices that appear. TearDown closes windows while the UI
 * thread can still process their messages, and only then releases what they relied on.
 */
#include "devices_fixture.h"

#include "app/control_factory.h"
#include "app/menu_windows_setup.h"
#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "devices/card_notices.h"
#include "devices/menu_windows.h"
#include "devices/pad_card_item.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "tests/support/headless_pump.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/test_http_manager.h"

namespace devices_test {

namespace {
const std::filesystem::path kHome = test_support::processEnvironment("kavo-devices-test");
// SetUp starts workers 1 to 18 and drain waits on the same range, so both must use this count.
constexpr int kWorkerCount = 18;

// The host of the controls under test; deletes itself when its window is gone.
class Host : public ui::Window {
 protected:
  void OnFinalMessage(HWND) override { delete this; }
};
}  // namespace

// The audio flag is not recorded. The lock lets calls arrive from one thread while a test reads
// them from another.
void RecordingPad::setMuteState(bool muteVideo, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({"setMuteState", muteVideo, nbase::CurrentThreadId()});
}

void RecordingPad::updateCardItem() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The false only fills the mute field, which has no meaning for this call.
  calls_.push_back({"updateCardItem", false, nbase::CurrentThreadId()});
}

// Returns a copy made under the lock, so the caller can walk it while further calls are recorded.
std::vector<RecordingPad::Call> RecordingPad::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void DevicesTest::SetUp() {
  // Installed first, so that whatever starts below already sees the hand-moved clock.
  nbase::SetClockForTesting(&clock_);
  ui_ = std::make_unique<ui::headless::UiThread>();
  backend_ = ui::headless::UseHeadlessBackend();
  for (int id = 1; id <= kWorkerCount; ++id) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  service_ = std::make_unique<service::Service>();
  ASSERT_TRUE(service_->start());
  http_ = makeTestHttpManager(*service_, kHome / "screenshot");
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  // A failed assertion leaves SetUp early, but TearDown still runs, which is why it checks host_,
  // ui_ and service_ for null.
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), createControl, false);
  installMenuWindows();

  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  // Stored settings can outlast a test, so the keys are removed to keep one test's choice from
  // changing the next.
  for (const char* key : {"simple_mode", "skip_large_stream_window_over_limit_tip"}) StorageManager::instance().deleteKey(key);
  // The session data is a singleton shared by the tests of the process, so its parts are set back
  // to defaults or replaced here.
  GlobalData& data = GlobalData::instance();
  *data.user() = UserInfo();
  data.user()->userId = 10001;
  data.user()->token = "tok-10001-a1b2c3";
  data.setTokenExpired(false);
  *data.viewState() = ViewStateInfo();
  data.viewState()->serverTimeMs = 1'800'000'000'000;
  data.commonConfig() = std::make_unique<CommonConfigInfo>();
  data.commonConfig()->cvmStatusTexts = {{100, "运行中"}, {101, "运行中"}, {103, "已关机"}};
  data.systemConfig() = std::make_unique<SystemConfigInfo>();
  *data.devices() = DeviceTables();
  data.padControls()->clear();
  data.cardOrderIds().clear();

  // No smart pointer holds the host: it deletes itself in its final message, so TearDown destroys
  // the window and never deletes the object.
  auto* host = new Host();
  host->Create(nullptr, L"devices host", WS_POPUP, 0);
  root_ = new ui::VBox();
  root_->SetBkColor(L"#FFFFFFFF");
  host->AttachDialog(root_);
  host->Resize(900, 700, false);
  host->ShowWindow();
  host_ = host;
}

void DevicesTest::TearDown() {
  for (const auto& notice : devices_ui::openNotices()) notice.window->DestroyWindow();
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  if (host_) host_->DestroyWindow();
  // Lets the messages left by the closed windows run while the kit, service and workers still
  // exist.
  if (ui_) ui_->RunUntilIdle();
  GlobalData::instance().padControls()->clear();
  setMenuWindows({});
  ui::GlobalManager::Shutdown();
  if (service_) service_->stop();
  // Workers go before the API manager and the service, which their remaining tasks may still use.
  workers_.clear();
  http_.reset();
  service_.reset();
  ui_.reset();
  // The clock is a member of the fixture, so the global pointer to it must be cleared before the
  // fixture dies.
  nbase::SetClockForTesting(nullptr);
}

bool DevicesTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

bool DevicesTest::drain() {
  std::vector<int> ids;
  for (int id = 1; id <= kWorkerCount; ++id) ids.push_back(id);
  return test_support::drainThreads(*ui_, ids);
}

void DevicesTest::advance(std::chrono::milliseconds delta) {
  test_support::advanceClock(clock_, *ui_, delta);
}

// Adds a record with status 1 and cvmStatus 100, one of the codes SetUp gives a text. Each call
// appends to the id list, so use a new id each time: a repeated one would replace the record but
// be listed twice.
std::shared_ptr<PadInfo> DevicesTest::addPad(int id, const std::string& supplierType, const std::string& name) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = id;
  pad->supplierType = supplierType;
  pad->padName = name.empty() ? "Phone " + std::to_string(id) : name;
  pad->padCode = "PC" + std::to_string(id);
  pad->status = 1;
  pad->cvmStatus = 100;
  pad->signExpirationTimeTamp = 0;
  auto tables = GlobalData::instance().devices();
  tables->padInfos[id] = pad;
  tables->allPadIds.push_back(id);
  return pad;
}

// Accepts a null pad, which gives the "ve" skin, an empty supplier and data id 0. Supplier "1"
// selects the "bd" skin; other values, the default "2" included, get "ve".
PadCardItem* DevicesTest::addCard(const std::shared_ptr<PadInfo>& pad) {
  auto* card = new PadCardItem(*http_, apiBase());
  const bool baidu = pad && pad->supplierType == "1";
  EXPECT_TRUE(ui::GlobalManager::FillBox(card, baidu ? L"kavo/pad_card_item_bd.xml" : L"kavo/pad_card_item_ve.xml"));
  root_->Add(card);
  card->initsubControls(pad, pad ? pad->supplierType : "");
  card->setControlsLocked(false);
  card->SetDataID(std::to_wstring(pad ? pad->equipmentId : 0));
  card->layoutCard(200, 300);
  card->updateControls();
  // Runs what the setup steps posted, so the caller gets a settled card.
  ui_->RunUntilIdle();
  return card;
}

std::vector<std::wstring> DevicesTest::noticeTexts() {
  std::vector<std::wstring> texts;
  for (const auto& notice : devices_ui::openNotices()) texts.push_back(notice.text);
  return texts;
}

bool DevicesTest::hasNotice(const std::wstring& text) {
  for (const auto& t : noticeTexts()) {
    if (t == text) return true;
  }
  return false;
}

// Button 0 means yes and other values mean no. A failed assertion returns only from this helper,
// so the calling test goes on.
void DevicesTest::answerNotice(int button, bool tickRemind) {
  const auto open = devices_ui::openNotices();
  ASSERT_FALSE(open.empty());
  ui::Window* box = open.back().window;
  if (tickRemind) {
    auto* remind = dynamic_cast<ui::CheckBox*>(box->FindControl(L"chk_remind"));
    ASSERT_NE(remind, nullptr);
    // Ticked before the click, because the click closes the box.
    remind->Selected(true, false);
  }
  auto* target = box->FindControl(button == 0 ? L"btn_yes" : L"btn_no");
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(ui::headless::Click(target));
  ui_->RunUntilIdle();
}

}  // namespace devices_test
