#pragma once
// The one factor every wait of the tests stretches by: a deadline sized for an idle machine
// fails a test that was only slow, under the race detector or on a busy machine.
#include <chrono>
#include <cstdlib>

namespace test_support {

// Under ThreadSanitizer everything runs several times slower.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kWaitScale = 4;
#else
inline constexpr int kWaitScale = 1;
#endif

// KAVO_DEADLINE_FACTOR (default 1) for slow machines, times the sanitizer's scale.
inline double deadlineFactor() {
  const char* text = std::getenv("KAVO_DEADLINE_FACTOR");
  const double factor = text ? std::atof(text) : 1.0;
  return (factor > 0 ? factor : 1.0) * kWaitScale;
}

inline std::chrono::milliseconds stretched(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(static_cast<long long>(base.count() * deadlineFactor()));
}

// The deadline of a wait that starts now.
inline std::chrono::steady_clock::time_point deadlineIn(std::chrono::milliseconds base) {
  return std::chrono::steady_clock::now() + stretched(base);
}

}  // namespace test_support
