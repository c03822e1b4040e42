#include "telemetry/telemetry_post.h"

#include "core/app_environment.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"

namespace {

// Held by both callbacks of one post; the post stops counting once the request task and its
// callbacks are gone, whether the request ran, failed or was dropped unsent.
struct InFlightTicket {
  explicit InFlightTicket(std::shared_ptr<std::atomic<int>> count) : count(std::move(count)) {}
  ~InFlightTicket() { count->fetch_sub(1); }
  std::shared_ptr<std::atomic<int>> count;
};

HttpManager& telemetryHttp() {
  static HttpManager http(HttpManagerOptions{
      .api = CurlOptions{std::chrono::milliseconds(TelemetryPost::kConnectTimeoutMs),
                         std::chrono::milliseconds(TelemetryPost::kTotalTimeoutMs)}});
  return http;
}

HttpManager& essentialHttp() {
  static HttpManager http(HttpManagerOptions{
      .api = CurlOptions{std::chrono::milliseconds(TelemetryPost::kEssentialConnectTimeoutMs),
                         std::chrono::milliseconds(TelemetryPost::kEssentialTotalTimeoutMs)},
      .keepAtShutdown = true});
  return http;
}

}  // namespace

TelemetryPost& TelemetryPost::instance() {
  static TelemetryPost post([] { return AppEnvironment::instance().analysisLogUrl(); });
  return post;
}

TelemetryPost::TelemetryPost(UrlSource url, int maxInFlight)
    : url_(std::move(url)), maxInFlight_(maxInFlight), inFlight_(std::make_shared<std::atomic<int>>(0)) {}

bool TelemetryPost::post(std::string body, const std::string& appId, OnSuccess onSuccess, OnFailure onFailure,
                         Delivery delivery) {
  // Counted in only while there is room: a post turned away never shows in the count, which
  // others read from any thread.
  int underWay = inFlight_->load();
  do {
    if (underWay >= maxInFlight_ && delivery == Delivery::kDroppable) {
      kavo::info("Telemetry event dropped appId={} bytes={} postsUnderWay={}", appId, body.size(), underWay);
      return false;
    }
  } while (!inFlight_->compare_exchange_weak(underWay, underWay + 1));
  auto ticket = std::make_shared<InFlightTicket>(inFlight_);
  HttpManager& http = delivery == Delivery::kEssential ? essentialHttp() : telemetryHttp();
  http.http_post_protobuf(
      url_(), std::move(body),
      [ticket, onSuccess = std::move(onSuccess)](const Json::Value&) {
        if (onSuccess) onSuccess();
      },
      [ticket, onFailure = std::move(onFailure)](int code, const std::wstring& message) {
        if (onFailure) onFailure(code, utils::wideToUtf8(message));
      },
      appId);
  return true;
}
