#pragma once
// The world of the scheduled-reboot tests: a fresh data folder, the worker threads by id, the
// local service in-process with its tasks, an API manager aimed at it, the headless kit over
// the program's own resources, the first account signed in with its devices in the device
// table, a plain window standing for the main window, and a hand-moved clock for the delays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "net/http_manager.h"
#include "platform/base/clock.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/window.h"
#include "reboot/scheduled_reboot_service.h"
#include "service/request_log.h"
#include "service/service.h"
#include "service/timed_task_records.h"

namespace spdlog {
class logger;
}

namespace reboot_test {

class WorkerThread : public nbase::FrameworkThread {
 public:
  explicit WorkerThread(int id);
  ~WorkerThread() override { Stop(); }

 protected:
  void Init() override;
  void Cleanup() override;

 private:
  int id_;
};

// Every line logged while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool has(const std::string& part) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// The user's own phones and one of another account authorised to him.
inline constexpr std::int32_t kOwnedA = 201;
inline constexpr std::int32_t kOwnedB = 202;
inline constexpr std::int32_t kOwnedC = 203;
inline constexpr std::int32_t kOwnedD = 204;
inline constexpr std::int32_t kOthers = 265;

class RebootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  RebootContext context() const;
  // Puts a device into the device table (owner, ticked) and the main window's shown ids.
  void addDevice(std::int32_t id, std::int64_t owner, bool ticked);
  void tick(const std::vector<std::int32_t>& ids);
  // A task of the signed-in user straight into the service.
  std::int32_t seedTask(const std::set<std::int32_t>& targets, int scheduleType = 3,
                        const std::string& time = "03:00:00", const std::vector<int>& weekDays = {1, 3});
  std::set<std::int32_t> taskTargets(std::int32_t taskId);
  service::TimedTaskRecords& tasks() { return service_->context().store<service::TimedTaskRecords>(); }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void advance(std::chrono::milliseconds delta);

  std::vector<service::LoggedRequest> requests(const std::string& path) const;
  int count(const std::string& path) const { return static_cast<int>(requests(path).size()); }
  static Json::Value bodyOf(const service::LoggedRequest& request);
  void answer(const std::string& path, const std::string& body, int status = 200);
  void delay(const std::string& path, std::chrono::milliseconds wait);
  void cut(const std::string& path);
  void clearSwitch(const std::string& path);
  static std::string api(const std::string& name) { return "/quenvar/api/timedtask/kcPadTimedTask/" + name; }

  // The open boxes and toasts of the scheduled-reboot windows.
  static bool hasNotice(const std::wstring& text, const std::wstring& title = L"");
  static bool hasToast(const std::wstring& text);
  static std::vector<std::wstring> noticeTexts();
  // Clicks a button of the open box with that text; false when there is none.
  bool answerBox(const std::wstring& text, const wchar_t* button);
  // Closes every box and toast still open.
  void closeNotices();
  static ui::Window* findWindow(const std::wstring& className, const std::wstring& name);
  void click(ui::Control* control);

  // "EVENT_REQ_PADINFOLIST" posts seen since SetUp.
  int deviceListReloads() const { return *reloads_; }

  nbase::ManualClock clock_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<WorkerThread>> workers_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;
  std::unique_ptr<ui::Window> main_;
  std::shared_ptr<int> reloads_ = std::make_shared<int>(0);
  int reloadSubscription_ = 0;
};

}  // namespace reboot_test
