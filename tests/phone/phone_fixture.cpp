/*
 * Runs phone windows without a display against a local service reached over TLS, on a clock that
 * the tests move by hand. The service, the HTTP manager and the telemetry objects last for a whole
 * suite, while the UI thread, the workers and the global data are set up again for each test. A
 * test adds a device, opens its window and then pumps the UI thread through runUntil, drain or
 * advance, because posted UI work waits for that. Results are read from the windows themselves,
 * from the service's request log or over its test routes.
 */
#include "phone_fixture.h"

#include <httplib.h>

#include <thread>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "service/request_log.h"
#include "service/routes.h"
#include "service/service.h"
#include "service/switches.h"
#include "tests/support/own_telemetry_port.h"
#include "support/test_http_manager.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"
#include "tests/support/headless_pump.h"

namespace phone_test {
namespace {

// Set up during static initialisation, before a test body can ask AppEnvironment for its folders.
const auto kDataHome = test_support::processEnvironment("phone-test");
// The framework threads the code under test posts to, by id.
constexpr int kWorkerCount = 18;

std::unique_ptr<httplib::SSLClient> serviceClient(int port) {
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  c->set_ca_cert_path((service::certDir() / "ca.pem").string());
  // The connection is verified against the service's own certificate authority, so a broken
  // certificate shows up here as a failed request.
  c->enable_server_certificate_verification(true);
  return c;
}

void collectTexts(ui::Control* control, std::vector<std::wstring>& out) {
  // A hidden control ends the descent, so texts inside a hidden box are not reported even if their
  // own labels are marked visible.
  if (!control || !control->IsVisible()) return;
  if (auto* label = dynamic_cast<ui::Label*>(control)) {
    if (!label->GetText().empty()) out.push_back(label->GetText());
  }
  // Not an else branch: a control that is both a label and a box gives its own text first and then
  // those of its children.
  if (auto* box = dynamic_cast<ui::Box*>(control)) {
    for (int i = 0; i < box->GetCount(); ++i) collectTexts(box->GetItemAt(i), out);
  }
}

}  // namespace

service::Service* PhoneTest::service_ = nullptr;
HttpManager* PhoneTest::http_ = nullptr;
TelemetryPost* PhoneTest::post_ = nullptr;
QualitySession* PhoneTest::quality_ = nullptr;
LaunchStateTracker* PhoneTest::tracker_ = nullptr;
TelemetryReporter* PhoneTest::reporter_ = nullptr;

void PhoneTest::SetUpTestSuite() {
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  service_ = new service::Service();
  // No test in the suite can run without the service, so the process ends here instead of failing
  // each one in turn.
  if (!service_->start()) std::abort();
  // Ownership moves to the raw pointer, and TearDownTestSuite deletes it.
  http_ = makeTestHttpManager(*service_, kDataHome / "screenshot").release();
  const std::string endpoint = service_->origin() + "/open/event/analysisLog";
  post_ = new TelemetryPost([endpoint] { return endpoint; });
  // The order follows the references: the quality session uses the post object, the tracker uses
  // the quality session, and the reporter uses the post object and the tracker.
  quality_ = new QualitySession(*post_);
  tracker_ = new LaunchStateTracker(kDataHome / "logs", *quality_);
  reporter_ = new TelemetryReporter(*post_, *tracker_);
}

void PhoneTest::TearDownTestSuite() {
  // Deleted in the reverse order of creation, so no object outlives one it refers to. The service
  // stops after its clients are gone.
  delete reporter_;
  delete tracker_;
  delete quality_;
  delete post_;
  delete http_;
  service_->stop();
  delete service_;
  service_ = nullptr;
}

void PhoneTest::SetUp() {
  // Installed before the threads start, so that they read the test's time from the beginning.
  nbase::SetClockForTesting(&clock_);
  ui_ = std::make_unique<ui::headless::UiThread>();
  backend_ = ui::headless::UseHeadlessBackend();
  // The code under test posts to threads by number, so ids 1 to 18 must be running before a window
  // or a request needs them.
  for (int id = 1; id <= kWorkerCount; ++id) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(KAVO_SOURCE_DIR) + "/resources/"), nullptr, false);
  qiracore::QiracoreEngine::instance()->setLinkAddress(
      "127.0.0.1", service_->context().store<service::phones::PhoneLinkServer>().port());

  // Initialised before engine() is used below, since the link address is set on the engine.
  VeSDK::instance().init();
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1",
                                             service_->context().store<service::phones::PhoneLinkServer>().port());

  auto& storage = StorageManager::instance();
  for (const char* key : {"window_modify_size", "window_size", "window_custom_width", "window_position",
                          "screen_direction", "setting_guide_pos", "quality_level", "open_keymap"}) {
    // Settings outlive a test, so a size, position or quality stored by an earlier window would
    // change how the next one opens.
    storage.deleteKey(key);
  }
  std::filesystem::remove(AppEnvironment::instance().dataDir() / "config.ini");

  GlobalData& data = GlobalData::instance();
  data.updateUser([](UserInfo& user) {
    user = UserInfo();
    user.userId = kUser;
    user.token = "tok-10001-a1b2c3";
  });
  data.setTokenExpired(false);
  *data.viewState() = ViewStateInfo();
  // A fixed server time in milliseconds, so that what depends on it does not vary with the day the
  // tests run.
  data.viewState()->serverTimeMs = 1'800'000'000'000;
  data.commonConfig() = std::make_unique<CommonConfigInfo>();
  data.commonConfig()->cvmStatusTexts = {{100, "运行中"}, {101, "运行中"}, {103, "已关机"}};
  *data.devices() = DeviceTables();
  data.padControls()->clear();
  data.cardOrderIds().clear();
  data.systemConfig() = std::make_unique<SystemConfigInfo>();
  data.systemConfig()->volcengineAccountId = "local-volcengine-account";
  data.systemConfig()->volcanoLargeStreamIdleSeconds = 1800;
  auto& credentials = service_->context().store<service::phones::Credentials>();
  for (const char* type : {"2", "4"}) {
    const auto set = credentials.issueVolcanoSet(kUser, type);
    // The two types have separate credential blocks: "2" fills the first and "4" the second. The
    // service issues both, so it will recognise them when a session connects.
    VolcanoCredentials& block = std::string(type) == "2" ? data.commonConfig()->volcanoCredentials2
                                                         : data.commonConfig()->volcanoCredentials4;
    // Filled by position: product id, token, ak, sk. A change in the order of the struct's fields
    // would mix them up silently.
    block = {set.productId, set.token, set.ak, set.sk};
  }

  // Cleared at the end of the setup, so the counts a test takes from requestBodies start at zero.
  service_->context().store<service::RequestLog>().clear();
  serviceClient(service_->port())->Delete("/open/event/analysisLog/records");
  clearSwitches();
}

