/*
 * Runs Qiracore sessions against simulated phones behind a local TLS service and records what each
 * side did. The service and the telemetry chain are built once for a suite, while each test gets a
 * fresh UI thread and workers. Log lines are gathered in one shared list and window calls in a
 * list for each form, both behind locks because they can be written from other threads. Tests
 * start a session, act on it directly or through the service's test routes, and wait with
 * runUntil, which pumps the UI thread, before they read the records.
 */
#include "session_fixture.h"

#include <httplib.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "platform/base/thread_registry.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "service/service.h"
#include "support/process_data_home.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"
#include "vendor_test_support.h"
#include "tests/support/headless_pump.h"

namespace session_test {
namespace {

// At namespace scope this is set up before main runs, so the folder is settled before a test first
// asks for it.
const auto kDataHome = test_support::processDataHome("session-test");

class CollectingSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is a view without a closing zero, so it is copied by its length. It is the bare
    // message without time or level, which is why the level is kept beside it as the error mark.
    LogLines::instance().add(std::string(msg.payload.data(), msg.payload.size()), msg.level >= spdlog::level::err);
  }
  void flush_() override {}
};

// The service's certificate is checked against the ca.pem in its own folder, so a request fails if
// that file does not match the running service.
std::unique_ptr<httplib::SSLClient> client(int port) {
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  c->set_ca_cert_path((service::certDir() / "ca.pem").string());
  c->enable_server_certificate_verification(true);
  return c;
}

}  // namespace

LogLines& LogLines::instance() {
  static LogLines lines;
  return lines;
}

void LogLines::install() {
  auto logger = std::make_shared<spdlog::logger>("session-test", std::make_shared<CollectingSink>());
  // Many of the lines that tests count may be below info level, so debug lines have to be let
  // through. Only what goes through spdlog's default logger is collected.
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(logger);
}

void LogLines::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
}

void LogLines::add(const std::string& line, bool error) {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.emplace_back(line, error);
}

// Counts lines, not finds: a line that holds the part twice adds 1.
int LogLines::count(const std::string& part) {
  std::lock_guard<std::mutex> hold(lock_);
  int n = 0;
  for (const auto& [line, error] : lines_) n += line.find(part) != std::string::npos;
  return n;
}

int LogLines::errorCount(const std::string& part) {
  std::lock_guard<std::mutex> hold(lock_);
  int n = 0;
  for (const auto& [line, error] : lines_) n += error && line.find(part) != std::string::npos;
  return n;
}

std::vector<std::string> LogLines::matching(const std::string& part) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  for (const auto& [line, error] : lines_) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Keeps only the newest frame. Sharing its ownership keeps the frame alive for lastWidth after the
// sender has let it go.
void KeepingRenderer::onFrame(std::shared_ptr<qiracore::VideoFrame> frame) {
  std::lock_guard<std::mutex> hold(lock_);
  ++frames_;
  last_ = std::move(frame);
}

int KeepingRenderer::lastWidth() {
  std::lock_guard<std::mutex> hold(lock_);
  return last_ ? last_->width : 0;
}

int KeepingRenderer::frames() {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_;
}

void RecordingForm::onErrorCb(int code, const std::wstring& message, void*) {
  // The message is added only when there is one, so a test expects "error 5" for a bare code and
  // "error 5 text" otherwise.
  add("error " + std::to_string(code) + (message.empty() ? "" : " " + utils::wideToUtf8(message)));
}

void RecordingForm::add(const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  // The calling thread is stored with each call, which lets a test check where a callback ran.
  calls_.emplace_back(call, nbase::CurrentThreadId());
}

bool RecordingForm::has(const std::string& call) { return threadOf(call) != -2; }

// Looks for the whole text, not a part of it as LogLines does, and gives the thread of the first
// such call. The -2 stands for no such call, and has relies on it.
int RecordingForm::threadOf(const std::string& call) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [c, thread] : calls_) {
    if (c == call) return thread;
  }
  return -2;
}

std::vector<std::string> RecordingForm::calls() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  for (const auto& [c, thread] : calls_) out.push_back(c);
  return out;
}

vendor_test::LinkService* SessionTest::service_ = nullptr;
TelemetryPost* SessionTest::post_ = nullptr;
QualitySession* SessionTest::quality_ = nullptr;
LaunchStateTracker* SessionTest::tracker_ = nullptr;
TelemetryReporter* SessionTest::reporter_ = nullptr;

void SessionTest::SetUpTestSuite() {
  // Installed first, so that lines written while the service and telemetry start also go to the
  // collector.
  LogLines::instance().install();
  std::filesystem::create_directories(AppEnvironment::instance().dataDir());
  service_ = new vendor_test::LinkService(2, "7");
  const std::string endpoint = service_->service().origin() + "/open/event/analysisLog";
  post_ = new TelemetryPost([endpoint] { return endpoint; });
  // Each of these objects keeps to the ones built before it: the tracker takes the quality
  // session, and the reporter takes both the sender and the tracker. TearDownTestSuite deletes
  // them in the reverse order for that reason.
  quality_ = new QualitySession(*post_);
  tracker_ = new LaunchStateTracker(kDataHome / "logs", *quality_);
  reporter_ = new TelemetryReporter(*post_, *tracker_);
  GlobalData::instance().updateUser([](UserInfo& u) { u.userId = kUser; });
}

