// A Qiracore phone window's session driven from the UI thread while its phone stops answering
// (run under ThreadSanitizer too): starting against a phone that never answers the hello,
// sending input once the phone has stopped reading, and stopping never wait on the phone, so
// the window stays responsive.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/vendor/link/codec.h"
#include "platform/vendor/link/connection.h"
#include "platform/vendor/link/h264_encoder.h"
#include "session_fixture.h"
#include "vendor_test_support.h"

// A namespace of its own: the thread tests build as one unit.
namespace session_test::qiracore_threads {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A call that waited on the phone would hold the UI thread for the link's time-outs (3 s to connect,
// 5 s to send); one second tells that apart from a busy machine's scheduling delays.
const milliseconds kLongestUiTask(1000);

// A phone that welcomes one stream, sends it one picture (so the session plays) and then never
// reads again: its receive buffer is small, so the client's writes soon wait on it.
class StopsReadingPhone {
 public:
  StopsReadingPhone() {
    listener_.start("127.0.0.1", 0, [this](int fd) {
      if (!serving_.exchange(true)) thread_ = std::thread([this, fd] { serve(fd); });
      else ::close(fd);
    });
  }
  ~StopsReadingPhone() {
    stopping_ = true;
    listener_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.port(); }
  bool pictureSent() const { return pictureSent_.load(); }

 private:
  void serve(int fd) {
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    phonelink::FrameReader frames;
    std::uint8_t type = 0;
    std::string payload;
    char buffer[4096];
    while (!stopping_ && frames.next(type, payload) != phonelink::FrameReader::Status::Frame) {
      pollfd r{fd, POLLIN, 0};
      if (poll(&r, 1, 50) <= 0) continue;
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      frames.feed(buffer, static_cast<std::size_t>(n));
    }
    std::string out = phonelink::encode(phonelink::Welcome{phonelink::ErrorKind::None, 64, 64, 0});
    phonelink::H264Encoder encoder(64, 64, 20, 200);
    const std::vector<std::uint8_t> black(64 * 64 * 4, 0);
    for (int i = 0; i < 10; ++i) {
      std::string unit;
      bool key = false;
      if (encoder.encode(black.data(), 64 * 4, i, i == 0, unit, key)) {
        out += phonelink::encode(phonelink::Video{static_cast<std::uint64_t>(i) * 50000, key ? std::uint8_t(1) : std::uint8_t(0),
                                                  std::move(unit)});
      }
    }
    if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) pictureSent_ = true;
    // From here on nothing is read.
    while (!stopping_) std::this_thread::sleep_for(milliseconds(20));
    ::close(fd);
  }

  phonelink::Listener listener_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> pictureSent_{false};
  std::thread thread_;
};

template <typename Call>
Clock::duration timed(Call&& call) {
  const auto start = Clock::now();
  call();
  return Clock::now() - start;
}

using QiracoreWindowThreads = SessionTest;

TEST_F(QiracoreWindowThreads, StartAndStopAgainstAPhoneThatNeverAnswersLeaveTheUiThreadFree) {
  vendor_test::DeafPhone phone;
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", phone.port());
  RecordingForm window;
  auto s = session(pad(), &window);
  EXPECT_LT(timed([&] { s->start(); }), kLongestUiTask);
  ASSERT_TRUE(runUntil([&] { return phone.accepted(); }));
  // The connect now waits for an answer that never comes; the stop does not wait with it.
  EXPECT_LT(timed([&] { s->stop2(); }), kLongestUiTask);
  EXPECT_LT(timed([&] { ui_->RunUntilIdle(); }), kLongestUiTask);
  EXPECT_FALSE(s->isRunning());
}

TEST_F(QiracoreWindowThreads, InputToAPhoneThatStopsReadingNeverHoldsTheUiThread) {
  StopsReadingPhone phone;
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", phone.port());
  RecordingForm window;
  auto s = session(pad(), &window);
  s->start();
  ASSERT_TRUE(runUntil([&] { return phone.pictureSent() && s->isRunning(); })) << "the session never played";

  // Far more than the sockets between them hold: the client's writes soon wait on the phone.
  const std::string text(256 * 1024, 'a');
  Clock::duration longest{};
  for (int i = 0; i < 64; ++i) {
    longest = std::max(longest, timed([&] {
      switch (i % 4) {
        case 0: s->sendInputTxt(text); break;
        case 1: s->sendTouchEvent(i % 8 == 1 ? 0 : 1, 360, 640, 720, 1280); break;
        case 2: s->sendKeyCode(3); break;
        default: s->muteAudio(i % 8 == 3); break;
      }
    }));
    longest = std::max(longest, timed([&] { ui_->RunUntilIdle(); }));
  }
  EXPECT_LT(longest, kLongestUiTask);
  EXPECT_LT(timed([&] { s->stop2(); }), kLongestUiTask);
  s->setPadBase(nullptr);
}

}  // namespace
}  // namespace session_test::qiracore_threads
