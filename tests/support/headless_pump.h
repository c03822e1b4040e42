#pragma once
// Driving the headless UI thread from a test: run its posted work until a condition holds, or
// move the test clock on and run what fell due.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/thread_registry.h"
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

// Waits until each thread of threadIds has run everything posted to it before now, the task under
// way included (a request waiting for its reply), and the UI thread has run what they posted:
// the end of work that leaves no trace to wait for. False when the time runs out first.
inline bool drainThreads(ui::headless::UiThread& ui, const std::vector<int>& threadIds,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  // Work the UI thread has yet to hand to the threads goes first.
  ui.RunUntilIdle();
  auto left = std::make_shared<std::atomic<int>>(static_cast<int>(threadIds.size()));
  for (int id : threadIds) {
    if (!nbase::PostTask(id, [left] { --*left; })) --*left;
  }
  const bool drained = pumpUntil(ui, [left] { return left->load() == 0; }, timeout);
  // What the last of them posted may have come after the round that saw them done.
  ui.RunUntilIdle();
  return drained;
}

inline void advanceClock(nbase::ManualClock& clock, ui::headless::UiThread& ui, std::chrono::milliseconds delta) {
  clock.Advance(std::chrono::duration_cast<nbase::TimeDelta>(delta));
  ui.RunUntilIdle();
}

}  // namespace test_support
