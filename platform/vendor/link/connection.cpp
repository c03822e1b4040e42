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
#include <cstring>

#include "platform/vendor/link/codec.h"

namespace phonelink {
namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void tune(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // A peer that stops reading must not hold a sender forever.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

std::uint64_t wallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<Connection> Connection::connect(const std::string& host, int port,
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
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof(err);
      if (poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        rc = 0;
      }
    }
    if (rc != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<Connection>(fd);
}

struct Connection::State {
  explicit State(int socket) : fd(socket) {}
  ~State() { ::close(fd); }

  bool sendRaw(std::string_view bytes);
  bool send(const Message& message) { return sendRaw(encode(message)); }
  void shut();
  void endByItself(ErrorKind kind, const std::string& why);
  void readLoop();

  const int fd;
  std::mutex sendLock;
  std::mutex startLock;
  std::atomic<bool> closed{false};
  std::atomic<bool> closing{false};
  std::atomic<std::uint64_t> bytesSent{0};
  MessageHandler onMessage;
  ClosedHandler onClosed;
  Timing timing;
};

Connection::Connection(int fd) : state_(std::make_shared<State>(fd)) { tune(fd); }

Connection::~Connection() {
  close();
  if (reader_.joinable()) {
    // From a handler the reader is still on its way out; it keeps the state alive itself.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
}

void Connection::start(MessageHandler onMessage, ClosedHandler onClosed, Timing timing) {
  state_->onMessage = std::move(onMessage);
  state_->onClosed = std::move(onClosed);
  state_->timing = timing;
  // The reader waits until reader_ is set: its handlers may close the connection, which reads it.
  std::lock_guard<std::mutex> hold(state_->startLock);
  reader_ = std::thread([state = state_] {
    { std::lock_guard<std::mutex> started(state->startLock); }
    state->readLoop();
  });
}

bool Connection::sendRaw(std::string_view bytes) { return state_->sendRaw(bytes); }

bool Connection::send(const Message& message) { return state_->send(message); }

void Connection::fail(ErrorKind kind, std::int32_t detail, const std::string& message) {
  send(Error{kind, detail, message});
  close();
}

void Connection::close() {
  state_->closing = true;
  state_->shut();
  // Of two threads closing at once, one takes the reader and joins it.
  std::thread reader;
  {
    std::lock_guard<std::mutex> hold(joinLock_);
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader = std::move(reader_);
  }
  if (reader.joinable()) reader.join();
}

bool Connection::isOpen() const { return !state_->closed.load(); }

std::uint64_t Connection::bytesSent() const { return state_->bytesSent.load(); }

bool Connection::State::sendRaw(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(sendLock);
  if (closed) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reader notices the broken socket and reports it.
      shutdown(fd, SHUT_RDWR);
      return false;
    }
    done += static_cast<std::size_t>(n);
    bytesSent += static_cast<std::uint64_t>(n);
  }
  return true;
}

void Connection::State::shut() {
  std::lock_guard<std::mutex> hold(sendLock);
  if (!closed.exchange(true)) shutdown(fd, SHUT_RDWR);
}

void Connection::State::endByItself(ErrorKind kind, const std::string& why) {
  shut();
  if (!closing && onClosed) onClosed(kind, why);
}

void Connection::State::readLoop() {
  FrameReader frames;
  std::int64_t lastHeardMs = nowMs();
  std::int64_t lastKeepAliveMs = lastHeardMs;
  char buffer[65536];
  while (!closing) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 200);
    if (closing) return;
    std::int64_t now = nowMs();
    if (ready <= 0) {
      if (ready < 0 && errno != EINTR) return endByItself(ErrorKind::Network, "poll failed");
      if (now - lastHeardMs >= timing.dropAfter.count()) {
        return endByItself(ErrorKind::Network, "peer silent");
      }
      // Only an answer shows the peer is alive: what this side sends (a stream's pictures) does not.
      if (now - lastHeardMs >= timing.keepAliveAfter.count() &&
          now - lastKeepAliveMs >= timing.keepAliveAfter.count()) {
        send(KeepAlive{wallUs(), 0});
        lastKeepAliveMs = now;
      }
      continue;
    }
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!frames.empty()) {
        send(Error{ErrorKind::Protocol, 0, "cut-short frame"});
        return endByItself(ErrorKind::Protocol, "cut-short frame");
      }
      return endByItself(ErrorKind::Network, "closed by the peer");
    }
    lastHeardMs = now;
    frames.feed(buffer, static_cast<std::size_t>(n));
    std::uint8_t type;
    std::string payload;
    for (;;) {
      auto status = frames.next(type, payload);
      if (status == FrameReader::Status::NeedMore) break;
      std::optional<Message> message;
      if (status == FrameReader::Status::Frame) message = decode(type, payload);
      if (!message) {
        send(Error{ErrorKind::Protocol, type, "protocol error"});
        return endByItself(ErrorKind::Protocol, "bad frame");
      }
      if (auto* ka = std::get_if<KeepAlive>(&*message)) {
        if (ka->echo == 0) send(KeepAlive{ka->stamp, 1});
        continue;
      }
      if (closing) return;
      if (onMessage) onMessage(std::move(*message));
      if (closed) return;
    }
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
