#pragma once
// One client's link connection to a phone of the service: the hello check, the video it sends
// (rendered, encoded at the requested level), the input it applies, and the switches a test
// puts on it (cut, slow, idle).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/vendor/link/connection.h"

namespace service::phones {

class PhoneLinkServer;
class SimulatedPhone;

class PhoneStream : public std::enable_shared_from_this<PhoneStream> {
 public:
  PhoneStream(PhoneLinkServer& server, int fd);
  ~PhoneStream();

  void start();
  // Ends the connection and joins the stream's threads; not from the stream's own threads.
  void stop();
  bool ended() const { return ended_.load(); }

  phonelink::Role role() const { return hello_.role; }
  phonelink::Vendor vendor() const { return hello_.vendor; }
  const std::string& padCode() const { return hello_.padCode; }
  std::int64_t userId() const { return userId_; }
  const std::shared_ptr<SimulatedPhone>& phone() const { return phone_; }

  void send(const phonelink::Message& message);
  // Sends the error and closes.
  // Ends the stream with an error; detail is the vendor code of ErrorKind::VendorCode.
  void fail(phonelink::ErrorKind kind, const std::string& message, std::int32_t detail = 0);
  // Test switches: close after this many more bytes (mid-frame as it falls); hold each video
  // frame delayMs and keep the stream under kbps (0: no cap).
  void cutAfter(std::uint64_t bytes);
  void slow(int delayMs, int kbps);
  void rotationChanged(int degrees);
  // Whether the client asked for the stream's video (its last "cast").
  bool castingVideo() {
    std::lock_guard<std::mutex> hold(lock_);
    return castVideo_;
  }
  // The phone reclaims the stream after this long without input (0: never).
  void setIdleSeconds(int seconds) { idleSeconds_ = std::max(0, seconds); }

 private:
  void onMessage(phonelink::Message&& message);
  void onClosed();
  void accept(const phonelink::Hello& hello);
  void command(const phonelink::Command& command);
  // The "volcengine_account_id" the service hands out: Volcano sets are good only with it.
  std::string volcanoAccountId();
  void sendLoop();
  bool sendCounted(const phonelink::Message& message);
  void finish();

  PhoneLinkServer& server_;
  std::unique_ptr<phonelink::Connection> connection_;
  phonelink::Hello hello_;
  std::int64_t userId_ = 0;
  std::shared_ptr<SimulatedPhone> phone_;
  std::atomic<bool> welcomed_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::int64_t> lastInputMs_{0};
  std::atomic<int> idleSeconds_{0};
  // When the Volcano set that opened the stream stops working; written in accept, before the
  // sender starts, and read by the sender only.
  std::optional<std::chrono::system_clock::time_point> credentialExpiry_;

  std::mutex lock_;  // guards the fields below and wakes the sender
  std::condition_variable wake_;
  phonelink::Level level_;
  bool castVideo_ = true;
  // A cast switched on starts its pictures at once, not a frame interval later (a second at a
  // preview's one frame a second).
  bool castChanged_ = false;
  bool levelChanged_ = false;
  int delayMs_ = 0;
  int capKbps_ = 0;
  std::int64_t cutRemaining_ = -1;
  std::thread sender_;
};

}  // namespace service::phones
