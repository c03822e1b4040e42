/*
 * Holds the switches tests set per path, counts the requests each one answers and runs their
 * delays so that a stop can end them. One mutex guards the switches, the counts and the
 * interrupted flag.
 */
#include "service/switches.h"

namespace service {

void Switches::set(const std::string& path, Switch s) {
  std::lock_guard<std::mutex> guard(lock_);
  switches_[path] = std::move(s);
}

void Switches::clear(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_);
  switches_.erase(path);
}

void Switches::clearAll() {
  std::lock_guard<std::mutex> guard(lock_);
  switches_.clear();
}

std::optional<Switch> Switches::find(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = switches_.find(path);
  if (it == switches_.end() && path.rfind("/_test/", 0) != 0) it = switches_.find(kEveryRoute);
  if (it == switches_.end()) return std::nullopt;
  // Counts under the key that matched: a request caught by "*" adds to "*", not to its own path.
  // Clearing a switch leaves its count standing.
  ++hits_[it->first];
  return it->second;
}

std::size_t Switches::hits(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = hits_.find(key);
  return it == hits_.end() ? 0 : it->second;
}

bool Switches::wait(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> guard(lock_);
  // wait_for releases the lock while it sleeps, so other calls proceed. The flag is never lowered,
  // so a wait begun after interrupt returns false at once.
  return !stopped_.wait_for(guard, delay, [this] { return interrupted_; });
}

void Switches::interrupt() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    interrupted_ = true;
  }
  stopped_.notify_all();
}

}  // namespace service
