/*
 * Builds a signed-in client around an in-process service for each upload test and gives the test
 * ways to script replies and to read back what arrived. SetUp starts the UI thread, the workers
 * and the service, aims the HTTP manager at it, fills the global tables with one phone and
 * subscribes to the upload events. The event handler stores notices under a mutex, and readers get
 * copies. A test usually sets an answer, pumps with runUntil() and then checks requests or
 * notices. TearDown unsubscribes first, because the handler holds a pointer to the fixture.
 */
#include "ops_fixture.h"

#include <fstream>
#include <thread>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "net/curl_request.h"
#include "platform/base/thread_registry.h"
#include "tests/support/headless_pump.h"
#include "tests/support/process_data_home.h"
#include "tests/support/test_http_manager.h"

namespace ops_test {

namespace {
const std::filesystem::path kOpsHome = test_support::processDataHome("kavo-ops-test");
// One constant for subscribing and unsubscribing, since the id only makes sense together with the
// same event name.
constexpr const char* kUploadEvent = "EVENT_UPLOAD_UPDATE";
}  // namespace

void OpsServiceTest::SetUp() {
  ui_ = std::make_unique<ui::headless::UiThread>();
  for (int id = 1; id <= 14; ++id) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  service_ = std::make_unique<service::Service>();
  ASSERT_TRUE(service_->start());
  http_ = makeTestHttpManager(*service_, kOpsHome / "screenshot");
  dir_ = kOpsHome / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Each test has a folder named after it; emptying it first keeps files of an earlier run out.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);

  GlobalData& data = GlobalData::instance();
  data.updateUser([](UserInfo& user) {
    // Replaces the whole record, so no field set by an earlier test survives.
    user = UserInfo();
    user.userId = 10001;
    user.token = "tok-10001-a1b2c3";
  });
  data.setTokenExpired(false);
  {
    auto tables = data.devices();
    *tables = DeviceTables();
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = kPhone;
    pad->padCode = "BD0000101";
    pad->padIp = "10.0.0.101";
    tables->padInfos[kPhone] = pad;
    tables->allPadIds = {kPhone};
  }
  data.shownPadIds() = {kPhone};
  subscription_ = EventBus<int, std::wstring, int>::instance().subscribe(
      kUploadEvent, [this](int equipmentId, std::wstring text, int ms) {
        // The event may be published from another thread than the one reading the notices, hence
        // the lock.
        std::lock_guard<std::mutex> guard(noticesLock_);
        notices_.push_back({equipmentId, std::move(text), ms});
      });
}

void OpsServiceTest::TearDown() {
  EventBus<int, std::wstring, int>::instance().unsubscribe(kUploadEvent, subscription_);
  // Null when SetUp stopped early, since googletest calls TearDown after a failed SetUp too.
  if (service_) service_->stop();
  workers_.clear();
  http_.reset();
  service_.reset();
  {
    auto tables = GlobalData::instance().devices();
    *tables = DeviceTables();
  }
  GlobalData::instance().shownPadIds().clear();
  ui_.reset();
}

std::vector<service::LoggedRequest> OpsServiceTest::requests(const std::string& path) const {
  std::vector<service::LoggedRequest> out;
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

int OpsServiceTest::storagePuts() const {
  int puts = 0;
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    // rfind with position 0 is a "starts with" test. A PUT to /_test/cloud-files or to a path
    // under /quenvar/ is left out, and the remaining PUTs count as objects.
    if (r.method == "PUT" && r.path.rfind("/_test/", 0) != 0 && r.path.rfind("/quenvar/", 0) != 0) ++puts;
  }
  return puts;
}

void OpsServiceTest::answer(const std::string& path, const std::string& body, std::chrono::milliseconds delay) {
  service::Switch s;
  s.body = body;
  s.delay = delay;
  service_->context().switches().set(path, s);
}

void OpsServiceTest::clearAnswers() { service_->context().switches().clearAll(); }

Json::Value OpsServiceTest::testGet(const std::string& path) const {
  CurlRequest request;
  std::string reply;
  // Curl's result 0 only means that the transfer worked; testPut() checks the HTTP status as well.
  EXPECT_EQ(request.get(service_->origin() + path, {}, reply), 0) << path;
  Json::Value value;
  parseJsonString(reply, value);
  return jsonMember(value, "data");
}

void OpsServiceTest::testPut(const std::string& path, const std::string& body) const {
  CurlRequest request;
  std::string reply;
  EXPECT_EQ(request.put(service_->origin() + path, {"Content-Type: application/json"}, body, reply), 0) << path;
  EXPECT_EQ(request.httpStatus(), 200) << path << " " << reply;
}

std::filesystem::path OpsServiceTest::writeFile(const std::string& name, const std::string& bytes) const {
  const auto path = dir_ / name;
  // The stream is a temporary, closed at the end of this statement, so the bytes are written out
  // before the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::vector<Notice> OpsServiceTest::notices() const {
  std::lock_guard<std::mutex> guard(noticesLock_);
  return notices_;
}

std::vector<std::wstring> OpsServiceTest::noticeTexts() const {
  std::vector<std::wstring> texts;
  // Works on the copy from notices(), so the lock is not held while the texts are collected.
  for (const auto& n : notices()) texts.push_back(n.text);
  return texts;
}

void OpsServiceTest::clearNotices() {
  std::lock_guard<std::mutex> guard(noticesLock_);
  notices_.clear();
}

bool OpsServiceTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

}  // namespace ops_test
