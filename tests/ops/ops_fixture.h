#pragma once
// The world of the upload tests: worker threads by id, the local service in-process with its
// object storage, an API manager aimed at it, the first account signed in with phone 101 in the
// device table, a temporary folder for files, and the upload notices as a phone window's toasts
// would show them, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_manager.h"
#include "platform/base/framework_thread.h"
#include "platform/kit/headless/driver.h"
#include "service/request_log.h"
#include "service/service.h"
#include "service/storage/object_storage.h"
#include "tests/support/id_thread.h"

namespace ops_test {

using test_support::IdThread;

struct Notice {
  int equipmentId;
  std::wstring text;
  int durationMs;
  bool operator==(const Notice&) const = default;
};

class OpsServiceTest : public ::testing::Test {
 protected:
  static constexpr int kPhone = 101;  // a Baidu phone of the fixture's first account

  void SetUp() override;
  void TearDown() override;

  service::ObjectStorage& storage() { return service_->context().store<service::ObjectStorage>(); }
  // Requests the service answered on a path (API base included for API paths), in arrival order.
  std::vector<service::LoggedRequest> requests(const std::string& path) const;
  int count(const std::string& path) const { return static_cast<int>(requests(path).size()); }
  // Object PUTs the storage received.
  int storagePuts() const;
  void answer(const std::string& path, const std::string& body, std::chrono::milliseconds delay = {});
  void clearAnswers();
  // A test route of the service: GET answers its data, PUT sends the JSON body.
  Json::Value testGet(const std::string& path) const;
  void testPut(const std::string& path, const std::string& body) const;

  // A file of the temporary folder with these bytes.
  std::filesystem::path writeFile(const std::string& name, const std::string& bytes) const;
  std::vector<Notice> notices() const;
  std::vector<std::wstring> noticeTexts() const;
  void clearNotices();
  // Pumps the UI thread until done() holds or the time runs out.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  static std::string api(const std::string& path) { return std::string("/quenvar/api") + path; }

  std::unique_ptr<ui::headless::UiThread> ui_;
  std::vector<std::unique_ptr<IdThread>> workers_;
  std::unique_ptr<service::Service> service_;
  std::unique_ptr<HttpManager> http_;
  std::filesystem::path dir_;

 private:
  mutable std::mutex noticesLock_;
  std::vector<Notice> notices_;
  int subscription_ = 0;
};

}  // namespace ops_test
