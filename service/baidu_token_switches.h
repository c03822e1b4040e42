#pragma once
// What tests switch on "/pcPadManage/getSingleToken" beyond the route switches (a business
// failure code, a cut connection): per pad code the shape of its reply element, and replies
// held until the test releases them. A ServiceContext store; thread-safe.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace service {

class BaiduTokenSwitches {
 public:
  enum class Element { Normal, NoSessionId, NoScreen, PortZero, LeftOut };

  void setElement(const std::string& padCode, Element element) {
    std::lock_guard<std::mutex> guard(lock_);
    elements_[padCode] = element;
  }
  Element element(const std::string& padCode) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = elements_.find(padCode);
    return it == elements_.end() ? Element::Normal : it->second;
  }

  // From now on each reply waits until release (or 30 s).
  void hold() {
    std::lock_guard<std::mutex> guard(lock_);
    holding_ = true;
  }
  // Lets every held reply go; later ones are not held.
  void release() {
    std::lock_guard<std::mutex> guard(lock_);
    holding_ = false;
    released_.notify_all();
  }
  int heldCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
  }
  // The route's side: waits while replies are held.
  void waitWhileHeld() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!holding_) return;
    ++held_;
    released_.wait_for(guard, std::chrono::seconds(30), [this] { return !holding_; });
    --held_;
  }

  void clear() {
    release();
    std::lock_guard<std::mutex> guard(lock_);
    elements_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable released_;
  std::map<std::string, Element> elements_;
  bool holding_ = false;
  int held_ = 0;
};

}  // namespace service
