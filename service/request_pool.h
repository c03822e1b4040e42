#pragma once
// The HTTP library makes its pool of request threads only once it listens, after it says it
// runs: a start() that returned then would leave a caller counting the process's threads short
// of the pool's. Made before the server listens, it sizes the pool and tells when it exists.
#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace service {

class RequestPool {
 public:
  RequestPool(httplib::Server& server, std::size_t threads);
  // Returns once the server runs with its pool (at most about two seconds).
  void waitUntilServing(const httplib::Server& server) const;

 private:
  std::shared_ptr<std::atomic<bool>> made_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace service
