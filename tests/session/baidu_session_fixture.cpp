/*
 * Runs PadControlBD sessions against a service with simulated phones and reads the outcome from
 * the phones' inputs, the service's request log and the window's recorded callbacks. The service
 * is shared by a whole suite, while the UI thread, the workers and the HTTP manager are new for
 * each test, so SetUp also resets the process-wide GlobalData and the service's switches and log.
 * connectedPreview() and connectedLarge() chain the steps in the order they need: register a pad,
 * give it a token, create the session, start it and wait. Waiting pumps the UI thread.
 */
#include "baidu_session_fixture.h"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "service/baidu_token_switches.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_stream.h"
#include "service/phones/simulated_phone.h"
#include "service/request_log.h"
#include "support/process_data_home.h"
#include "support/test_http_manager.h"
#include "vendor_test_support.h"
#include "tests/support/headless_pump.h"

namespace session_test {
namespace {

const auto kHome = test_support::processDataHome("baidu-session-test");

}  // namespace

// Recorded before the hook runs, so the hook already finds "success" in the list. add() has
// released the lock by then, so the hook may call has() or count() without a deadlock.
void BaiduWindow::onSuccessCb() {
  add("success");
  if (onSuccess) onSuccess();
}

// The pointer is stored before the entry is added, so a test that has seen the entry finds
// errorData_ set. Code 5 with the message "gone" is recorded as "error 5 gone".
void BaiduWindow::onErrorCb(int code, const std::wstring& message, void* data) {
  errorData_ = data;
  add("error " + std::to_string(code) + " " + utils::wideToUtf8(message));
}

// Reduces the measured delay to whether there was one, since the exact figure varies between runs:
// 37 becomes "delay 1", while 0 or less becomes "delay 0".
void BaiduWindow::onDelayTimeCb(int ms) { add("delay " + std::to_string(ms > 0 ? 1 : 0)); }

// Keeps the calling thread's id with each entry, so that threadOf() can tell where a callback ran.
void BaiduWindow::add(const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.emplace_back(call, nbase::CurrentThreadId());
}

// Takes no lock itself, because count() does and the mutex is not recursive.
bool BaiduWindow::has(const std::string& call) { return count(call) > 0; }

int BaiduWindow::count(const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  int n = 0;
  for (const auto& [c, thread] : calls_) n += c == call;
  return n;
}

// Gives the thread of the first matching call, or -2 if there was no such call.
int BaiduWindow::threadOf(const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [c, thread] : calls_) {
    if (c == call) return thread;
  }
  return -2;
}

vendor_test::LinkService* BaiduSessionTest::service_ = nullptr;

// The log capture is installed before the service is created, so lines from its start are caught
// too, and the data folder exists before any test begins.
void BaiduSessionTest::SetUpTestSuite() {
  LogLines::instance().install();
  std::filesystem::create_directories(AppEnvironment::instance().dataDir());
  service_ = new vendor_test::LinkService(4, "1");
}

void BaiduSessionTest::TearDownTestSuite() {
  delete service_;
  service_ = nullptr;
}

// The workers get the ids 1 to 18. All the resets below are needed because GlobalData, the
// settings and the service outlive a single test.
void BaiduSessionTest::SetUp() {
  ui_ = std::make_unique<ui::headless::UiThread>();
  for (int id = 1; id <= 18; ++id) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  http_ = makeTestHttpManager(service_->service(), kHome / "screenshot");
  GlobalData& data = GlobalData::instance();
  data.updateUser([](UserInfo& u) {
    u.userId = kUser;
    u.token = "tok-10001-a1b2c3";
  });
  *data.viewState() = ViewStateInfo();
  data.systemConfig()->baiduLargeStreamIdleSeconds = 1800;
  *data.devices() = DeviceTables();
  data.padControls()->clear();
  StorageManager::instance().setInt("setting_input_method_mode", 0);
  service_->service().context().store<service::BaiduTokenSwitches>().clear();
  service_->service().context().switches().clearAll();
  // Emptied for each test, so tokenBodies() and tokenRequests() see only the requests of the
  // current one.
  service_->service().context().store<service::RequestLog>().clear();
  LogLines::instance().clear();
}

// The registered sessions are dropped first, while the HTTP manager handed to them and the UI
// thread still exist. The workers go next, then the HTTP manager, and the UI thread last.
void BaiduSessionTest::TearDown() {
  GlobalData::instance().padControls()->clear();
  service_->service().context().store<service::BaiduTokenSwitches>().clear();
  utils::releaseTimeForTesting();
  workers_.clear();
  http_.reset();
  ui_.reset();
}

bool BaiduSessionTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

// True only if the condition stays false for the whole time, so a pass takes the full duration
// while a failure returns early.
bool BaiduSessionTest::stays(const std::function<bool()>& never, std::chrono::milliseconds time) {
  return !runUntil(never, time);
}

// Enters the pad in all three device tables, so it can be found by id and by code. Calling it
// twice with one id replaces the pad but adds the id to allPadIds again.
std::shared_ptr<PadInfo> BaiduSessionTest::baiduPad(const std::string& padCode, int id, int status, int cvmStatus) {
  auto pad = std::make_shared<PadInfo>();
  pad->padCode = padCode;
  pad->equipmentId = id;
  pad->userId = kUser;
  pad->status = status;
  pad->cvmStatus = cvmStatus;
  pad->supplierType = "1";
  auto tables = GlobalData::instance().devices();
  tables->padInfos[id] = pad;
  tables->padCodeToId[padCode] = id;
  tables->allPadIds.push_back(id);
  return pad;
}

