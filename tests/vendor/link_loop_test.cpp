// Link connections sharing the process's one loop and its threads: many at once, keep-alives
// and the drop after 15 s of silence on the test clock, a connect the busy loop could not see
// before its time-out, a peer that stops reading, a handler held by something outside the link,
// a handler held in a round of the sockets read in rounds, a peer's last messages read while the
// handler is behind, an owner ending its connection while a handler runs, connects that the loop
// waits for, and a burst of work whose first piece waits for a later one.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/vendor/link/codec.h"
#include "platform/vendor/link/connection.h"
#include "platform/vendor/link/event_loop.h"
#include "vendor_test_support.h"

namespace vendor_test {
namespace {

using namespace phonelink;

// Bytes waiting in a socket that its reader has not taken yet.
int unread(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A connected pair of sockets; each end is owned by whoever takes it.
struct SocketPair {
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
  int fd[2] = {-1, -1};
};

// Counts what one end receives.
struct Counter {
  std::atomic<int> texts{0};
  std::atomic<int> pictures{0};
  std::atomic<int> closed{0};
  std::atomic<ErrorKind> why{ErrorKind::None};
  void start(Connection& c, Timing timing = {}) {
    c.start([this](Message&& m) {
      if (std::holds_alternative<Text>(m)) ++texts;
      if (std::holds_alternative<Video>(m)) ++pictures;
    }, [this](ErrorKind kind, const std::string&) {
      why = kind;
      ++closed;
    }, timing);
  }
};

TEST(PhoneLinkLoop, ManyConnectionsShareTheLoopWithoutAThreadEach) {
  // The shared threads exist before the count is taken.
  {
    SocketPair warm;
    Connection a(warm.fd[0]), b(warm.fd[1]);
    Counter ca, cb;
    ca.start(a);
    cb.start(b);
    a.send(Text{"warm"});
    ASSERT_TRUE(waitUntil([&] { return cb.texts == 1; }));
  }
  ASSERT_TRUE(waitUntil([] { return EventLoop::shared().started(); }));
  const int threadsBefore = threadCount();
  constexpr int kPairs = 200;
  // Declared before the connections: their handlers count into them until the ends close.
  std::vector<Counter> counters(2 * kPairs);
  std::vector<std::unique_ptr<Connection>> ends;
  for (int i = 0; i < kPairs; ++i) {
    SocketPair p;
    ends.push_back(std::make_unique<Connection>(p.fd[0]));
    ends.push_back(std::make_unique<Connection>(p.fd[1]));
  }
  // Every other end is read in the loop's rounds once its first picture came, as a card's preview is.
  for (std::size_t i = 0; i < ends.size(); ++i) counters[i].start(*ends[i], Timing{.readInRounds = i % 2 == 1});
  for (auto& end : ends) end->send(Video{0, 1, "picture"});
  for (int round = 0; round < 3; ++round) {
    for (auto& end : ends) end->send(Text{"picture"});
  }
  EXPECT_TRUE(waitUntil([&] {
    for (const auto& c : counters) {
      if (c.pictures < 1 || c.texts < 3) return false;
    }
    return true;
  }));
  // Four hundred connections, and no more threads than other tests' leftovers may account for.
  EXPECT_LT(threadCount(), threadsBefore + 8);
  // Closing one end ends its peer (read in rounds) by itself and no other connection.
  ends[0]->close();
  EXPECT_TRUE(waitUntil([&] { return counters[1].closed == 1; }));
  EXPECT_EQ(counters[1].why.load(), ErrorKind::Network);
  EXPECT_EQ(counters[0].closed, 0);
  for (std::size_t i = 2; i < counters.size(); ++i) EXPECT_EQ(counters[i].closed, 0) << i;
}

// Keep-alives read from a socket no connection serves.
int keepAlivesIn(int fd, FrameReader& frames) {
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) frames.feed(buffer, static_cast<std::size_t>(n));
  int count = 0;
  std::uint8_t type;
  std::string payload;
  while (frames.next(type, payload) == FrameReader::Status::Frame) {
    if (type == static_cast<std::uint8_t>(Type::KeepAlive)) ++count;
  }
  return count;
}

// Time of its own for the connections a test drives: the process's clock and every other link
// keep real time meanwhile.
class ClockedLink : public ::testing::Test {
 protected:
  Timing clocked(bool inRounds = false) const {
    Timing timing;
    timing.clock = clock_;
    timing.readInRounds = inRounds;
    return timing;
  }
  std::shared_ptr<nbase::ManualClock> clock_ = std::make_shared<nbase::ManualClock>();
};

TEST_F(ClockedLink, KeepAlivesHoldAnsweringPeersAndASilentOneIsDroppedAfterFifteenSeconds) {
  SocketPair live, mute, bystanders;
  Counter ca, cb, cc, cx, cy;
  Connection a(live.fd[0]), b(live.fd[1]), c(mute.fd[0]);
  // The mute peer's end and one live end are read in rounds after a picture: the ticks serve them alike.
  ca.start(a, clocked());
  cb.start(b, clocked(true));
  cc.start(c, clocked(true));
  a.send(Video{0, 1, "picture"});
  const std::string picture = encode(Video{0, 1, "picture"});
  ASSERT_EQ(::send(mute.fd[1], picture.data(), picture.size(), MSG_NOSIGNAL), static_cast<ssize_t>(picture.size()));
  ASSERT_TRUE(waitUntil([&] { return cb.pictures == 1 && cc.pictures == 1; }));
  // Real time, and silent for the whole test: a hand clock that runs 16 s ahead must not drop it.
  Connection x(bystanders.fd[0]), y(bystanders.fd[1]);
  cx.start(x);
  cy.start(y);
  FrameReader muteFrames;
  int keepAlives = 0;
  for (int second : {5, 10}) {
    const std::uint64_t sentA = a.bytesSent(), sentB = b.bytesSent();
    clock_->Advance(std::chrono::seconds(5));
    // Each side asks after five quiet seconds; the mute peer is asked too but never answers.
    EXPECT_TRUE(waitUntil([&] { return a.bytesSent() > sentA && b.bytesSent() > sentB; })) << second;
    EXPECT_TRUE(waitUntil([&] { return (keepAlives += keepAlivesIn(mute.fd[1], muteFrames)) >= second / 5; }))
        << second;
    EXPECT_TRUE(c.isOpen()) << second;
    // Each live side reads what the other sent before the clock moves on, as it would in the
    // five seconds the hand clock skips: a reader held up by a busy machine is not silence.
    EXPECT_TRUE(waitUntil([&] { return unread(live.fd[0]) == 0 && unread(live.fd[1]) == 0; })) << second;
  }
  clock_->Advance(std::chrono::seconds(6));
  EXPECT_TRUE(waitUntil([&] { return cc.closed == 1; }));
  EXPECT_EQ(cc.why.load(), ErrorKind::Network);
  EXPECT_TRUE(a.isOpen());
  EXPECT_TRUE(b.isOpen());
  EXPECT_EQ(ca.closed + cb.closed, 0);
  x.send(Text{"still here"});
  EXPECT_TRUE(waitUntil([&] { return cy.texts == 1; }));
  EXPECT_EQ(cx.closed + cy.closed, 0);
  ::close(mute.fd[1]);
}

// Texts read from a socket no connection serves.
std::vector<std::string> textsIn(int fd, FrameReader& frames) {
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) frames.feed(buffer, static_cast<std::size_t>(n));
  std::vector<std::string> texts;
  std::uint8_t type;
  std::string payload;
  while (frames.next(type, payload) == FrameReader::Status::Frame) {
    if (type != static_cast<std::uint8_t>(Type::Text)) continue;
    if (auto m = decode(type, payload); m && std::holds_alternative<Text>(*m)) texts.push_back(std::get<Text>(*m).text);
  }
  return texts;
}

// Every thread of the loop held by posted work until the hold goes; only the ticks run meanwhile.
class LoopHold {
 public:
  LoopHold() {
    for (std::size_t i = 0; i < EventLoop::shared().threads(); ++i) {
      EventLoop::shared().post([state = state_] {
        std::unique_lock<std::mutex> hold(state->lock);
        ++state->held;
        state->changed.wait(hold, [&] { return state->released; });
      });
    }
  }
  ~LoopHold() {
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      state_->released = true;
    }
    state_->changed.notify_all();
  }
  bool allHeld() {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->held == EventLoop::shared().threads();
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t held = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(ClockedLink, AConnectMadeWhileTheLoopIsBusyIsNotTimedOutByIt) {
  // A listener whose one place is taken: a connect to it waits until accept() frees the place.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  auto own = Connection::open("127.0.0.1", ntohs(address.sin_port), std::chrono::seconds(3));
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->send(Text{"hello"}));
  Counter co;
  co.start(*own, clocked());
  int peer = -1;
  {
    // Posted after the start, so taken after the connection was attached.
    LoopHold busy;
    ASSERT_TRUE(waitUntil([&] { return busy.allHeld(); }));
    // The connect goes through while no thread of the loop can see it, and its time-out passes.
    ::close(::accept(listener, nullptr, nullptr));
    ::close(filler);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_TRUE(waitUntil([&] { return poll(&waiting, 1, 0) > 0; }));
    peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    clock_->Advance(std::chrono::seconds(10));
    // A tick finds the socket connected and sends what waited.
    FrameReader frames;
    std::vector<std::string> texts;
    EXPECT_TRUE(waitUntil([&] {
      for (std::string& t : textsIn(peer, frames)) texts.push_back(std::move(t));
      return !texts.empty();
    }));
    EXPECT_EQ(texts, std::vector<std::string>{"hello"});
  }
  Connection back(peer);
  Counter cb;
  cb.start(back);
  back.send(Text{"welcome"});
  EXPECT_TRUE(waitUntil([&] { return co.texts == 1; }));
  EXPECT_EQ(co.closed + cb.closed, 0);
  ::close(listener);
}

TEST(PhoneLinkLoop, APeerThatStopsReadingIsDroppedWhileOthersFlow) {
  SocketPair stalled, live;
  Timing quick;
  quick.sendTimeout = std::chrono::milliseconds(300);
  Counter cs, ca, cb;
  Connection sender(stalled.fd[0]);
  cs.start(sender, quick);
  Connection a(live.fd[0]), b(live.fd[1]);
  ca.start(a);
  cb.start(b);
  std::atomic<bool> refused{false};
  std::thread writer([&] {
    const std::string picture(200000, 'x');
    while (sender.send(Video{0, 0, picture})) {
    }
    refused = true;
  });
  // The sender waits for room; the loop serves the other connections meanwhile.
  for (int i = 1; i <= 20; ++i) {
    a.send(Text{"ping"});
    ASSERT_TRUE(waitUntil([&] { return cb.texts == i; })) << i;
  }
  EXPECT_TRUE(waitUntil([&] { return refused.load(); }));
  writer.join();
  EXPECT_TRUE(waitUntil([&] { return cs.closed == 1; }));
  EXPECT_EQ(cs.why.load(), ErrorKind::Network);
  EXPECT_FALSE(sender.isOpen());
  EXPECT_EQ(ca.closed + cb.closed, 0);
  ::close(stalled.fd[1]);
}

// A handler's wait on another thread; let go when the test ends, however it ends.
struct Gate {
  ~Gate() { open(); }
  void open() {
    {
      std::lock_guard<std::mutex> hold(lock);
      released = true;
    }
    changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock);
    waiting = true;
    changed.wait(hold, [&] { return released; });
  }
  bool entered() {
    std::lock_guard<std::mutex> hold(lock);
    return waiting;
  }
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false, released = false;
};

