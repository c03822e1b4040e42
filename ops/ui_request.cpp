/*
 * Funnels the three ways a POST can end into one Outcome, handed to the caller on the UI thread,
 * and counts requests for the loading overlay.
 */
#include "ops/ui_request.h"

#include <memory>

#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/window_impl_base.h"

namespace ops_req {

void post(HttpManager& http, const std::string& url, const std::string& body, std::function<void(const Outcome&)> done) {
  auto finish = [done = std::move(done)](Outcome outcome) {
    nbase::PostTask(0, [done, outcome = std::move(outcome)] { done(outcome); });
  };
  http.http_post(
      url, body,
      [finish](const Json::Value& reply) {
        Outcome outcome;
        outcome.kind = Outcome::kAccepted;
        outcome.reply = reply;
        finish(std::move(outcome));
      },
      [finish](int code, const std::wstring& message) {
        Outcome outcome;
        outcome.kind = Outcome::kRefused;
        outcome.code = code;
        outcome.message = message;
        finish(std::move(outcome));
      },
      false,
      [finish](int code) {
        // The kind keeps its default, kTransportFailed.
        Outcome outcome;
        outcome.code = code;
        finish(std::move(outcome));
      });
}

void Waiting::begin() {
  // Only the first of overlapping requests shows the overlay and only the last hides it: begin,
  // begin, end, end switches it once each way.
  if (pending_++ == 0) window_.ShowLoadingTips(true);
}

void Waiting::end() {
  // An end without a begin is ignored, so the count stays at 0 or above.
  if (pending_ > 0 && --pending_ == 0) window_.ShowLoadingTips(false);
}

}  // namespace ops_req
