#pragma once
// One link connection over a TCP socket. The process's event loop reads it, cuts frames, answers
// and sends keep-alives; every other message goes to the owner's handler on a thread of the
// loop, one at a time and in order. Sending from any thread goes through the connection's own queue.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/clock.h"
#include "platform/vendor/link/messages.h"

namespace phonelink {

struct Timing {
  std::chrono::milliseconds keepAliveAfter{5000};  // send a keep-alive after this much silence
  std::chrono::milliseconds dropAfter{15000};      // a peer silent this long is dropped
  // A peer that has read nothing of what waits for it this long is dropped, and a sender
  // waiting for room gives up.
  std::chrono::milliseconds sendTimeout{5000};
  // A stream whose messages may wait a moment (a card's preview) is read in the loop's rounds,
  // with the others of its kind, instead of waking a thread for each message, once its first
  // picture came: its start (connect, welcome, first picture) is not held up.
  bool readInRounds = false;
  // The connection's own time source for the three above (null: the steady clock). A test drives
  // one connection's time with it without touching the process's clock or any other link; the
  // connection keeps it for as long as the loop serves its socket.
  std::shared_ptr<const nbase::Clock> clock = nullptr;
};

class Connection {
 public:
  // Run on a thread of the loop, one at a time. The closed handler runs once, after the
  // last message, when the connection ends by itself (the peer closed, a protocol error,
  // silence, a failed or stalled write); never after close() returned.
  using MessageHandler = std::function<void(Message&&)>;
  using ClosedHandler = std::function<void(ErrorKind kind, const std::string& why)>;

  // A connection to the first address host:port resolves to, connecting in the background: the
  // process's loop waits for the socket, so an address that does not answer holds no thread.
  // What is sent meanwhile waits in the queue. A connect refused or not made within the time-out
  // ends the connection by itself (ErrorKind::Network, why kUnreachable) once it is started.
  // Null only when the address does not resolve.
  static std::unique_ptr<Connection> open(const std::string& host, int port, std::chrono::milliseconds timeout);
  // The closed handler's why for a connection that never connected.
  static constexpr const char* kUnreachable = "unreachable";
  // Takes the connected socket.
  explicit Connection(int fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start(MessageHandler onMessage, ClosedHandler onClosed, Timing timing = {});
  // Queues the message; waits only while more than a bounded amount is queued, and fails the
  // connection when the peer has not read for the send time-out. A close() ends the wait at once.
  bool send(const Message& message);
  // Bytes as they stand, for a peer that must see a broken frame.
  bool sendRaw(std::string_view bytes);
  // Sends an error message, then ends the connection as close() does.
  void fail(ErrorKind kind, std::int32_t detail, const std::string& message);
  // Ends the connection; what is queued still goes out. From another thread it returns once a
  // handler under way has returned, so no handler runs afterwards; from a handler it only marks
  // the end. It never waits for a peer to read: a handler waiting to send gives up at once.
  void close();
  bool isOpen() const;
  // Bytes written so far (payload and framing).
  std::uint64_t bytesSent() const;

 private:
  // Shared with the loop's threads, so that a handler may end and even destroy its
  // connection while they unwind.
  struct State;
  Connection(int fd, std::chrono::milliseconds connectTimeout);
  std::shared_ptr<State> state_;
};

// Accepts link connections on a loopback address; each accepted socket goes to the handler on
// the accepting thread.
class Listener {
 public:
  using AcceptHandler = std::function<void(int fd)>;
  Listener() = default;
  ~Listener();
  // Binds host:port (0: any free port) and starts accepting. False when it cannot bind.
  bool start(const std::string& host, int port, AcceptHandler onAccept);
  void stop();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace phonelink