TEST(PhoneLinkLoop, AHandlerHeldByAnotherThreadDoesNotHoldTheOtherConnections) {
  // The held handler runs on the thread that read its message, which led the loop: the other
  // connections flow once the next thread has taken the lead.
  SocketPair held, live;
  Connection heldPeer(held.fd[1]), heldEnd(held.fd[0]);
  Counter cp;
  cp.start(heldPeer);
  Gate gate;  // opened before the connection goes, so that its close does not wait on the handler
  heldEnd.start([&](Message&&) { gate.wait(); }, [](ErrorKind, const std::string&) {});
  Connection a(live.fd[0]), b(live.fd[1]);
  Counter ca, cb;
  ca.start(a);
  cb.start(b);
  heldPeer.send(Text{"hold"});
  ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));
  for (int i = 1; i <= 5; ++i) {
    a.send(Text{"ping"});
    EXPECT_TRUE(waitUntil([&] { return cb.texts == i; })) << i;
  }
}

TEST(PhoneLinkLoop, AHandlerHeldInARoundHoldsNeitherTheNextRoundsNorTheConnectionsReadAtOnce) {
  SocketPair held, rounds, live;
  Connection heldPeer(held.fd[1]), heldEnd(held.fd[0]);
  Counter cp;
  cp.start(heldPeer);
  Gate gate;
  heldEnd.start([&](Message&& m) {
    if (std::holds_alternative<Text>(m)) gate.wait();
  }, [](ErrorKind, const std::string&) {}, Timing{.readInRounds = true});
  Connection r(rounds.fd[0]), s(rounds.fd[1]), a(live.fd[0]), b(live.fd[1]);
  Counter cr, cs, ca, cb;
  cr.start(r);
  cs.start(s, Timing{.readInRounds = true});
  ca.start(a);
  cb.start(b);
  // The first pictures move both ends into the rounds.
  r.send(Video{0, 1, "picture"});
  ASSERT_TRUE(waitUntil([&] { return cs.pictures == 1; }));
  heldPeer.send(Video{0, 1, "picture"});
  heldPeer.send(Text{"hold"});
  ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));
  for (int i = 1; i <= 5; ++i) {
    a.send(Text{"ping"});
    r.send(Text{"picture"});
    EXPECT_TRUE(waitUntil([&] { return cb.texts == i; })) << i;
    EXPECT_TRUE(waitUntil([&] { return cs.texts == i; })) << i;
  }
}

