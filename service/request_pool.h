#pragma once
// The request threads of one HTTP listener, started as requests need them, up to a bound, and
// kept afterwards. The library's own pool starts all of its threads at once: a service that
// answers a few requests at a time (a lone client, a test) would start a dozen threads it never
// uses, while a burst of slow requests still gets a thread each here, up to the bound.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

class RequestPool : public httplib::TaskQueue {
 public:
  explicit RequestPool(std::size_t maxThreads);
  ~RequestPool() override;
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  void enqueue(std::function<void()> work) override;
  // Runs what is queued, then ends every thread.
  void shutdown() override;
  std::size_t threads() const;
  // Threads waiting for a request.
  std::size_t idle() const;

 private:
  void run();

  const std::size_t maxThreads_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;  // guarded by lock_
  std::vector<std::thread> threads_;        // guarded by lock_
  std::size_t idle_ = 0;                    // guarded by lock_
  bool stopping_ = false;                   // guarded by lock_
};

}  // namespace service
