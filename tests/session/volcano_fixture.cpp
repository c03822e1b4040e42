/*
 * Runs Volcano sessions against one in-process service per suite, with fresh threads, clock and
 * credentials for each test. SetUp installs the hand clock, starts the UI and worker threads, aims
 * the singleton engine at the service and stores new credential sets; TearDown stops the threads
 * before it takes the clock and shared tables away. Tests drive sessions by pumping the UI or
 * moving the clock. They then read the outcome from the window's recorded calls, from the
 * service's HTTPS test paths or directly from the simulated phone.
 */
#include "volcano_fixture.h"

#include <httplib.h>

#include <thread>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "core/time_utils.h"
#include "platform/base/thread_registry.h"
#include "service/phones/credentials.h"
#include "service/phones/simulated_phone.h"
#include "service/service.h"
#include "session/ve_sdk.h"
#include "vendor_test_support.h"
#include "tests/support/headless_pump.h"

namespace volcano_test {
namespace {

std::unique_ptr<httplib::SSLClient> client(int port) {
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  // The service's certificate is checked against its own CA file, so these requests go through
  // real TLS verification.
  c->set_ca_cert_path((service::certDir() / "ca.pem").string());
  c->enable_server_certificate_verification(true);
  return c;
}

}  // namespace

// Pads the number to five digits: 7 gives "GEN00007". The longest int takes 11 characters, so with
// the prefix and the terminator 15 of the 16 bytes are used.
std::string genPad(int i) {
  char code[16];
  std::snprintf(code, sizeof(code), "GEN%05d", i);
  return code;
}

void CountingSink::onFrame(vecommon::VeVideoFrame* frame) {
  // A frame without a width or without data in its first plane is not counted, so a positive count
  // means that a picture arrived.
  if (frame && frame->width() > 0 && frame->data(0)) frames_.fetch_add(1);
}

void RecordingVeForm::onMicrophoneRecovery(bool active, bool success, const std::string& message) {
  // An empty message still leaves the space before it: active and successful gives "injection
  // active ok ", which an exact match with has() must include.
  add(std::string("injection ") + (active ? "active" : "inactive") + " " + (success ? "ok" : "failed") + " " + message);
}

void RecordingVeForm::add(const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  // The thread id is taken in the callback itself, so it names the thread that delivered the call.
  calls_.emplace_back(call, nbase::CurrentThreadId());
}

// Matches the whole text, while count() matches by prefix.
bool RecordingVeForm::has(const std::string& call) { return threadOf(call) != -2; }

int RecordingVeForm::count(const std::string& prefix) { return static_cast<int>(callsStartingWith(prefix).size()); }

// Gives the thread of the first matching call; -2 is reserved for "no such call", and has()
// depends on that.
int RecordingVeForm::threadOf(const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [c, thread] : calls_) {
    if (c == call) return thread;
  }
  return -2;
}

std::vector<std::string> RecordingVeForm::calls() { return callsStartingWith(""); }