TEST(PhoneLinkLoop, APeersLastWordsReadBehindAFullInboxReachTheHandlerBeforeTheEnd) {
  // Many small messages and an error, in one burst, then the peer closes: the handler is held
  // while the reader fills its inbox, so most of the burst is read past the inbox's limit.
  SocketPair p;
  constexpr int kTexts = 300;
  std::string burst;
  for (int i = 0; i < kTexts; ++i) burst += encode(Text{"frame"});
  burst += encode(Error{ErrorKind::IdleTimeout, 0, "idle"});
  Gate gate;
  std::atomic<int> texts{0}, errors{0}, closed{0};
  std::atomic<ErrorKind> why{ErrorKind::None};
  Connection end(p.fd[0]);
  end.start(
      [&](Message&& m) {
        gate.wait();
        if (std::holds_alternative<Text>(m)) ++texts;
        if (auto* e = std::get_if<Error>(&m); e && e->kind == ErrorKind::IdleTimeout) ++errors;
      },
      [&](ErrorKind kind, const std::string&) {
        why = kind;
        ++closed;
      });
  ASSERT_EQ(::send(p.fd[1], burst.data(), burst.size(), MSG_NOSIGNAL), static_cast<ssize_t>(burst.size()));
  ::close(p.fd[1]);
  ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return closed == 1; }));
  EXPECT_EQ(texts, kTexts);
  EXPECT_EQ(errors, 1);
  // The peer closed after whole messages: nothing was cut short.
  EXPECT_EQ(why.load(), ErrorKind::Network);
}

