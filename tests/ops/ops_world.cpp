/*
 * Builds a headless world with a clock the test can move, for windows that run against an
 * in-process service. SetUp installs the clock and a capturing logger before it starts any thread,
 * then brings up the service, the toolkit and a signed-in user with empty device tables. Two event
 * handlers and the log sink write into one shared Captured record, which the log and event readers
 * use. Phones are added separately to the client with addPad() and to the service with
 * addServicePhone(). Tests then drive the UI with runUntil() and advance(). TearDown closes the
 * windows first and restores logger and clock last.
 */
#include "ops_world.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "app/control_factory.h"
#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "ops/ops_notices.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/windows_manager.h"
#include "tests/support/headless_pump.h"
#include "tests/support/id_thread.h"
#include "tests/support/process_data_home.h"
#include "tests/support/test_http_manager.h"

namespace ops_test {

namespace {

const std::filesystem::path kOpsWorldHome = test_support::processDataHome("kavo-ops-world");

using test_support::IdThread;

}  // namespace

// Log lines as the tests read them.
class OpsLogSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the mutex that base_sink holds while it logs, and returns a copy, so a test can read
  // while other threads write.
  std::string text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }

 protected:
  // base_sink calls this with mutex_ already held, so it must neither lock again nor call text().
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  // Nothing to flush, as the text is kept in memory only.
  void flush_() override {}

 private:
  std::string text_;
};

// The event handlers share ownership of this record and do not point at the fixture. Its lock
// guards events and padListRequests; the sink has a mutex of its own.
struct OpsWorld::Captured {
  std::shared_ptr<OpsLogSink> sink = std::make_shared<OpsLogSink>();
  std::shared_ptr<spdlog::logger> previous;
  std::mutex lock;
  std::vector<std::vector<int>> events;
  int padListRequests = 0;
  int promptSubscription = 0;
  int listSubscription = 0;
};

void OpsWorld::SetUp() {
  nbase::SetClockForTesting(&clock_);
  captured_ = std::make_shared<Captured>();
  // Kept so that TearDown can give the process its own logger back.
  captured_->previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("ops-capture", captured_->sink);
  logger->set_level(spdlog::level::trace);
  // Message text only, without time or level. The formatter still ends each message with a
  // newline, which logLines() splits on.
  logger->set_pattern("%v");
  spdlog::set_default_logger(logger);

  ui_ = std::make_unique<ui::headless::UiThread>();
  ui::headless::UseHeadlessBackend();
  for (int id = 1; id <= 14; ++id) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  service_ = std::make_unique<service::Service>();
  ASSERT_TRUE(service_->start());
  http_ = makeTestHttpManager(*service_, kOpsWorldHome / "screenshot");
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  // An unset variable ends SetUp here, before the null pointer could reach std::string.
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), createControl, false);

  GlobalData& data = GlobalData::instance();
  *data.user() = UserInfo();
  data.user()->userId = 10001;
  data.user()->token = "tok-10001-a1b2c3";
  data.setTokenExpired(false);
  *data.devices() = DeviceTables();
  data.shownPadIds().clear();

  // A local copy for the lambdas to capture by value, which keeps the record alive for as long as
  // a handler exists.
  auto captured = captured_;
  captured_->promptSubscription = EventBus<std::vector<int>>::instance().subscribe(
      "EVENT_UPDATE_PAD_OPERATION_PROMPT", [captured](const std::vector<int>& ids) {
        std::lock_guard<std::mutex> guard(captured->lock);
        captured->events.push_back(ids);
      });
  captured_->listSubscription = EventBus<>::instance().subscribe("EVENT_REQ_PADINFOLIST", [captured] {
    std::lock_guard<std::mutex> guard(captured->lock);
    ++captured->padListRequests;
  });
}

// Runs after a failed SetUp too, hence the null checks on ui_ and service_.
void OpsWorld::TearDown() {
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  // Notice windows are closed one by one in addition to the window manager's own, and the idle run
  // below lets the UI finish with them before the toolkit shuts down.
  for (const auto& notice : ops_ui::openNotices()) notice.window->DestroyWindow();
  if (ui_) ui_->RunUntilIdle();
  EventBus<std::vector<int>>::instance().unsubscribe("EVENT_UPDATE_PAD_OPERATION_PROMPT", captured_->promptSubscription);
  EventBus<>::instance().unsubscribe("EVENT_REQ_PADINFOLIST", captured_->listSubscription);
  ui::GlobalManager::Shutdown();
  if (service_) service_->stop();
  workers_.clear();
  http_.reset();
  service_.reset();
  ui_.reset();
  *GlobalData::instance().devices() = DeviceTables();
  GlobalData::instance().shownPadIds().clear();
  spdlog::set_default_logger(captured_->previous);
  // clock_ is a member of the fixture, so the global pointer to it has to be cleared before the
  // fixture is destroyed.
  nbase::SetClockForTesting(nullptr);
}