void PhoneTest::TearDown() {
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  // Message boxes and toasts may not belong to the manager, so the remaining top-level windows are
  // destroyed separately.
  for (ui::Window* window : ui::TopLevelWindowsTopFirst()) window->DestroyWindow();
  // Gives work posted by the closing windows 20 ms to run while the UI thread and the workers
  // still exist. The thread can be missing if the setup stopped early.
  if (ui_) runUntil([] { return false; }, std::chrono::milliseconds(20));
  GlobalData::instance().padControls()->clear();
  clearSwitches();
  // The limit is kept by the service, which lives on for the next test, so it is put back to 8
  // whether or not this test changed it. The lambda is called on the spot to build the body.
  postService("/_test/phoneLink/controlLimit", [] {
    Json::Value body;
    body["limit"] = 8;
    return body;
  }());
  ui::GlobalManager::Shutdown();
  // The workers end before the UI thread, so that what they still post has somewhere to go.
  workers_.clear();
  ui_.reset();
  utils::releaseTimeForTesting();
  // Taken out last, because clock_ belongs to this fixture and the global pointer must not outlive
  // it.
  nbase::SetClockForTesting(nullptr);
}

// Returns false on timeout. Tests also pass a predicate that stays false, to pump for a fixed
// time.
bool PhoneTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

bool PhoneTest::drain() {
  std::vector<int> ids;
  for (int id = 1; id <= kWorkerCount; ++id) ids.push_back(id);
  return test_support::drainThreads(*ui_, ids);
}

void PhoneTest::advance(std::chrono::milliseconds delta) {
  test_support::advanceClock(clock_, *ui_, delta);
}