void SessionTest::TearDownTestSuite() {
  delete reporter_;
  delete tracker_;
  delete quality_;
  delete post_;
  delete service_;
  service_ = nullptr;
}

// The UI thread comes before the workers, and the log and telemetry are cleared last, so that a
// test counts only what it caused itself. Stored levels and the recovering flag outlive a test and
// are put back here.
void SessionTest::SetUp() {
  ui_ = std::make_unique<ui::headless::UiThread>();
  for (int id = 1; id <= 14; ++id) {
    workers_.push_back(std::make_unique<IdThread>(id));
    workers_.back()->Start();
  }
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", service_->linkPort());
  auto& storage = StorageManager::instance();
  storage.setInt("quality_level", 1);
  storage.setInt("camera_level", 0);
  storage.setInt("microphone_level", 0);
  GlobalData::instance().viewState()->syncRecovering = false;
  LogLines::instance().clear();
  clearTelemetry();
}

void SessionTest::TearDown() {
  utils::releaseTimeForTesting();
  // The workers end while the UI thread still exists, since their last tasks may post to it.
  workers_.clear();
  ui_.reset();
}

bool SessionTest::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Pumping while waiting lets callbacks posted to this thread run. A plain sleep would hold them
  // back, and the condition might never come true.
  return test_support::pumpUntil(*ui_, done, timeout);
}

std::shared_ptr<PadInfo> SessionTest::pad(const std::string& padCode, int status, int cvmStatus) {
  auto info = std::make_shared<PadInfo>();
  info->padCode = padCode;
  info->equipmentId = 104;
  info->status = status;
  info->cvmStatus = cvmStatus;
  // The same supplier type that the link service is started with in SetUpTestSuite.
  info->supplierType = "7";
  return info;
}

// A null window gives a preview session. The window is handed over as a plain pointer, so the
// caller has to keep it alive for as long as the session uses it.
std::unique_ptr<PadControlQir> SessionTest::session(std::shared_ptr<PadInfo> info, PadFormBase* window) {
  auto s = std::make_unique<PadControlQir>(std::move(info), *reporter_);
  s->setPadBase(window);
  return s;
}

std::unique_ptr<PadControlQir> SessionTest::running(RecordingForm& window, const std::string& padCode) {
  auto s = session(pad(padCode), &window);
  s->start();
  // ASSERT_TRUE cannot be used in a function that returns a value. If the first frame does not
  // come, the test is marked as failed but still gets the session back.
  EXPECT_TRUE(runUntil([&] { return s->isRunning(); })) << "no first frame from " << padCode;
  return s;
}

bool SessionTest::postService(const std::string& path, const Json::Value& body) {
  auto reply = client(service_->service().port())->Post(path, body.toStyledString(), "application/json");
  // The reply is empty when no connection was made, so it is tested before its status is read.
  return reply && reply->status == 200;
}

bool SessionTest::deleteService(const std::string& path) {
  auto reply = client(service_->service().port())->Delete(path);
  return reply && reply->status == 200;
}

Json::Value SessionTest::getService(const std::string& path) {
  auto reply = client(service_->service().port())->Get(path);
  Json::Value value;
  if (reply && reply->status == 200) parseJsonString(reply->body, value);
  return value;
}

// One upload can carry several logs, so both levels are walked and the params that match the pad
// code are put in one list. A failed request gives a null value, which is not an array, and so an
// empty list.
std::vector<Json::Value> SessionTest::playEvents(const std::string& padCode) {
  std::vector<Json::Value> out;
  const Json::Value uploads = getService("/open/event/analysisLog/records?eventId=phone_play");
  if (!uploads.isArray()) return out;
  for (const auto& upload : uploads) {
    for (const auto& log : upload["logs"]) {
      if (log["params"]["padCode"].asString() == padCode) out.push_back(log["params"]);
    }
  }
  return out;
}

std::vector<std::string> SessionTest::phoneInputs(const std::string& padCode) {
  return service_->phone(padCode)->inputs();
}

Json::Value SessionTest::phoneHellos(const std::string& padCode) {
  // After a failed request this indexes a null value, which gives null again and not an error.
  return getService("/_test/phone/" + padCode + "/hellos")["data"];
}

int SessionTest::phoneStreams(const std::string& padCode) {
  return static_cast<int>(service_->phone(padCode)->streams().size());
}

void SessionTest::clearTelemetry() { client(service_->service().port())->Delete("/open/event/analysisLog/records"); }

}  // namespace session_test
