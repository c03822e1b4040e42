/*
 * Builds a complete running program around each test and takes it down again in a fixed order.
 * Code under test gets its HTTP manager and API address from context(), so its requests reach the
 * in-process service, where a switch set by path can replace, delay or cut the reply and the
 * request log keeps what arrived. Account and device state lives in the process-wide GlobalData,
 * which SetUp rewrites before each test. Callbacks arrive on the UI thread, so click, runUntil and
 * advance pump it, and a test should look at results only after one of them.
 */
#include "reboot_fixture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/time_utils.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/windows_manager.h"
#include "reboot/reboot_notices.h"
#include "tests/support/headless_pump.h"
#include "tests/support/process_data_home.h"
#include "tests/support/test_http_manager.h"

namespace reboot_test {

namespace {
// Evaluated once, during static initialisation, so the tests of one process share this folder.
const std::filesystem::path kHome = test_support::processDataHome("kavo-reboot-test");
constexpr std::int64_t kUser = 10001;
constexpr std::int64_t kOtherUser = 10002;
// 2026-12-14 10:30:00 UTC.
constexpr std::int64_t kNowMs = 1797244200000;
}  // namespace

WorkerThread::WorkerThread(int id) : nbase::FrameworkThread("reboot test thread " + std::to_string(id)), id_(id) {}
void WorkerThread::Init() { nbase::RegisterThread(id_); }
// Unregistering takes no id and so acts on the calling thread. The destructor calls Stop() while
// the object is still a WorkerThread; from the base destructor this override could no longer be
// reached.
void WorkerThread::Cleanup() { nbase::UnregisterThread(); }

// base_sink holds mutex_ while it calls sink_it_, and text() takes the same mutex, so a test can
// read while worker threads are still logging.
class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// previous_ is read in the initialiser list, before the default logger is replaced below, so the
// destructor can put it back. Captures may nest if they end in reverse order.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("reboot-capture", sink_);
  // Trace level keeps low-level lines from being dropped before they reach the sink.
  logger->set_level(spdlog::level::trace);
  logger->set_pattern("%v");
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

// A plain substring search over everything captured so far, so the fixed beginning of a message is
// enough.
bool LogCapture::has(const std::string& part) const { return sink_->text().find(part) != std::string::npos; }

void RebootTest::SetUp() {
  // Both clocks are set before a thread or the service starts, so nothing started here sees the
  // real time first.
  nbase::SetClockForTesting(&clock_);
  utils::setTimeForTesting(kNowMs);
  ui_ = std::make_unique<ui::headless::UiThread>();
  // Chosen before the first window is created.
  ui::headless::UseHeadlessBackend();
  for (int id = 1; id <= 14; ++id) {
    workers_.push_back(std::make_unique<WorkerThread>(id));
    workers_.back()->Start();
  }
  service_ = std::make_unique<service::Service>();
  // A failed assertion leaves SetUp at once, but GoogleTest still runs TearDown, which is why
  // TearDown tests its pointers for null.
  ASSERT_TRUE(service_->start());
  http_ = makeTestHttpManager(*service_, kHome / "screenshot");
  // The environment variable must name the source tree, since the kit loads its resources from
  // there.
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), nullptr, false);
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());

  GlobalData& data = GlobalData::instance();
  *data.user() = UserInfo();
  data.user()->userId = kUser;
  data.user()->token = "tok-10001-a1b2c3";
  data.user()->mobilePhone = "13800000001";
  data.setTokenExpired(false);
  *data.devices() = DeviceTables();
  // addDevice appends to this list, so ids left by an earlier test would otherwise stay in it.
  data.shownPadIds().clear();
  for (std::int32_t id : {kOwnedA, kOwnedB, kOwnedC, kOwnedD}) addDevice(id, kUser, false);
  addDevice(kOthers, kOtherUser, false);

  // The handler holds its own shared_ptr to the counter instead of this, so it does not depend on
  // the fixture's lifetime.
  reloadSubscription_ = EventBus<>::instance().subscribe("EVENT_REQ_PADINFOLIST", [reloads = reloads_] { ++*reloads; });

  main_ = std::make_unique<ui::Window>();
  main_->Create(nullptr, L"MainForm", WS_POPUP, 0, {100, 60, 1300, 860});
  main_->AttachDialog(new ui::Box());
  main_->ShowWindow(true, true);
}

void RebootTest::TearDown() {
  EventBus<>::instance().unsubscribe("EVENT_REQ_PADINFOLIST", reloadSubscription_);
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  if (main_ && main_->IsWindow()) main_->DestroyWindow();
  closeNotices();
  // Lets work posted by the closing windows run while the main window object and the kit still
  // exist.
  if (ui_) ui_->RunUntilIdle();
  main_.reset();
  ui::GlobalManager::Shutdown();
  if (service_) service_->stop();
  // Destroying the workers stops them, so no task of theirs can still be using the HTTP manager or
  // the service when those go next.
  workers_.clear();
  http_.reset();
  service_.reset();
  // A second pump, for what the workers posted back before they stopped.
  if (ui_) ui_->RunUntilIdle();
  ui_.reset();
  *GlobalData::instance().devices() = DeviceTables();
  GlobalData::instance().shownPadIds().clear();
  utils::releaseTimeForTesting();
  nbase::SetClockForTesting(nullptr);
}

// The HTTP manager is only borrowed: the context must not be used after TearDown resets http_.
RebootContext RebootTest::context() const {
  RebootContext c;
  c.http = http_.get();
  c.apiBase = service_->apiBaseUrl();
  return c;
}

