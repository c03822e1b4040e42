#pragma once
// A request whose reply neither succeeds nor fails (the transport broke, the reply was not
// JSON, the token had expired) calls none of its callbacks. Wrapping the callbacks here gives
// such a request an ending too: once every copy of the wrapped callbacks is gone without one
// of them having run to its end, `none` runs, on the thread that dropped the last copy. A
// callback that throws has not settled the request, so its ending still comes.
#include <atomic>
#include <functional>
#include <memory>

#include "net/http_callbacks.h"

class RequestOutcome : public std::enable_shared_from_this<RequestOutcome> {
 public:
  static std::shared_ptr<RequestOutcome> make(std::function<void()> none);
  ~RequestOutcome();

  HttpSuccessCallback success(HttpSuccessCallback callback);
  HttpFailureCallback failure(HttpFailureCallback callback);

 private:
  explicit RequestOutcome(std::function<void()> none) : none_(std::move(none)) {}
  std::function<void()> none_;
  std::atomic<bool> settled_{false};
};