std::vector<std::string> RecordingVeForm::callsStartingWith(const std::string& prefix) {
  // lock_ is not recursive, so calls() and count(), which go through here, must not hold it
  // themselves.
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  for (const auto& [c, thread] : calls_) {
    // Searching backwards from position 0 can only match at the start, so "error" finds "error 5",
    // and an empty prefix finds every call.
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

vendor_test::LinkService* VolcanoTest::service_ = nullptr;

void VolcanoTest::startService(int generatedPhones) {
  // Log capture and the data folder are in place before the service is constructed.
  LogLines::instance().install();
  std::filesystem::create_directories(AppEnvironment::instance().dataDir());
  service_ = new vendor_test::LinkService(generatedPhones, "2");
  GlobalData::instance().updateUser([](UserInfo& u) { u.userId = kUser; });
}

void VolcanoTest::TearDownTestSuite() {
  delete service_;
  // A null pointer keeps later code from seeing the deleted service until another suite starts its
  // own.
  service_ = nullptr;
}

void VolcanoTest::SetUp() {
  // Set before any thread starts, so that delayed work is timed by the hand clock from the
  // beginning.
  nbase::SetClockForTesting(&clock_);
  ui_ = std::make_unique<ui::headless::UiThread>();
  for (int id = 1; id <= 18; ++id) {
    workers_.push_back(std::make_unique<session_test::IdThread>(id));
    workers_.back()->Start();
  }
  // init keeps an engine that is already there and makes a new one after destroy, so a test gets
  // an engine however the previous one left the holder.
  VeSDK::instance().init();
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1", service_->linkPort());
  auto& global = GlobalData::instance();
  // The config object survives from test to test; the fields below are written each time to undo
  // earlier changes.
  if (!global.systemConfig()) global.systemConfig() = std::make_unique<SystemConfigInfo>();
  global.systemConfig()->volcengineAccountId = "local-volcengine-account";
  global.systemConfig()->volcanoLargeStreamIdleSeconds = 1800;
  global.viewState()->syncRunning = 0;
  global.viewState()->syncMasterPadCode.clear();
  StorageManager::instance().setInt("setting_input_method_mode", 0);
  issueCredentials();
  // Cleared last, so that lines logged during setup don't enter a test's counts.
  LogLines::instance().clear();
}

void VolcanoTest::TearDown() {
  // Workers go first, while the UI thread and the clock that their tasks may use still exist.
  workers_.clear();
  ui_.reset();
  // clock_ dies with the fixture, so the global pointer to it must be dropped here.
  nbase::SetClockForTesting(nullptr);
  utils::releaseTimeForTesting();
  {
    auto tables = GlobalData::instance().devices();
    tables->allPadIds.clear();
    tables->padInfos.clear();
    tables->padCodeToId.clear();
  }
  GlobalData::instance().padControls()->clear();
}

void VolcanoTest::issueCredentials() {
  auto& store = service_->service().context().store<service::phones::Credentials>();
  auto& common = GlobalData::instance().commonConfig();
  if (!common) common = std::make_unique<CommonConfigInfo>();
  for (const char* type : {"2", "4"}) {
    const auto set = store.issueVolcanoSet(kUser, type);
    VolcanoCredentials& block = std::string(type) == "2" ? common->volcanoCredentials2 : common->volcanoCredentials4;
    // The values are assigned by position, so their order must follow the fields of
    // VolcanoCredentials. A repeated call replaces both stored sets.
    block = {set.productId, set.token, set.ak, set.sk};
  }
}

bool VolcanoTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

void VolcanoTest::advance(std::chrono::milliseconds delta) {
  clock_.Advance(std::chrono::duration_cast<nbase::TimeDelta>(delta));
  // The clock step makes delayed tasks due, this real pause lets the workers run them, and the
  // pump afterwards handles what they posted to the UI. Work that takes longer than 20 ms needs a
  // runUntil as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ui_->RunUntilIdle();
}

std::shared_ptr<PadInfo> VolcanoTest::pad(const std::string& padCode, const std::string& supplierType, int status,
                                          int cvmStatus) {
  static int nextId = 1000;
  auto info = std::make_shared<PadInfo>();
  info->padCode = padCode;
  // The counter lasts for the whole process, so the first pad gets 1001 and no two pads share an
  // id in the tables.
  info->equipmentId = ++nextId;
  info->status = status;
  info->cvmStatus = cvmStatus;
  info->supplierType = supplierType;
  return info;
}

void VolcanoTest::listPads(const std::vector<std::shared_ptr<PadInfo>>& pads) {
  auto tables = GlobalData::instance().devices();
  for (const auto& p : pads) {
    // Listing a pad twice repeats its id here, while the two maps below keep a single entry.
    tables->allPadIds.push_back(p->equipmentId);
    tables->padInfos[p->equipmentId] = p;
    tables->padCodeToId[p->padCode] = p->equipmentId;
  }
}

// Without a batch the session receives a shared pointer that holds null. The window is handed over
// as a raw pointer, so it should outlive the session.
std::shared_ptr<PadControlVe> VolcanoTest::session(std::shared_ptr<PadInfo> info, PadFormBase* window,
                                                   KAVOBatchControl* batch) {
  // The test's own controller outlives the sessions it makes here: shared without ownership.
  auto s = std::make_shared<PadControlVe>(std::move(info), std::shared_ptr<KAVOBatchControl>(std::shared_ptr<void>(), batch));
  s->setPadBase(window);
  return s;
}

std::shared_ptr<PadControlVe> VolcanoTest::joined(RecordingVeForm& window, const std::string& padCode,
                                                  const std::string& supplierType) {
  auto s = session(pad(padCode, supplierType), &window);
  s->start2();
  // ASSERT can't be used in a function that returns a value, so after a failed join the test goes
  // on with an unjoined session. The window should be new: a "first frame" recorded earlier would
  // already meet that half of the condition.
  EXPECT_TRUE(runUntil([&] { return s->isConnected() && window.has("first frame"); })) << "no join of " << padCode;
  return s;
}

bool VolcanoTest::postService(const std::string& path, const Json::Value& body) {
  auto reply = client(service_->service().port())->Post(path, body.toStyledString(), "application/json");
  // A failed connection gives an empty reply, which is tested before the status is read.
  return reply && reply->status == 200;
}

Json::Value VolcanoTest::getService(const std::string& path) {
  auto reply = client(service_->service().port())->Get(path);
  Json::Value value;
  // Any failure leaves the value null instead of reporting an error.
  if (reply && reply->status == 200) parseJsonString(reply->body, value);
  return value;
}

Json::Value VolcanoTest::phoneHellos(const std::string& padCode) {
  // Indexing a null value gives null again, so a failed request looks like a phone with no hellos:
  // size() is 0.
  return getService("/_test/phone/" + padCode + "/hellos")["data"];
}

std::vector<std::string> VolcanoTest::phoneInputs(const std::string& padCode) {
  // Reads the phone object in this process without a request; the code must name a phone the
  // service has, as the result is dereferenced.
  return service_->phone(padCode)->inputs();
}

int VolcanoTest::phoneStreams(const std::string& padCode) {
  return static_cast<int>(service_->phone(padCode)->streams().size());
}

bool VolcanoTest::phoneInputHas(const std::string& padCode, const std::string& line) {
  for (const auto& input : phoneInputs(padCode)) {
    if (input == line) return true;
  }
  return false;
}

}  // namespace volcano_test
