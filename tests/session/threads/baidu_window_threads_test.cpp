// A Baidu session and its phone window across threads (run under ThreadSanitizer too): the
// window closes on the UI thread while the player's threads report to it, the reports reach it
// on the UI thread, and a phone that stops reading holds neither the UI thread nor the session's
// lock while input goes to it.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "baidu_session_fixture.h"
#include "core/global_data.h"
#include "platform/vendor/link/codec.h"
#include "support/headless_pump.h"

namespace session_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A phone that welcomes one control stream and then never reads again: its receive buffer is
// small, so the client's writes soon wait on it.
class DeafPhone {
 public:
  DeafPhone() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~DeafPhone() {
    stopping_ = true;
    thread_.join();
    if (peer_ >= 0) close(peer_);
    close(listener_);
  }
  int port() const { return port_; }
  bool welcomed() const { return welcomed_.load(); }

 private:
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    while (!stopping_ && poll(&p, 1, 50) <= 0) {
    }
    if (stopping_) return;
    peer_ = accept(listener_, nullptr, nullptr);
    phonelink::FrameReader frames;
    std::uint8_t type = 0;
    std::string payload;
    char buffer[4096];
    while (!stopping_ && frames.next(type, payload) != phonelink::FrameReader::Status::Frame) {
      pollfd r{peer_, POLLIN, 0};
      if (poll(&r, 1, 50) <= 0) continue;
      const ssize_t n = read(peer_, buffer, sizeof(buffer));
      if (n <= 0) return;
      frames.feed(buffer, static_cast<std::size_t>(n));
    }
    const std::string welcome = phonelink::encode(phonelink::Welcome{phonelink::ErrorKind::None, 720, 1280, 0});
    if (write(peer_, welcome.data(), welcome.size()) == static_cast<ssize_t>(welcome.size())) welcomed_ = true;
    // From here on nothing is read.
    while (!stopping_) std::this_thread::sleep_for(milliseconds(20));
  }

  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> welcomed_{false};
  std::thread thread_;
};

using BaiduWindowThreads = BaiduSessionTest;

TEST_F(BaiduWindowThreads, WindowClosedWhileItsSessionReportsDropsTheReports) {
  for (int round = 0; round < 6; ++round) {
    auto* window = new BaiduWindow;
    auto s = connectedLarge(window);
    std::atomic<bool> done{false};
    // The phone's clipboard, delay reports and, last, a cut: each a callback on the player's thread.
    std::thread phone([&] {
      for (int i = 0; !done.load(); ++i) {
        Json::Value body;
        body["text"] = "{\"content\":\"copy " + std::to_string(i) + "\"}";
        postService(std::string("/_test/phone/") + kBaiduPad + "/clipboard", body);
      }
    });
    ASSERT_TRUE(runUntil([&] { return window->has("first frame"); }));
    // A different moment of the stream each round.
    runUntil([] { return false; }, milliseconds(20 * round));
    // The window's teardown, as its final message does it: the picture and the session let it
    // go, then it is freed.
    s->changeDisplay(nullptr);
    s->setPadBase(nullptr);
    delete window;
    postService(std::string("/_test/phone/") + kBaiduPad + "/cut", Json::Value(Json::objectValue));
    // Whatever the player reported meanwhile reaches the UI thread and is dropped there.
    runUntil([] { return false; }, milliseconds(100));
    done = true;
    phone.join();
    s->stop2();
  }
}

TEST_F(BaiduWindowThreads, ReportsReachTheWindowOnTheUiThread) {
  BaiduWindow window;
  auto s = connectedLarge(&window);
  ASSERT_TRUE(runUntil([&] { return window.has("success"); }));
  postService(std::string("/_test/phone/") + kBaiduPad + "/expire");
  ASSERT_TRUE(runUntil([&] { return window.has("disconnected 196621"); }));
  for (const char* call : {"first frame", "success", "disconnected 196621"}) {
    EXPECT_EQ(window.threadOf(call), 0) << call;
  }
  s->setPadBase(nullptr);
  s->stop2();
}

TEST_F(BaiduWindowThreads, PhoneThatStopsReadingHoldsNeitherTheUiThreadNorTheSession) {
  DeafPhone phone;
  BaiduWindow window;
  auto pad = baiduPad();
  pad->updateBaiduConnection([&](BaiduConnection& c) {
    c.sessionId = "deaf";
    c.controlIp = "127.0.0.1";
    c.controlPort = phone.port();
  });
  auto s = session(pad);
  s->setLargeFlow(true);
  s->setPadBase(&window);
  s->start2();
  ASSERT_TRUE(runUntil([&] { return phone.welcomed() && s->isConnected(); }));

  // Far more than the sockets between them hold: the writes soon wait on the phone.
  const std::string text(256 * 1024, 'a');
  Clock::duration longest{};
  for (int i = 0; i < 64; ++i) {
    const auto start = Clock::now();
    switch (i % 4) {
      case 0: s->sendInputString(text, true); break;
      case 1: s->sendNormalizedTouch(i % 8 == 1 ? 0 : 1, 1, 0.5f, 0.5f, 720, 1280, 1.0f, 0, ""); break;
      case 2: s->sendKeyCode(3, 158); break;
      default: s->setMuteState(false, false); break;
    }
    // The session's lock is free for the player's threads and the card meanwhile.
    s->getRemoteWidth();
    s->isLargeFlow();
    longest = std::max(longest, Clock::now() - start);
    ui_->RunUntilIdle();
  }
  // A send that waited on the phone would take the link's 5 s send time-out; one second tells
  // that apart from a busy machine's scheduling delays.
  EXPECT_LT(longest, milliseconds(1000));
  s->setPadBase(nullptr);
  s->stop2();
}

}  // namespace
}  // namespace session_test
