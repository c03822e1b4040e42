#pragma once
// The world of the device-operation tests: worker threads by id, the local service in-process
// with an API manager aimed at it, the headless kit over the program's resources, user 10001
// signed in, a hand-moved clock for posted delays, captured log lines and the prompt events.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/pad_info.h"
#include "net/http_manager.h"
#include "platform/base/clock.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/headless/driver.h"
#include "service/batch_task_switches.h"
#include "service/request_log.h"
#include "service/service.h"

namespace ops_test {

class OpsWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void advance(std::chrono::milliseconds delta);

  // A device record in the session store, shown and selected; its pad code "PC<id>" unless given.
  std::shared_ptr<PadInfo> addPad(int id, const std::string& supplierType, std::int32_t configId = 22,
                                  const std::string& padCode = "");
  // A phone of the service's fixture for the user.
  void addServicePhone(int id, const std::string& supplierType, std::int32_t configId, const std::string& padCode,
                       const std::string& dcName = "华北一区");
  // A phone's pad code as the service now has it.
  std::string servicePadCode(int id);

  std::vector<std::string> logLines(const std::string& containing) const;
  bool hasLog(const std::string& containing) const { return !logLines(containing).empty(); }
  // The id lists posted with "EVENT_UPDATE_PAD_OPERATION_PROMPT", in order.
  std::vector<std::vector<int>> promptEvents() const;
  int padListRequests() const;
  std::vector<service::LoggedRequest> requests(const std::string& pathEnd) const;
  service::BatchTaskSwitches& tasks() { return service_->context().store<service::BatchTaskSwitches>(); }
  std::string apiBase() const { return service_->apiBaseUrl(); }
  // Texts of the open message boxes (kit or shell) and toasts.
  static std::vector<std::wstring> boxTexts();
  static bool hasBox(const std::wstring& text);

  nbase::ManualClock clock_;
  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<nbase::FrameworkThread>> workers_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;

 private:
  struct Captured;
  std::shared_ptr<Captured> captured_;
};

}  // namespace ops_test
