#pragma once
// Every request the service answered through its routes, in arrival order: method, path and
// query text as received. Tests read it to check which requests a window sent and in which order.
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct LoggedRequest {
  std::string method;
  std::string path;   // without the query
  std::string target; // path with the query as received
  std::string body;
};

class RequestLog {
 public:
  void record(LoggedRequest request) {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(std::move(request));
  }
  std::vector<LoggedRequest> all() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<LoggedRequest> requests_;
};

}  // namespace service