// A repeated id replaces the record in padInfos but is added to both id lists a second time.
void RebootTest::addDevice(std::int32_t id, std::int64_t owner, bool ticked) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = id;
  pad->userId = owner;
  pad->selected = ticked;
  {
    auto tables = GlobalData::instance().devices();
    tables->padInfos[id] = pad;
    tables->allPadIds.push_back(id);
  }
  GlobalData::instance().shownPadIds().push_back(id);
}

// Sets the whole selection rather than adding to it: tick({201, 203}) also unticks 202, 204 and
// 265, and an empty list unticks everything. Ids not in the table are ignored.
void RebootTest::tick(const std::vector<std::int32_t>& ids) {
  auto tables = GlobalData::instance().devices();
  for (auto& [id, pad] : tables->padInfos) {
    if (pad) pad->selected = std::find(ids.begin(), ids.end(), id) != ids.end();
  }
}

std::int32_t RebootTest::seedTask(const std::set<std::int32_t>& targets, int scheduleType, const std::string& time,
                                  const std::vector<int>& weekDays) {
  service::TimedTask task;
  task.userId = kUser;
  task.taskName = "定时重启任务";
  task.scheduleType = scheduleType;
  task.scheduleRule["time"] = time;
  if (scheduleType == 3) {
    // Created as an array first, so an empty weekDays is stored as [] and not left out.
    task.scheduleRule["weekDays"] = Json::Value(Json::arrayValue);
    for (int day : weekDays) task.scheduleRule["weekDays"].append(day);
  }
  task.startTime = "2026-12-01 00:00:00";
  task.remark = "客户端创建的定时重启任务";
  task.targets = targets;
  // Service threads use the same records, so the id is taken and the task stored under one lock.
  std::lock_guard<std::mutex> guard(tasks().lock);
  task.taskId = tasks().nextTaskId++;
  tasks().tasks[task.taskId] = task;
  return task.taskId;
}

// An unknown task and a task without devices both give an empty set.
std::set<std::int32_t> RebootTest::taskTargets(std::int32_t taskId) {
  std::lock_guard<std::mutex> guard(tasks().lock);
  auto found = tasks().tasks.find(taskId);
  return found == tasks().tasks.end() ? std::set<std::int32_t>{} : found->second.targets;
}

bool RebootTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test_support::pumpUntil(*ui_, done, timeout);
}

void RebootTest::advance(std::chrono::milliseconds delta) {
  test_support::advanceClock(clock_, *ui_, delta);
}

std::vector<service::LoggedRequest> RebootTest::requests(const std::string& path) const {
  std::vector<service::LoggedRequest> out;
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

Json::Value RebootTest::bodyOf(const service::LoggedRequest& request) {
  Json::Value body;
  parseJsonString(request.body, body);
  return body;
}

void RebootTest::answer(const std::string& path, const std::string& body, int status) {
  service::Switch s;
  s.status = status;
  s.body = body;
  service_->context().switches().set(path, s);
}

void RebootTest::delay(const std::string& path, std::chrono::milliseconds wait) {
  service::Switch s;
  s.delay = wait;
  service_->context().switches().set(path, s);
}

// Status and body are those of a good reply, so the broken connection is the only thing wrong with
// it; 4 bytes cannot hold the whole body.
void RebootTest::cut(const std::string& path) {
  service::Switch s;
  s.status = 200;
  s.body = R"({"code":200,"msg":"success","data":{"records":[],"total":0}})";
  s.cutConnection = true;
  s.cutAfterBytes = 4;
  service_->context().switches().set(path, s);
}

void RebootTest::clearSwitch(const std::string& path) { service_->context().switches().clear(path); }

std::vector<std::wstring> RebootTest::noticeTexts() {
  std::vector<std::wstring> texts;
  for (const auto& notice : reboot_ui::openNotices()) texts.push_back(notice.text);
  return texts;
}

// An empty title matches a box with any title. Toasts are passed over, even with the same text.
bool RebootTest::hasNotice(const std::wstring& text, const std::wstring& title) {
  for (const auto& notice : reboot_ui::openNotices()) {
    if (!notice.toast && notice.text == text && (title.empty() || notice.title == title)) return true;
  }
  return false;
}

bool RebootTest::hasToast(const std::wstring& text) {
  for (const auto& notice : reboot_ui::openNotices()) {
    if (notice.toast && notice.text == text) return true;
  }
  return false;
}

bool RebootTest::answerBox(const std::wstring& text, const wchar_t* button) {
  for (const auto& notice : reboot_ui::openNotices()) {
    if (notice.toast || notice.text != text) continue;
    ui::Control* control = notice.window->FindControl(button);
    if (!control) return false;
    // Returns right after the click, because a closing box may change the open notices this loop
    // walks.
    click(control);
    return true;
  }
  return false;
}

// The list is asked for again on each pass, so the loop ends only because DestroyWindow takes the
// notice out of it.
void RebootTest::closeNotices() {
  while (!reboot_ui::openNotices().empty()) reboot_ui::openNotices().front().window->DestroyWindow();
}

ui::Window* RebootTest::findWindow(const std::wstring& className, const std::wstring& name) {
  return ui::Window::FindTopWindow(className, name);
}

// A failed assertion leaves only this function; the calling test goes on. The pump at the end
// means handlers posted by the click have run on return. Tests that press a disabled control call
// ui::headless::Click directly, as its failure would be an error here.
void RebootTest::click(ui::Control* control) {
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(ui::headless::Click(control)) << ui::WideToUtf8(control->GetName());
  ui_->RunUntilIdle();
}

}  // namespace reboot_test
