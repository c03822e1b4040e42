#include "platform/vendor/link/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "platform/vendor/link/codec.h"
#include "platform/vendor/link/event_loop.h"

namespace phonelink {
namespace {

void tune(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

std::uint64_t wallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace {

// Messages waiting for the handler beyond this stop the reading, once the messages already read
// are in, until the handler catches up, as a reader blocked in its handler once did.
constexpr std::size_t kInboxLimit = 64;
// Bytes a sender may queue before it waits for the peer to read.
constexpr std::size_t kQueueLimit = 1 << 20;
// Video buffers a stream keeps for its next frames.
constexpr std::size_t kSpareBuffers = 4;

}  // namespace

struct Connection::State : EventLoop::Watcher, std::enable_shared_from_this<State> {
  explicit State(int socket) : fd(socket) {}
  ~State() override { ::close(fd); }

  // One item for the handler: a message, or the end when there is none.
  struct Item {
    std::optional<Message> message;
    ErrorKind kind = ErrorKind::None;
    std::string why;
  };

  bool write(std::string_view bytes, bool mayWait);
  void flushLocked();
  void breakLocked();
  void updateInterestLocked();
  void shutLocked();
  void shutSocketLocked();
  void deliverLocked(Item item);
  void endByItself(ErrorKind kind, const std::string& why);
  void endByItselfLocked(ErrorKind kind, const std::string& why);
  bool leaveLoopLocked(bool force);
  void drain();
  void readSome();
  std::string spareBuffer();

  void attached() override;
  void ready(std::uint32_t events) override;
  void tick() override;

  nbase::TimeTicks now() const { return timing.clock ? timing.clock->Now() : std::chrono::steady_clock::now(); }
  void connectDoneLocked();
  void unreachableLocked();

  const int fd;
  MessageHandler onMessage;
  ClosedHandler onClosed;
  Timing timing;

  // Only in ready() and tick(), which the loop never runs at once.
  FrameReader frames;
  nbase::TimeTicks lastHeard{};
  nbase::TimeTicks lastKeepAlive{};
  std::optional<nbase::TimeTicks> closedAt;
  bool inRounds = false;

  std::mutex lock;  // guards what follows
  // A socket of open() connects in the background; the connect time-out counts from start().
  enum class Link { Connected, Connecting, Failed } link = Link::Connected;
  std::chrono::milliseconds connectTimeout{0};
  nbase::TimeTicks connectBy{};
  std::condition_variable changed;  // room in the queue, a handler returned
  std::string queued;               // bytes not yet taken by the socket
  std::size_t queuedFrom = 0;       // of queued, what the socket took already
  bool watched = false;             // the loop serves the socket
  bool closed = false;              // no more sends; the socket shuts once the queue is out
  bool closing = false;             // the owner ended it: no handler runs any more
  bool broken = false;              // a write failed or stalled: the socket is shut
  bool ended = false;               // ended by itself: the closed handler is due
  bool readPaused = false;
  std::optional<nbase::TimeTicks> stuckSince;  // since when queued bytes wait without the peer taking any
  std::deque<Item> inbox;
  std::vector<std::string> spares;  // video buffers the handler is done with
  bool scheduled = false;  // a thread of the loop drains the inbox
  bool running = false;    // a handler is under way ...
  std::thread::id runner;  // ... on this thread
  std::atomic<std::uint64_t> bytesSent{0};
};

Connection::Connection(int fd) : state_(std::make_shared<State>(fd)) {
  tune(fd);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Connection::Connection(int fd, std::chrono::milliseconds connectTimeout) : Connection(fd) {
  state_->link = State::Link::Connecting;
  state_->connectTimeout = connectTimeout;
}

Connection::~Connection() { close(); }

std::unique_ptr<Connection> Connection::open(const std::string& host, int port,
                                             std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (port <= 0 || port > 65535 ||
      getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return nullptr;
  }
  const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
  if (fd < 0) {
    freeaddrinfo(found);
    return nullptr;
  }
  // Refused at once or not: either way the connection learns it on the loop.
  const int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
  const int error = rc == 0 ? 0 : errno;
  freeaddrinfo(found);
  std::unique_ptr<Connection> connection(new Connection(fd, timeout));
  State& s = *connection->state_;
  if (error == 0) {
    s.link = State::Link::Connected;
  } else if (error != EINPROGRESS) {
    s.link = State::Link::Failed;
  }
  return connection;
}

void Connection::start(MessageHandler onMessage, ClosedHandler onClosed, Timing timing) {
  state_->onMessage = std::move(onMessage);
  state_->onClosed = std::move(onClosed);
  state_->timing = timing;
  state_->lastHeard = state_->lastKeepAlive = state_->now();
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->connectBy = state_->lastHeard + state_->connectTimeout;
  }
  EventLoop::shared().watch(state_->fd, state_);
}

bool Connection::sendRaw(std::string_view bytes) { return state_->write(bytes, true); }

bool Connection::send(const Message& message) { return state_->write(encode(message), true); }

void Connection::fail(ErrorKind kind, std::int32_t detail, const std::string& message) {
  send(Error{kind, detail, message});
  close();
}

void Connection::close() {
  State& s = *state_;
  std::unique_lock<std::mutex> hold(s.lock);
  s.closing = true;
  s.inbox.clear();
  if (!s.closed) {
    s.closed = true;
    s.changed.notify_all();
    // The socket's shutdown (on loopback it runs the peer's side of it too) and the change of
    // interest are left to the loop: the owner may be the UI thread stopping dozens of previews.
    // From here on nothing is sent and nothing read reaches a handler.
    EventLoop::shared().post([state = state_] {
      std::lock_guard<std::mutex> held(state->lock);
      state->shutSocketLocked();
    });
  }
  auto handlerDone = [&s] { return !s.running || s.runner == std::this_thread::get_id(); };
  if (handlerDone()) return;
  EventLoop::willWait();
  s.changed.wait(hold, handlerDone);
}

bool Connection::isOpen() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return !state_->closed;
}

std::uint64_t Connection::bytesSent() const { return state_->bytesSent.load(); }

bool Connection::State::write(std::string_view bytes, bool mayWait) {
  std::unique_lock<std::mutex> hold(lock);
  if (closed || broken) return false;
  const bool wasEmpty = queued.size() == queuedFrom;
  queued.append(bytes);
  if (wasEmpty) {
    flushLocked();
    if (queued.size() != queuedFrom) updateInterestLocked();
  }
  if (!mayWait || queued.size() - queuedFrom <= kQueueLimit) return !broken;
  EventLoop::willWait();
  // Real time here, whatever the connection's clock: this thread waits for real. A close() ends
  // the wait, so that closing never waits for a peer that does not read.
  const bool room = changed.wait_for(hold, timing.sendTimeout, [this] {
    return broken || closed || queued.size() - queuedFrom <= kQueueLimit;
  });
  if (!room) breakLocked();
  return !broken && !closed;
}

// Writes what the socket takes now.
void Connection::State::flushLocked() {
  if (link != Link::Connected) return;
  while (queuedFrom < queued.size() && !broken) {
    ssize_t n = ::send(fd, queued.data() + queuedFrom, queued.size() - queuedFrom, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return breakLocked();
    queuedFrom += static_cast<std::size_t>(n);
    bytesSent += static_cast<std::uint64_t>(n);
    stuckSince.reset();
  }
  if (queuedFrom == queued.size()) {
    queued.clear();
    queuedFrom = 0;
  } else if (queuedFrom > kQueueLimit) {
    queued.erase(0, queuedFrom);
    queuedFrom = 0;
  }
  changed.notify_all();
}

// The loop notices the shut socket and ends the connection.
void Connection::State::breakLocked() {
  if (broken) return;
  broken = true;
  queued.clear();
  queuedFrom = 0;
  shutdown(fd, SHUT_RDWR);
  updateInterestLocked();
  changed.notify_all();
}

void Connection::State::updateInterestLocked() {
  if (!watched) return;
  std::uint32_t events = 0;
  if (!readPaused && !closed) events |= EPOLLIN;
  if (queued.size() != queuedFrom || link == Link::Connecting) events |= EPOLLOUT;
  // A shut socket is still watched for its hang-up, which epoll reports without asking.
  EventLoop::shared().setInterest(fd, events);
}

void Connection::State::shutLocked() {
  if (closed) return;
  closed = true;
  shutSocketLocked();
  changed.notify_all();
}

// A socket with bytes still queued shuts once they are out (leaveLoopLocked).
void Connection::State::shutSocketLocked() {
  if (queued.size() == queuedFrom) shutdown(fd, SHUT_RDWR);
  updateInterestLocked();
}

void Connection::State::deliverLocked(Item item) {
  inbox.push_back(std::move(item));
  if (inbox.size() >= kInboxLimit && !readPaused) {
    readPaused = true;
    updateInterestLocked();
  }
  if (scheduled) return;
  scheduled = true;
  EventLoop::shared().post([self = shared_from_this()] { self->drain(); });
}

void Connection::State::endByItself(ErrorKind kind, const std::string& why) {
  std::lock_guard<std::mutex> hold(lock);
  endByItselfLocked(kind, why);
}

void Connection::State::endByItselfLocked(ErrorKind kind, const std::string& why) {
  if (ended) return;
  ended = true;
  shutLocked();
  if (!closing) deliverLocked({std::nullopt, kind, why});
}

// In ready() or tick(): a shut socket leaves the loop once its queue is out, or cannot go out.
bool Connection::State::leaveLoopLocked(bool force) {
  if (!closed || !watched) return false;
  if (!force && queued.size() != queuedFrom && !broken) return false;
  shutdown(fd, SHUT_RDWR);
  watched = false;
  return true;
}

void Connection::State::drain() {
  std::unique_lock<std::mutex> hold(lock);
  while (!inbox.empty() && !closing) {
    Item item = std::move(inbox.front());
    inbox.pop_front();
    running = true;
    runner = std::this_thread::get_id();
    hold.unlock();
    if (item.message) {
      if (onMessage) onMessage(std::move(*item.message));
      // A handler that keeps the bytes has moved them away; what it left serves the next frame.
      auto* video = std::get_if<Video>(&*item.message);
      hold.lock();
      if (video && video->data.capacity() > 0 && spares.size() < kSpareBuffers) {
        spares.push_back(std::move(video->data));
      }
    } else {
      if (onClosed) onClosed(item.kind, item.why);
      hold.lock();
    }
    running = false;
    runner = {};
    changed.notify_all();
  }
  inbox.clear();
  scheduled = false;
  if (readPaused) {
    readPaused = false;
    updateInterestLocked();
  }
}

void Connection::State::attached() {
  std::lock_guard<std::mutex> hold(lock);
  watched = true;
  std::uint32_t events = 0;
  if (!closed) events |= EPOLLIN;
  if (queued.size() != queuedFrom || link == Link::Connecting) events |= EPOLLOUT;
  EventLoop::shared().add(fd, events);
  if (link == Link::Failed) unreachableLocked();
}

// The socket of a background connect became writable or failed: the connect is over.
void Connection::State::connectDoneLocked() {
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return unreachableLocked();
  link = Link::Connected;
  flushLocked();
  updateInterestLocked();
}

// Ends a connection whose connect failed; nothing it queued goes anywhere.
void Connection::State::unreachableLocked() {
  link = Link::Failed;
  breakLocked();
  endByItselfLocked(ErrorKind::Network, kUnreachable);
}

void Connection::State::ready(std::uint32_t events) {
  {
    std::unique_lock<std::mutex> hold(lock);
    if (link == Link::Connecting && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) connectDoneLocked();
    if (link == Link::Connecting) return;
    if (events & EPOLLOUT) flushLocked();
    // A hang-up is reported whatever the interest: a socket that ended must not spin the loop.
    if (leaveLoopLocked((events & (EPOLLHUP | EPOLLERR)) != 0)) {
      hold.unlock();
      return EventLoop::shared().unwatch(fd);
    }
    if (events & EPOLLOUT) updateInterestLocked();
    if (closed) return;
  }
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readSome();
}

std::string Connection::State::spareBuffer() {
  std::lock_guard<std::mutex> hold(lock);
  if (spares.empty()) return {};
  std::string spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

void Connection::State::readSome() {
  char buffer[65536];
  // A few reads at most: one busy stream must not hold the others.
  for (int round = 0; round < 4; ++round) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      if (!frames.empty()) {
        write(encode(Error{ErrorKind::Protocol, 0, "cut-short frame"}), false);
        return endByItself(ErrorKind::Protocol, "cut-short frame");
      }
      return endByItself(ErrorKind::Network, "closed by the peer");
    }
    lastHeard = now();
    frames.feed(buffer, static_cast<std::size_t>(n));
    std::uint8_t type;
    std::string_view payload;
    for (;;) {
      auto status = frames.next(type, payload);
      if (status == FrameReader::Status::NeedMore) break;
      std::optional<Message> message;
      if (status == FrameReader::Status::Frame) message = decode(type, payload, spareBuffer());
      if (!message) {
        write(encode(Error{ErrorKind::Protocol, type, "protocol error"}), false);
        return endByItself(ErrorKind::Protocol, "bad frame");
      }
      if (auto* ka = std::get_if<KeepAlive>(&*message)) {
        if (ka->echo == 0) write(encode(KeepAlive{ka->stamp, 1}), false);
        continue;
      }
      if (timing.readInRounds && !inRounds && std::holds_alternative<Video>(*message)) {
        inRounds = true;
        EventLoop::shared().readInRounds(fd);
      }
      std::lock_guard<std::mutex> hold(lock);
      if (closed) return;
      deliverLocked({std::move(message), ErrorKind::None, {}});
    }
    // Every whole message read goes to the inbox, even past its limit: one left behind would
    // wait for the peer's next bytes, and be lost as a cut-short frame when the peer's last
    // words before it closes were in this read (an error saying why it ends).
    {
      std::lock_guard<std::mutex> hold(lock);
      if (readPaused) return;
    }
    // A read that did not fill the buffer emptied the socket: asking again would only hear
    // that nothing is left, and the loop reports the socket again when more comes.
    if (static_cast<std::size_t>(n) < sizeof(buffer)) return;
  }
}

void Connection::State::tick() {
  const nbase::TimeTicks now = this->now();
  std::unique_lock<std::mutex> hold(lock);
  if (link == Link::Connecting && !closed) {
    if (now >= connectBy) {
      // The loop may not have served the socket since it connected (a busy machine delays its
      // threads): the time-out is the peer's only if the socket itself is still connecting.
      pollfd probe{fd, POLLOUT, 0};
      if (poll(&probe, 1, 0) > 0) {
        connectDoneLocked();
      } else {
        unreachableLocked();
      }
    }
    lastHeard = now;
    return;
  }
  const bool pending = queued.size() != queuedFrom;
  if (closed) {
    if (!closedAt) closedAt = now;
    // What was queued before the end goes out, within the send time-out.
    if (leaveLoopLocked(now - *closedAt >= timing.sendTimeout)) {
      hold.unlock();
      EventLoop::shared().unwatch(fd);
    }
    return;
  }
  if (pending && !broken) {
    if (!stuckSince) stuckSince = now;
    if (now - *stuckSince >= timing.sendTimeout) {
      breakLocked();
      return;
    }
  }
  // Time spent waiting for our own handler is not the peer's silence.
  if (readPaused) lastHeard = now;
  hold.unlock();
  if (now - lastHeard >= timing.dropAfter) return endByItself(ErrorKind::Network, "peer silent");
  // Only an answer shows the peer is alive: what this side sends (a stream's pictures) does not.
  if (now - lastHeard >= timing.keepAliveAfter && now - lastKeepAlive >= timing.keepAliveAfter) {
    write(encode(KeepAlive{wallUs(), 0}), false);
    lastKeepAlive = now;
  }
}

Listener::~Listener() { stop(); }

bool Listener::start(const std::string& host, int port, AcceptHandler onAccept) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  bool ok = fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 512) == 0;
  freeaddrinfo(found);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  fd_ = fd;
  thread_ = std::thread([this, onAccept = std::move(onAccept)] {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) onAccept(client);
    }
  });
  return true;
}

void Listener::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace phonelink