TEST(PhoneLinkLoop, CloseDuringAHandlerWaitsForItAndNoHandlerRunsAfterwards) {
  SocketPair p;
  Connection peer(p.fd[1]);
  Counter cp;
  cp.start(peer);
  Connection own(p.fd[0]);
  std::atomic<int> calls{0};
  std::atomic<bool> inHandler{false}, release{false}, handlerDone{false}, closedSeen{false};
  own.start([&](Message&&) {
    if (++calls > 1) return;
    inHandler = true;
    while (!release) std::this_thread::yield();
    handlerDone = true;
  }, [&](ErrorKind, const std::string&) { closedSeen = true; });
  peer.send(Text{"first"});
  ASSERT_TRUE(waitUntil([&] { return inHandler.load(); }));
  // More messages wait behind the running handler.
  for (int i = 0; i < 5; ++i) peer.send(Text{"more"});
  std::atomic<bool> closing{false}, doneWhenClosed{false};
  std::thread closer([&] {
    closing = true;
    own.close();
    doneWhenClosed = handlerDone.load();
  });
  ASSERT_TRUE(waitUntil([&] { return closing.load(); }));
  release = true;
  closer.join();
  EXPECT_TRUE(doneWhenClosed.load());
  const int callsAtClose = calls;
  peer.send(Text{"after"});
  EXPECT_TRUE(waitUntil([&] { return cp.closed == 1; }));
  EXPECT_EQ(calls, callsAtClose);
  EXPECT_EQ(callsAtClose, 1);
  EXPECT_FALSE(closedSeen.load());
}

