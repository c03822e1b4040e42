/*
 * Gives a request's two reply callbacks one shared owner, so that when the last of them is
 * released and neither has run, the no-reply action runs instead.
 */
#include "login/request_outcome.h"

std::shared_ptr<RequestOutcome> RequestOutcome::make(std::function<void()> none) {
  return std::shared_ptr<RequestOutcome>(new RequestOutcome(std::move(none)));
}

RequestOutcome::~RequestOutcome() {
  // Runs on whichever thread drops the last reference.
  if (!settled_.load() && none_) none_();
}

HttpSuccessCallback RequestOutcome::success(HttpSuccessCallback callback) {
  return [self = shared_from_this(), callback = std::move(callback)](const Json::Value& reply) {
    self->settled_.store(true);
    if (callback) callback(reply);
  };
}

HttpFailureCallback RequestOutcome::failure(HttpFailureCallback callback) {
  return [self = shared_from_this(), callback = std::move(callback)](int code, const std::wstring& message) {
    self->settled_.store(true);
    if (callback) callback(code, message);
  };
}
