#pragma once
// One answer to a session's error for the three backends' windows and previews. Each backend's
// library reports its own codes; every code is one kind of error, and every kind is met the
// same way whatever the backend: what the card says while the window shows the error, what is
// tried again by itself (and how often), and what ends in the window's box. The boxes keep each
// backend's own texts and buttons.
#include <cstdint>
#include <optional>
#include <vector>

enum class SessionBackend { qiracore, volcano, baidu };

enum class SessionErrorKind {
  refused,      // the account's session limit refused the start
  credentials,  // the credentials or the token expired, or the service no longer knows them
  lost,         // the link went and the library's own reconnecting gave up
  closed,       // the service ended the session: idle time, phone off, phone expired
  failed,       // any other error
};

enum class SessionRetry {
  none,            // nothing is tried by itself
  renewAndRestart, // credentials fetched again and the stream restarted, within a RetryBudget
};

enum class SessionBox {
  none,             // no box unless the retry gives up
  offersRetry,      // the box's button starts again; otherwise the window stays
  offersReconnect,  // reconnect or leave
  closesWindow,     // OK closes the window
};

struct SessionErrorPolicy {
  SessionErrorKind kind;
  SessionRetry retry;
  // The box when the error is shown; after a retry that gave up, the backend's box for the code.
  SessionBox box;
  // While the window shows the error its stream is closed: the card says "正在播放" only while
  // the stream is being started again.
  bool cardSaysPlaying;
};

SessionErrorKind sessionErrorKind(SessionBackend backend, int code);
const SessionErrorPolicy& sessionErrorPolicy(SessionErrorKind kind);
inline const SessionErrorPolicy& sessionErrorPolicy(SessionBackend backend, int code) {
  return sessionErrorPolicy(sessionErrorKind(backend, code));
}

// The bound on what is tried again by itself: at most kMaxBurst tries within kBurstWindowMs, the
// first at once, each later one after a wait doubled from kFirstBackOffMs. A try past the bound
// is refused, and the burst starts over. One owner's thread.
class RetryBudget {
 public:
  static constexpr int kMaxBurst = 3;
  static constexpr std::int64_t kBurstWindowMs = 60000;
  static constexpr std::int64_t kFirstBackOffMs = 500;

  // The wait before the next try at nowMs (steady milliseconds), or none when the bound is reached.
  std::optional<std::int64_t> next(std::int64_t nowMs);
  // The same at the time source's now.
  std::optional<std::int64_t> next();

 private:
  std::vector<std::int64_t> recent_;
};
