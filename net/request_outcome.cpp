/*
 * The wrapped callbacks share ownership of the outcome, so its destructor, which decides on none_,
 * runs after the last of them is gone.
 */
#include "net/request_outcome.h"

std::shared_ptr<RequestOutcome> RequestOutcome::make(std::function<void()> none) {
  // make_shared could not reach the private constructor.
  return std::shared_ptr<RequestOutcome>(new RequestOutcome(std::move(none)));
}

RequestOutcome::~RequestOutcome() {
  if (!settled_.load() && none_) none_();
}

HttpSuccessCallback RequestOutcome::success(HttpSuccessCallback callback) {
  return [self = shared_from_this(), callback = std::move(callback)](const Json::Value& reply) {
    // An empty callback still settles the request.
    if (callback) callback(reply);
    self->settled_.store(true);
  };
}

HttpFailureCallback RequestOutcome::failure(HttpFailureCallback callback) {
  return [self = shared_from_this(), callback = std::move(callback)](int code, const std::wstring& message) {
    if (callback) callback(code, message);
    self->settled_.store(true);
  };
}