// The socket of a closed connection is shut on the loop: a connection closed and dropped at once,
// started or not, still ends its peer, sends nothing more, and gives its descriptor back.
TEST(PhoneLinkLoop, AConnectionClosedAndDroppedAtOnceEndsItsPeerAndClosesItsSocket) {
  for (const bool started : {true, false}) {
    SocketPair p;
    const int fd = p.fd[0];
    {
      Connection own(fd);
      Counter counter;
      if (started) counter.start(own);
      own.close();
      EXPECT_FALSE(own.isOpen());
      EXPECT_FALSE(own.send(Text{"after"}));
    }
    char byte;
    EXPECT_TRUE(waitUntil([&] { return recv(p.fd[1], &byte, 1, MSG_DONTWAIT) == 0; })) << "started " << started;
    EXPECT_TRUE(waitUntil([&] { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; })) << "started " << started;
    ::close(p.fd[1]);
  }
}

TEST(PhoneLinkLoop, ClosingWhileAHandlerWaitsToSendToADeafPeerReturnsAtOnce) {
  SocketPair deaf;
  Timing patient;
  // Far longer than any wait below: only the close can end the handler's send.
  patient.sendTimeout = std::chrono::minutes(10);
  patient.keepAliveAfter = patient.dropAfter = std::chrono::minutes(10);
  Connection own(deaf.fd[0]);
  constexpr std::size_t kPicture = 200000;
  std::atomic<pid_t> handlerThread{0};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> sendRefused{false};
  own.start([&](Message&&) {
    handlerThread = static_cast<pid_t>(::gettid());
    const std::string picture(kPicture, 'x');
    while (own.send(Video{0, 0, picture})) sent += kPicture;
    sendRefused = true;
  }, [](ErrorKind, const std::string&) {}, patient);
  // The deaf end writes once, to set the handler off, and never reads.
  const std::string go = encode(Text{"go"});
  ASSERT_EQ(::write(deaf.fd[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
  // The handler waits for room: more than a megabyte is queued behind the full socket, and its
  // thread sleeps.
  ASSERT_TRUE(waitUntil([&] {
    return handlerThread != 0 && sent.load() > own.bytesSent() + (1u << 20) - kPicture &&
           threadState(handlerThread) == 'S';
  }));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    own.close();
    closed = true;
  });
  // A close that waited for the deaf peer would hang here for the ten minutes.
  EXPECT_TRUE(waitUntil([&] { return closed.load(); }));
  EXPECT_TRUE(sendRefused.load());
  if (!closed) ::shutdown(deaf.fd[0], SHUT_RDWR);
  closer.join();
  ::close(deaf.fd[1]);
}

TEST(PhoneLinkLoop, ConnectsToPeersThatRefuseOrNeverAnswerEndAsUnreachableWithoutAThreadEach) {
  SilentPort silent;
  const int refused = refusedPort();
  struct Case {
    const char* name;
    int port;
  };
  for (const Case& c : {Case{"refused", refused}, Case{"silent", silent.port()}}) {
    SCOPED_TRACE(c.name);
    SocketPair live;
    Connection a(live.fd[0]), b(live.fd[1]);
    Counter ca, cb;
    ca.start(a);
    cb.start(b);
    a.send(Text{"warm"});
    ASSERT_TRUE(waitUntil([&] { return cb.texts == 1; }));
    ASSERT_TRUE(waitUntil([] { return EventLoop::shared().started(); }));
    const int threadsBefore = threadCount();
    constexpr int kConnects = 20;
    constexpr auto kTimeout = std::chrono::milliseconds(400);
    std::vector<std::unique_ptr<Connection>> connects;
    std::vector<std::string> whys(kConnects);
    std::atomic<int> ended{0};
    std::mutex lock;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnects; ++i) {
      connects.push_back(Connection::open("127.0.0.1", c.port, kTimeout));
      ASSERT_TRUE(connects.back());
      // Queued until a connect that never comes: it goes nowhere and holds nobody. Sent before
      // the start: once the loop has learnt of a refusal, a send is refused too.
      EXPECT_TRUE(connects.back()->send(Text{"hello"}));
      connects.back()->start([](Message&&) {}, [&, i](ErrorKind kind, const std::string& why) {
        std::lock_guard<std::mutex> hold(lock);
        whys[i] = kind == ErrorKind::Network ? why : "kind " + std::to_string(static_cast<int>(kind));
        ++ended;
      });
    }
    // The loop serves the live pair while the connects wait.
    a.send(Text{"during"});
    EXPECT_TRUE(waitUntil([&] { return cb.texts == 2; }));
    EXPECT_TRUE(waitUntil([&] { return ended == kConnects; }));
    if (std::string(c.name) == "silent") EXPECT_GE(std::chrono::steady_clock::now() - started, kTimeout);
    EXPECT_LT(threadCount(), threadsBefore + 4);
    std::lock_guard<std::mutex> hold(lock);
    for (const std::string& why : whys) EXPECT_EQ(why, Connection::kUnreachable);
    EXPECT_EQ(ca.closed + cb.closed, 0);
  }
}