// Fills only the screen address, not the control address. The session id is fetched before the
// update, so the three fields change together in one call.
void BaiduSessionTest::givePreviewToken(PadInfo& pad) {
  const std::string id = service_->baiduSession(kUser, pad.padCode);
  const int port = service_->linkPort();
  pad.updateBaiduConnection([&](BaiduConnection& c) {
    c.sessionId = id;
    c.screenIp = "127.0.0.1";
    c.screenPort = port;
  });
}

// With cachedOnly the token sits in the cached fields alone, and the live session id and control
// address stay as they were. Otherwise both sets hold the same token.
void BaiduSessionTest::giveControlToken(PadInfo& pad, bool cachedOnly) {
  const std::string id = service_->baiduSession(kUser, pad.padCode);
  const int port = service_->linkPort();
  pad.updateBaiduConnection([&](BaiduConnection& c) {
    c.cachedSessionId = id;
    c.cachedControlIp = "127.0.0.1";
    c.cachedControlPort = port;
    // Stamped with the application's own clock, so the cached token counts as just received.
    c.cachedAt = utils::getTimeInMilliseconds();
    if (cachedOnly) return;
    c.sessionId = id;
    c.controlIp = "127.0.0.1";
    c.controlPort = port;
  });
}

std::shared_ptr<PadControlBD> BaiduSessionTest::session(const std::shared_ptr<PadInfo>& pad) {
  auto s = std::make_shared<PadControlBD>(pad, *http_, service_->service().apiBaseUrl());
  // Replaces an earlier session of the same pad in the shared table. A null pad is allowed: the
  // session is created but not registered, as there is no id to file it under.
  if (pad) GlobalData::instance().padControls()->insert_or_assign(pad->equipmentId, s);
  return s;
}

std::shared_ptr<PadControlBD> BaiduSessionTest::connectedPreview(const std::string& padCode, int id) {
  auto pad = baiduPad(padCode, id);
  givePreviewToken(*pad);
  auto s = session(pad);
  // The phone keeps the inputs of earlier tests: only a cast after this point is this one's.
  const auto casts = [&] {
    const auto all = inputs(padCode);
    return std::count(all.begin(), all.end(), std::string("cast 1 0"));
  };
  // Has to be counted before the session starts, or its own cast could already be included and the
  // wait below would never end. With two such lines left from before, the wait is for a third.
  const auto castsBefore = casts();
  s->setMuteState(false, true);
  // EXPECT, because ASSERT cannot be used in a function that returns a value. After a timeout the
  // session is still returned and the test goes on, already marked as failed.
  EXPECT_TRUE(runUntil([&] { return s->isConnected(); })) << padCode;
  // The connection ends by telling the phone what to cast.
  EXPECT_TRUE(runUntil([&] { return casts() > castsBefore; })) << padCode;
  return s;
}

std::shared_ptr<PadControlBD> BaiduSessionTest::connectedLarge(BaiduWindow* window, const std::string& padCode, int id) {
  auto pad = baiduPad(padCode, id);
  giveControlToken(*pad);
  auto s = session(pad);
  s->setLargeFlow(true);
  // Set before the start, so that the window receives the callbacks of the connection itself.
  s->setPadBase(window);
  s->setMuteState(false, false);
  s->start2();
  EXPECT_TRUE(runUntil([&] { return s->isControlConnected() && s->getRemoteWidth() > 0; })) << padCode;
  EXPECT_TRUE(runUntil([&] {
    for (const auto& line : inputs(padCode)) {
      if (line.rfind("cast ", 0) == 0) return true;
    }
    return false;
  })) << padCode;
  return s;
}

std::vector<std::string> BaiduSessionTest::inputs(const std::string& padCode) {
  return service_->phone(padCode)->inputs();
}

bool BaiduSessionTest::inputSeen(const std::string& line, const std::string& padCode) {
  for (const auto& input : inputs(padCode)) {
    if (input == line) return true;
  }
  return false;
}

std::vector<phonelink::Hello> BaiduSessionTest::hellos(const std::string& padCode) {
  return service_->phone(padCode)->hellos();
}

int BaiduSessionTest::streams(const std::string& padCode, phonelink::Role role) {
  int n = 0;
  // Counts only streams that are still open; the phone's list can also hold ended ones, for
  // instance from an earlier connection.
  for (const auto& s : service_->phone(padCode)->streams()) n += s->role() == role && !s->ended();
  return n;
}

std::vector<Json::Value> BaiduSessionTest::tokenBodies() {
  std::vector<Json::Value> bodies;
  for (const auto& r : service_->service().context().store<service::RequestLog>().all()) {
    if (r.path != "/quenvar/api/pcPadManage/getSingleToken") continue;
    Json::Value body;
    // The result is not checked: a body that does not parse still adds an entry, so
    // tokenRequests() counts each logged request.
    parseJsonString(r.body, body);
    bodies.push_back(body);
  }
  return bodies;
}

int BaiduSessionTest::tokenRequests() { return static_cast<int>(tokenBodies().size()); }

bool BaiduSessionTest::postService(const std::string& path, const Json::Value& body) {
  httplib::SSLClient client("127.0.0.1", service_->service().port());
  client.set_ca_cert_path((service::certDir() / "ca.pem").string());
  client.enable_server_certificate_verification(true);
  auto reply = client.Post(path, body.toStyledString(), "application/json");
  // False both when no reply comes and when the status is not 200. A code inside the JSON body is
  // not looked at.
  return reply && reply->status == 200;
}

}  // namespace session_test
