#pragma once
// The world of the main-window tests: a fresh data folder, the worker threads by id, the local
// service in-process, an API manager aimed at it, the headless kit over the program's own
// resources, the first account signed in, and a hand-moved clock for the window's timers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "login/login_context.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/clock.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/headless/driver.h"
#include "service/main_records.h"
#include "service/request_log.h"
#include "service/service.h"
#include "tests/support/id_thread.h"

namespace main_test {

using test_support::IdThread;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the main window as the login does and waits until its first device list is shown.
  MainForm* openMain(bool waitForList = true);
  // Scrolls the card grid until the device's card is in view and filled: only such a card
  // previews.
  bool showCardInView(int equipmentId);
  LoginContext context();
  // Pumps the UI thread until done() holds or the time runs out.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the worker threads have finished what they had under way (requests waiting for a
  // reply included) and the UI thread has run what they posted: for replies that leave no trace.
  bool drain();
  // Moves the hand clock and lets the work that became due run.
  void advance(std::chrono::milliseconds delta);

  service::MainRecords& records() { return service_->context().store<service::MainRecords>(); }
  // Requests the service answered on a path (API base included), in arrival order.
  std::vector<service::LoggedRequest> requests(const std::string& path) const;
  int count(const std::string& path) const { return static_cast<int>(requests(path).size()); }
  void answer(const std::string& path, const std::string& body, int status = 200);
  void clearSwitch(const std::string& path);
  // Texts of the open boxes and toasts.
  static std::vector<std::wstring> openNoticeTexts();
  static bool hasNotice(const std::wstring& text);

  static std::string api(const std::string& path) { return std::string("/quenvar/api") + path; }

  nbase::ManualClock clock_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<IdThread>> workers_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;
  MainForm* main_ = nullptr;
  std::weak_ptr<void> alive_;
  int relaunches_ = 0;
  int quits_ = 0;
};

}  // namespace main_test