// The pointers are borrowed from the suite, so a window must be gone before TearDownTestSuite
// deletes what they point to.
PhoneWindowServices PhoneTest::services() const {
  PhoneWindowServices s;
  s.http = http_;
  s.apiBase = service_->apiBaseUrl();
  s.telemetry = reporter_;
  s.quality = quality_;
  return s;
}

std::shared_ptr<PadInfo> PhoneTest::addPad(int equipmentId) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = equipmentId;
  // These values stand for an id that the service's fixture does not know. Such a pad also keeps
  // an empty pad code, which openWindow treats as a special case.
  pad->supplierType = "7";
  pad->status = 1;
  pad->cvmStatus = 100;
  for (const auto& phone : service_->context().state().fixture()["phones"]) {
    if (phone["equipmentId"].asInt() != equipmentId) continue;
    pad->padCode = phone["padCode"].asString();
    pad->padName = phone["padName"].asString();
    pad->supplierType = phone["supplierType"].asString();
    pad->status = phone["status"].asInt();
    pad->cvmStatus = phone["cvmStatus"].asInt();
    pad->authorizedUserId = phone["authorizedUserId"].asString();
    pad->signExpirationTimeTamp = phone["signExpirationTimeTamp"].asInt64();
  }
  auto tables = GlobalData::instance().devices();
  tables->padInfos[equipmentId] = pad;
  // The three tables must agree, as the code under test may come in by id or by pad code. Adding
  // an id again replaces its pad but appends the id to this list a second time.
  tables->allPadIds.push_back(equipmentId);
  tables->padCodeToId[pad->padCode] = equipmentId;
  return pad;
}

PadFormQir* PhoneTest::windowOf(int equipmentId) {
  // Windows are registered under their class name and the device id as text. The result is null
  // when none is open or when it has another type.
  return dynamic_cast<PadFormQir*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(PadFormQir::kClassName, std::to_wstring(equipmentId)));
}

PadFormQir* PhoneTest::openWindow(const std::shared_ptr<PadInfo>& pad) {
  const auto before = requestBodies("/padResolution/current").size();
  PadFormQir::SingletonShowWithResolution(pad, services());
  // A pad without a code opens without asking for the resolution, so waiting for a request would
  // run into the timeout. The others are compared with the count taken before, since the log may
  // hold earlier requests.
  const bool asked = pad->padCode.empty() || runUntil([&] { return requestBodies("/padResolution/current").size() > before; });
  EXPECT_TRUE(asked);
  runUntil([&] { return windowOf(pad->equipmentId) != nullptr; });
  return windowOf(pad->equipmentId);
}

void PhoneTest::closeWindow(PadFormQir* window) {
  // Read before Close, because the window may be destroyed while the wait below is pumping.
  const int id = window->padInfo() ? window->padInfo()->equipmentId : 0;
  window->Close(1);
  EXPECT_TRUE(runUntil([&] { return windowOf(id) == nullptr; }));
}

bool PhoneTest::playing(PadFormQir* window) {
  return runUntil([&] {
    auto* mask = window->FindControl(L"box_load_mask");
    // Playing means that the loading mask has been hidden; a mask that cannot be found counts as
    // not playing.
    return mask && !mask->IsVisible();
  });
}

// Stored under the device id, where a window opened afterwards picks it up. The caller's pointer
// and the store share the session.
std::shared_ptr<PadControlVe> PhoneTest::addVolcanoSession(const std::shared_ptr<PadInfo>& pad) {
  auto session = std::make_shared<PadControlVe>(pad, nullptr);
  (*GlobalData::instance().padControls())[pad->equipmentId] = session;
  return session;
}

PadFormVE* PhoneTest::veWindowOf(int equipmentId) { return PadFormVE::findWindow(equipmentId); }

PadFormVE* PhoneTest::openVeWindow(const std::shared_ptr<PadInfo>& pad) {
  const auto before = requestBodies("/padResolution/current").size();
  PadFormVE::SingletonShowWithResolution(pad, services());
  // The reply opens the window: a reply left over would open one in the next test.
  EXPECT_TRUE(runUntil([&] { return requestBodies("/padResolution/current").size() > before; }));
  runUntil([&] { return veWindowOf(pad->equipmentId) != nullptr; });
  return veWindowOf(pad->equipmentId);
}

