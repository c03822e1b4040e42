#pragma once
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/win/gtk_env.h"
#include "tests/support/display_lock.h"
#include "tests/support/deadline.h"

// Tests that need the X display (run under xvfb-run); skipped where there is none.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !win::EnsureGtk()) GTEST_SKIP() << "no display";
    lock_ = std::make_unique<DisplayLock>();
  }
  void TearDown() override { lock_.reset(); }

  // Runs the default main context until done() holds or the time-out passes.
  static bool RunLoopUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = test_support::deadlineIn(timeout);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // A short timer bounds each wait, so that the deadline is checked.
      g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
      g_main_context_iteration(nullptr, TRUE);
    }
    return true;
  }

 private:
  std::unique_ptr<DisplayLock> lock_;
};
