#pragma once
// Owner-bound closures: a closure bound to an owner runs only while the owner lives
// (and, for a WeakCallbackFlag, until it is cancelled). A dropped call does nothing.
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace nbase {

using Closure = std::function<void()>;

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
