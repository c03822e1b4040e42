#pragma once
// Hands serialized telemetry to the HTTP pool, fire and forget. At most a fixed number of
// posts may be under way at once; beyond that an event is dropped, so a dead telemetry host
// costs neither memory nor waiting. Posts go through an API manager of their own with short
// time-outs, so an unreachable host holds a pool thread for seconds, not minutes.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class TelemetryPost {
 public:
  using UrlSource = std::function<std::string()>;
  using OnSuccess = std::function<void()>;
  using OnFailure = std::function<void(int code, const std::string& message)>;

  static constexpr int kDefaultMaxInFlight = 8;
  static constexpr int kConnectTimeoutMs = 5000;
  static constexpr int kTotalTimeoutMs = 10000;

  // Posts to AppEnvironment::analysisLogUrl, read anew for each post.
  static TelemetryPost& instance();
  explicit TelemetryPost(UrlSource url, int maxInFlight = kDefaultMaxInFlight);

  // False when the event was dropped because too many posts are still under way.
  bool post(std::string body, const std::string& appId, OnSuccess onSuccess = {}, OnFailure onFailure = {});
  int inFlight() const { return inFlight_->load(); }

 private:
  UrlSource url_;
  const int maxInFlight_;
  std::shared_ptr<std::atomic<int>> inFlight_;
};
