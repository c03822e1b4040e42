/*
 * Hooks the server's creation of its thread pool to raise a shared flag, which waitUntilServing
 * polls every millisecond together with the running state. Construct it before the server listens,
 * or the hook is not used.
 */
#include "service/request_pool.h"

#include <chrono>
#include <thread>

namespace service {

RequestPool::RequestPool(httplib::Server& server, std::size_t threads) {
  // The lambda holds its own share of the flag, so it stays valid if this object goes first.
  server.new_task_queue = [made = made_, threads] {
    auto* pool = new httplib::ThreadPool(threads);
    *made = true;
    return pool;
  };
}

void RequestPool::waitUntilServing(const httplib::Server& server) const {
  for (int i = 0; i < 2000 && !(server.is_running() && *made_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace service