bool PhoneTest::playing(PadFormVE* window) {
  return runUntil([&] { return window->firstFrameShown(); });
}

void PhoneTest::closeVeWindow(PadFormVE* window) {
  const int id = window->padInfo() ? window->padInfo()->equipmentId : 0;
  window->Close(1);
  EXPECT_TRUE(runUntil([&] { return veWindowOf(id) == nullptr; }));
}

std::vector<std::wstring> PhoneTest::noticeTexts() {
  std::vector<std::wstring> out;
  for (ui::Window* window : ui::TopLevelWindowsTopFirst()) {
    const std::wstring cls = window->GetWindowClassName();
    // Restricted to message boxes and toasts, so the same words on a phone window do not count as
    // a notice.
    if (cls == L"MsgBox" || cls == L"Toast" || cls == L"BasicMsgBox") collectTexts(window->GetRoot(), out);
  }
  return out;
}

bool PhoneTest::hasNotice(const std::wstring& text) {
  for (const auto& t : noticeTexts()) {
    // A part of the text is enough, so a notice with a changing tail can still be matched.
    if (t.find(text) != std::wstring::npos) return true;
  }
  return false;
}

// The index picks yes, no, close or extra and must be from 0 to 3. The topmost message box is
// clicked; with none open the result is false, which lets runUntil repeat the call until one
// appears.
bool PhoneTest::answerBox(int button) {
  static const wchar_t* const kButtons[] = {L"btn_yes", L"btn_no", L"closebtn", L"btn_extra"};
  for (ui::Window* window : ui::TopLevelWindowsTopFirst()) {
    if (window->GetWindowClassName() != L"MsgBox") continue;
    return ui::headless::Click(window->FindControl(kButtons[button]));
  }
  return false;
}

bool PhoneTest::postService(const std::string& path, const Json::Value& body) {
  auto reply = serviceClient(service_->port())->Post(path, jsonToString(body), "application/json");
  // A failed connection gives an empty reply, so that is tested before the status.
  return reply && reply->status == 200;
}

// Failure and an unreadable status give a null value. Indexing or looping over that yields
// nothing, so callers see an empty result and not an error.
Json::Value PhoneTest::getService(const std::string& path) {
  auto reply = serviceClient(service_->port())->Get(path);
  Json::Value value;
  if (reply && reply->status == 200) parseJsonString(reply->body, value);
  return value;
}

std::vector<std::string> PhoneTest::requestBodies(const std::string& apiPath) {
  std::vector<std::string> out;
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    // The log holds full paths, so the short path is expanded before the exact comparison. Bodies
    // come back in the order they were logged.
    if (r.path == service::api(apiPath)) out.push_back(r.body);
  }
  return out;
}

// One upload can carry several logs, so both levels are walked and the params of the matching
// phone are collected. The event id goes into the query unescaped and must be plain text.
std::vector<Json::Value> PhoneTest::pageEvents(const std::string& eventId, const std::string& padCode) {
  std::vector<Json::Value> out;
  const Json::Value uploads = getService("/open/event/analysisLog/records?eventId=" + eventId);
  if (!uploads.isArray()) return out;
  for (const auto& upload : uploads) {
    for (const auto& log : upload["logs"]) {
      if (log["params"]["padCode"].asString() == padCode) out.push_back(log["params"]);
    }
  }
  return out;
}

// From now on the service answers this path with the given status and body, until clearSwitches
// runs at the latest at the end of the test.
void PhoneTest::setSwitch(const std::string& apiPath, int status, const std::string& body) {
  service::Switch s;
  s.status = status;
  s.body = body;
  service_->context().switches().set(service::api(apiPath), s);
}

void PhoneTest::clearSwitches() { service_->context().switches().clearAll(); }

// A phone that the service cannot report on gives null data, which loops zero times and returns an
// empty list.
std::vector<std::string> PhoneTest::streamEvents(const std::string& padCode) {
  std::vector<std::string> out;
  const Json::Value reply = getService("/_test/phone/" + padCode + "/streams");
  for (const auto& line : reply["data"]) out.push_back(line.asString());
  return out;
}

}  // namespace phone_test
