#pragma once
// The HTTP library listens with a queue of five connections: a burst of requests (a window
// opening while others load, a batch) overflows it, and each connection dropped there waits a
// second or more for its retry. Made before the server binds, widen() after it.
#include <httplib.h>

#include <memory>

namespace service {

class ListenBacklog {
 public:
  explicit ListenBacklog(httplib::Server& server);
  // Lets the bound socket queue as many connections as the system allows.
  void widen() const;

 private:
  std::shared_ptr<int> socket_ = std::make_shared<int>(-1);
};

}  // namespace service
