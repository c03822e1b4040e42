#pragma once
// Owner-bound closures: a closure bound to an owner runs only while the owner lives
// (and, for a WeakCallbackFlag, until it is cancelled). A dropped call does nothing.
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

namespace nbase {

using Closure = std::function<void()>;
// Where a task was posted from; every post records its caller's.
using Location = std::source_location;

// A task with its origin, as a loop queues it.
struct PendingTask {
  Closure run;
  Location from;
};

// A task that throws is reported with its origin and the id of the thread it ran on (-1 for a
// thread without one); the loop then carries on with its next task. The default reporter writes
// to standard error; the program installs one that logs. Any thread; the reporter must be too.
using TaskErrorReporter = std::function<void(const Location& from, int threadId, const std::string& what)>;
void SetTaskErrorReporter(TaskErrorReporter reporter);
// Runs the task; an exception it throws goes to the reporter instead of ending the thread.
void RunTask(const PendingTask& task);

// A callable that forwards to F while its owner's token is alive.
template <typename F>
class WeakCallback {
 public:
  WeakCallback(std::weak_ptr<void> token, F f) : token_(std::move(token)), f_(std::move(f)) {}

  bool Expired() const { return token_.expired(); }

  template <typename... Args>
  auto operator()(Args&&... args) const {
    using R = std::invoke_result_t<const F&, Args...>;
    // Holding the token for the call keeps a flag from being reset mid-call on this thread.
    auto alive = token_.lock();
    if (!alive) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return std::invoke(f_, std::forward<Args>(args)...);
  }

 private:
  std::weak_ptr<void> token_;
  F f_;
};

// A flag an owner holds as a member; closures bound to it are dropped once the flag is
// destroyed or cancelled. Cancel drops the closures bound so far; later ones are live.
class WeakCallbackFlag {
 public:
  WeakCallbackFlag() : token_(std::make_shared<char>(0)) {}
  WeakCallbackFlag(const WeakCallbackFlag&) = delete;
  WeakCallbackFlag& operator=(const WeakCallbackFlag&) = delete;

  void Cancel() { token_ = std::make_shared<char>(0); }

  template <typename F>
  WeakCallback<std::decay_t<F>> ToWeakCallback(F&& f) {
    return {std::weak_ptr<void>(token_), std::forward<F>(f)};
  }

 private:
  std::shared_ptr<char> token_;
};

// Base of every object that hands out closures bound to itself.
class SupportWeakCallback {
 public:
  SupportWeakCallback() : token_(std::make_shared<char>(0)) {}
  SupportWeakCallback(const SupportWeakCallback&) : SupportWeakCallback() {}
  SupportWeakCallback& operator=(const SupportWeakCallback&) { return *this; }
  virtual ~SupportWeakCallback() = default;

  template <typename F>
  WeakCallback<std::decay_t<F>> ToWeakCallback(F&& f) const {
    return {std::weak_ptr<void>(token_), std::forward<F>(f)};
  }
  template <typename F>
  WeakCallback<std::decay_t<F>> MakeWeakCallback(F&& f) const {
    return ToWeakCallback(std::forward<F>(f));
  }
  std::weak_ptr<void> GetWeakFlag() const { return token_; }

 private:
  std::shared_ptr<char> token_;
};

}  // namespace nbase