TEST(PhoneLinkLoop, WorkPostedInABurstBehindWorkThatWaitsForItStillRuns) {
  // The loop wakes one thread for a burst; when that thread's first piece waits for a later one,
  // another thread must take the later one.
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool secondRan = false;
    std::atomic<bool> firstDone{false}, firstSawSecond{false};
  };
  EventLoop& loop = EventLoop::shared();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Shared with the loop: a failing round leaves its first piece waiting past the test's end.
    auto shared = std::make_shared<Shared>();
    loop.post([shared] {
      std::unique_lock<std::mutex> hold(shared->lock);
      shared->firstSawSecond = shared->changed.wait_for(hold, std::chrono::minutes(2), [&] { return shared->secondRan; });
      shared->firstDone = true;
    });
    loop.post([shared] {
      std::lock_guard<std::mutex> hold(shared->lock);
      shared->secondRan = true;
      shared->changed.notify_all();
    });
    ASSERT_TRUE(waitUntil([&] { return shared->firstDone.load(); }));
    EXPECT_TRUE(shared->firstSawSecond.load());
  }
}

TEST(PhoneLinkLoop, WhatIsSentWhileConnectingGoesOutOnceConnected) {
  std::atomic<int> accepted{-1};
  phonelink::Listener listener;
  ASSERT_TRUE(listener.start("127.0.0.1", 0, [&](int fd) { accepted = fd; }));
  auto own = Connection::open("127.0.0.1", listener.port(), std::chrono::seconds(3));
  ASSERT_TRUE(own);
  Counter co;
  co.start(*own);
  EXPECT_TRUE(own->send(Text{"first"}));
  EXPECT_TRUE(own->send(Text{"second"}));
  ASSERT_TRUE(waitUntil([&] { return accepted >= 0; }));
  Connection peer(accepted);
  Counter cp;
  cp.start(peer);
  EXPECT_TRUE(waitUntil([&] { return cp.texts == 2; }));
  peer.send(Text{"back"});
  EXPECT_TRUE(waitUntil([&] { return co.texts == 1; }));
  EXPECT_EQ(co.closed + cp.closed, 0);
}

}  // namespace
}  // namespace vendor_test
