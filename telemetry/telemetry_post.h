#pragma once
// Hands serialized telemetry to the HTTP pool, fire and forget. At most a fixed number of
// posts may be under way at once; beyond that an event is dropped (and the drop logged), so a
// dead telemetry host costs neither memory nor waiting. Posts go through an API manager of
// their own with short time-outs, so an unreachable host holds a pool thread for seconds, not
// minutes; they take their turn in the pool's one rotation with the API requests.
//
// The close event is the exception: it is never dropped, and it goes through a manager whose
// requests outlast the start of shutdown, with shorter time-outs still, so that the process
// ends within seconds even when the host does not answer.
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
  static constexpr int kCloseConnectTimeoutMs = 1500;
  static constexpr int kCloseTotalTimeoutMs = 2500;

  enum class Delivery {
    kDroppable,  // dropped when too many posts are under way
    kAtClose,    // never dropped; sent with the close time-outs, even once shutdown has begun
  };

  // Posts to AppEnvironment::analysisLogUrl, read anew for each post.
  static TelemetryPost& instance();
  explicit TelemetryPost(UrlSource url, int maxInFlight = kDefaultMaxInFlight);

  // False when the event was dropped because too many posts are still under way.
  bool post(std::string body, const std::string& appId, OnSuccess onSuccess = {}, OnFailure onFailure = {},
            Delivery delivery = Delivery::kDroppable);
  int inFlight() const { return inFlight_->load(); }

 private:
  UrlSource url_;
  const int maxInFlight_;
  std::shared_ptr<std::atomic<int>> inFlight_;
};
