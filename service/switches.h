#pragma once
// Per-route behaviour that tests switch on: a delay, a fixed answer, a cut connection.
#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace service {

struct Switch {
  std::chrono::milliseconds delay{0};  // wait before answering
  int status = 0;                       // answer with this status instead of the handler's
  std::optional<std::string> body;      // answer with this body instead of the handler's
  std::string contentType = "application/json";
  bool cutConnection = false;           // send the headers and cutAfterBytes of the body, then close
  std::size_t cutAfterBytes = 0;
};

// Keyed by the request path without its query. The key kEveryRoute switches every route that
// has no switch of its own, except the test routes under "/_test/" (so that a test can still
// change and clear switches while every API answers the same malformed body). Thread-safe.
class Switches {
 public:
  static constexpr const char* kEveryRoute = "*";

  void set(const std::string& path, Switch s);
  void clear(const std::string& path);
  void clearAll();
  // The switch in force for a request path; each call is one request it answers.
  std::optional<Switch> find(const std::string& path) const;
  // How many requests the switch set under this key has answered so far.
  std::size_t hits(const std::string& key) const;

  // Waits for the delay unless the service stops first; false when it stopped.
  bool wait(std::chrono::milliseconds delay);
  // Ends every wait under way and every later one.
  void interrupt();

 private:
  mutable std::mutex lock_;
  std::condition_variable stopped_;
  bool interrupted_ = false;
  std::map<std::string, Switch> switches_;
  mutable std::map<std::string, std::size_t> hits_;
};

}  // namespace service
