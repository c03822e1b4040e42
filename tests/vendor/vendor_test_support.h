#pragma once
// What the vendor tests share: the local service in-process with its phones (optionally with
// many generated ones), a raw link client, waiting for things other threads do, and pixels.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vendor/link/connection.h"
#include "service/phones/phone_screen.h"
#include "service/service.h"
#include "tests/support/deadline.h"

namespace service::phones {
class PhoneLinkServer;
class SimulatedPhone;
}  // namespace service::phones

namespace vendor_test {

inline constexpr std::int64_t kUserId = 10001;
inline constexpr std::int64_t kOtherUserId = 10002;
inline constexpr const char* kQiracorePad = "QR0000104";
inline constexpr const char* kBaiduPad = "BD0000101";
inline constexpr const char* kVolcanoPad = "VE0000102";
inline constexpr const char* kOtherUsersPad = "OTHER0001";  // kOtherUserId's

// Polls until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The default fixture plus `extraPhones` phones "GEN00001"... of the given supplier type, all
// kUserId's, and one phone "OTHER0001" of kOtherUserId.
std::filesystem::path generatedFixture(int extraPhones, const std::string& supplierType,
                                       int controlLimit = 1000);

class LinkService {
 public:
  explicit LinkService(int extraPhones = 0, const std::string& supplierType = "7",
                       int controlLimit = 1000);
  ~LinkService();
  service::Service& service() { return *service_; }
  service::phones::PhoneLinkServer& phones();
  std::shared_ptr<service::phones::SimulatedPhone> phone(const std::string& padCode);
  int linkPort();
  std::string baiduSession(std::int64_t userId, const std::string& padCode);
  std::string volcanoToken(std::int64_t userId);

 private:
  std::unique_ptr<service::Service> service_;
};

// A loopback port that answers no connect: a listener whose accept queue is full, so the
// kernel drops every further handshake.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  int fillers_[3] = {-1, -1, -1};
};

// A loopback port nothing listens on: its connects are refused.
int refusedPort();

// A link client that keeps every message it receives.
class LinkProbe {
 public:
  explicit LinkProbe(int port);
  ~LinkProbe();
  bool connected() const { return connection_ != nullptr; }
  phonelink::Connection& connection() { return *connection_; }
  void send(const phonelink::Message& m) { connection_->send(m); }
  // The first message received (kept ones included) that matches, waiting for it. Both waits
  // stretch by the tests' deadline factor.
  template <typename T>
  std::optional<T> waitFor(std::function<bool(const T&)> match = nullptr,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  phonelink::ErrorKind closedWith() const;

 private:
  std::unique_ptr<phonelink::Connection> connection_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<phonelink::Message> messages_;
  std::size_t videos_ = 0;  // of messages_
  bool closed_ = false;
  phonelink::ErrorKind closedKind_ = phonelink::ErrorKind::None;
};

template <typename T>
std::optional<T> LinkProbe::waitFor(std::function<bool(const T&)> match,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  std::optional<T> found;
  arrived_.wait_for(hold, test_support::stretched(timeout), [&] {
    for (const auto& m : messages_) {
      if (auto* t = std::get_if<T>(&m); t && (!match || match(*t))) {
        found = *t;
        return true;
      }
    }
    return false;
  });
  return found;
}

phonelink::Hello hello(phonelink::Vendor vendor, phonelink::Role role, const std::string& padCode,
                       const std::string& credential, const std::string& clientId);
// "pc_<machine>_<user>_<seq>", the Qiracore form.
std::string qiracoreClientId(std::int64_t userId);

// The pixel at (x, y) of rows of B,G,R,A is within tolerance of the colour.
// The trace colour shows around (x, y) of a picture of B,G,R,A rows.
bool traceAt(const std::uint8_t* bgra, int stride, int x, int y, int pointerId);

// A phone that accepts link connections on a free port and then reads nothing.
class DeafPhone {
 public:
  DeafPhone();
  ~DeafPhone();
  int port() const { return listener_.port(); }
  bool accepted();

 private:
  phonelink::Listener listener_;
  std::mutex lock_;
  std::vector<int> fds_;
};

// The state letter of a thread of this process ('S': asleep, as in a wait; '?' when gone).
char threadState(pid_t tid);

// Sends on a thread of its own until a send fails, so that a test can watch a send wait for a
// phone that reads nothing. A failure before any send went through is tried again: a phone
// accepts the connection before the client has taken it up. Its thread is joined when it goes,
// also when the test fails before its stop ends the wait.
class WaitingSender {
 public:
  explicit WaitingSender(std::function<int()> send);
  ~WaitingSender();
  // A send after one that went through is under way, and its thread sleeps in it.
  bool waiting() const;
  bool inSend() const { return calls_ == returned_ + 1; }
  bool finished() const { return finished_; }

 private:
  std::function<int()> send_;
  std::atomic<pid_t> thread_{0};
  std::atomic<int> calls_{0}, returned_{0}, sent_{0};
  std::atomic<bool> finished_{false}, givingUp_{false};
  std::thread runner_;
};

// Runs a program and returns its standard output ("" when it cannot run).
std::string runProgram(const std::string& commandLine);

bool pixelNear(const std::uint8_t* bgra, int stride, int x, int y, service::phones::Rgb colour,
               int tolerance = 48);

}  // namespace vendor_test
