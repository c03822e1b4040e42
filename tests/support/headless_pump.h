#pragma once
// Driving the headless UI thread from a test: run its posted work until a condition holds, or
// move the test clock on and run what fell due.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/clock.h"
#include "platform/kit/headless/driver.h"
#include "tests/support/deadline.h"

namespace test_support {

// False when the time runs out first. The short sleep between rounds lets worker threads post.
inline bool pumpUntil(ui::headless::UiThread& ui, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout) {
  const auto deadline = deadlineIn(timeout);
  while (true) {
    ui.RunUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline void advanceClock(nbase::ManualClock& clock, ui::headless::UiThread& ui, std::chrono::milliseconds delta) {
  clock.Advance(std::chrono::duration_cast<nbase::TimeDelta>(delta));
  ui.RunUntilIdle();
}

}  // namespace test_support