bool OpsWorld::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

// Moves the test clock, not real time, so long timeouts can be reached without waiting for them.
void OpsWorld::advance(std::chrono::milliseconds delta) {
  test_support::advanceClock(clock_, *ui_, delta);
}

// Touches the client's tables only. The returned pointer is the one stored there, so a test can
// change the phone afterwards.
std::shared_ptr<PadInfo> OpsWorld::addPad(int id, const std::string& supplierType, std::int32_t configId,
                                          const std::string& padCode) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = id;
  pad->supplierType = supplierType;
  pad->configId = configId;
  pad->padName = "Phone " + std::to_string(id);
  // Without a code one is made from the id: phone 7 becomes "PC7".
  pad->padCode = padCode.empty() ? "PC" + std::to_string(id) : padCode;
  pad->status = 1;
  pad->cvmStatus = 100;
  pad->selected = true;
  pad->goodMonthName = "包月套餐";
  pad->dcName = "华北一区";
  {
    auto tables = GlobalData::instance().devices();
    tables->padInfos[id] = pad;
    tables->allPadIds.push_back(id);
  }
  GlobalData::instance().shownPadIds().push_back(id);
  return pad;
}

void OpsWorld::addServicePhone(int id, const std::string& supplierType, std::int32_t configId,
                               const std::string& padCode, const std::string& dcName) {
  // The service's threads share this state, so the lock is held until the phone has been appended.
  auto guard = service_->context().state().lock();
  Json::Value phone(Json::objectValue);
  phone["equipmentId"] = id;
  phone["userId"] = Json::Int64(10001);
  phone["groupId"] = 1;
  phone["padCode"] = padCode;
  phone["padName"] = "Phone " + std::to_string(id);
  phone["supplierType"] = supplierType;
  phone["status"] = 1;
  phone["cvmStatus"] = 100;
  phone["goodId"] = 12;
  phone["configId"] = configId;
  phone["dcName"] = dcName;
  service_->context().state().fixture()["phones"].append(phone);
}

// An empty string stands for an id the service does not know.
std::string OpsWorld::servicePadCode(int id) {
  auto phone = service_->context().state().phone(id);
  return phone ? (*phone)["padCode"].asString() : std::string();
}

// Splits the captured text at newlines, so a message of several lines is searched line by line and
// only its matching lines are returned.
std::vector<std::string> OpsWorld::logLines(const std::string& containing) const {
  std::vector<std::string> found;
  std::istringstream in(captured_->sink->text());
  for (std::string line; std::getline(in, line);) {
    if (line.find(containing) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Returns a copy made under the lock; each inner vector holds the ids of one event, in order of
// arrival.
std::vector<std::vector<int>> OpsWorld::promptEvents() const {
  std::lock_guard<std::mutex> guard(captured_->lock);
  return captured_->events;
}

int OpsWorld::padListRequests() const {
  std::lock_guard<std::mutex> guard(captured_->lock);
  return captured_->padListRequests;
}

std::vector<service::LoggedRequest> OpsWorld::requests(const std::string& pathEnd) const {
  std::vector<service::LoggedRequest> found;
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    // Matches the end of the path, so the API base can be left out. The length test comes first
    // because the unsigned subtraction would wrap for a shorter path.
    if (r.path.size() >= pathEnd.size() && r.path.compare(r.path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0) {
      found.push_back(r);
    }
  }
  return found;
}

std::vector<std::wstring> OpsWorld::boxTexts() {
  std::vector<std::wstring> texts;
  for (const auto& notice : ops_ui::openNotices()) texts.push_back(notice.text);
  return texts;
}

// The text must be equal in full; a box that merely contains it does not count.
bool OpsWorld::hasBox(const std::wstring& text) {
  for (const auto& t : boxTexts()) {
    if (t == text) return true;
  }
  return false;
}

}  // namespace ops_test
