#pragma once
// The process's network-error notice: the first failed transfer announces itself once; a good
// reply from the same origin followed by a quiet spell without failures announces recovery.
// Guarded by one lock; events are posted after it is released.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class NetworkErrorState : public std::enable_shared_from_this<NetworkErrorState> {
 public:
  static constexpr std::chrono::milliseconds kRecoveryQuiet{800};

  void onTransportFailure(const std::string& url, int code);
  void onGoodReply(const std::string& url);
  // The delayed check on the UI thread, for the generation and origin it was scheduled for.
  void confirmRecovery(std::uint64_t generation, const std::string& origin);
  // The user closed the notice.
  void dismiss();

  bool isActive() const;
  std::uint64_t generation() const;

 private:
  mutable std::mutex lock_;
  bool active_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t pendingGeneration_ = 0;
  std::string failedOrigin_;
};
