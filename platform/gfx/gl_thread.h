#pragma once
// The one thread on which a device's GL context is current for the context's whole life. EGL lets
// a context be current on one thread at a time, and frames reach a device on whichever vendor or
// relay thread brought them: without a thread of its own, the context had to be released after
// every Present and bound again with the next.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace gfx {

class GlThread {
 public:
  GlThread();
  // Returns once the thread has ended; jobs still to run are run first.
  ~GlThread();
  GlThread(const GlThread&) = delete;
  GlThread& operator=(const GlThread&) = delete;

  // Runs the job on the thread and returns when it has run. Any thread, one job at a time.
  void run(const std::function<void()>& job);

 private:
  void loop();

  std::mutex callers_;  // one job in the slot at a time
  std::mutex lock_;     // guards the fields below
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;
  std::uint64_t finished_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace gfx
