/*
 * Each test runs between a Startup of the global manager on the test resources and its Shutdown,
 * while log lines collect in logs_ under log_lock_ for Logged to search by substring.
 */
#pragma once
// Shared set-up of the kit tests: a UI thread, the headless backend, the test resources, and
// the kit's log lines captured for checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::headless::UseHeadlessBackend();
    ui::SetLogHandler([this](ui::LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> guard(log_lock_);
      logs_.push_back(line);
    });
    ui::GlobalManager::Startup(ui::Utf8ToWide(ResRoot()), factory_, false);
  }
  void TearDown() override {
    // Queued work runs while the manager and the log handler are still in place; the handler
    // captures this, so it is removed before the fixture goes.
    ui_.RunUntilIdle();
    ui::SetLogHandler({});
    ui::GlobalManager::Shutdown();
  }

  static std::string ResRoot() {
    const char* src = std::getenv("KAVO_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/kit/res/";
  }

  bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> guard(log_lock_);
    for (const auto& line : logs_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  ui::headless::UiThread ui_;
  ui::CreateControlCallback factory_;
  std::mutex log_lock_;
  std::vector<std::string> logs_;
};
