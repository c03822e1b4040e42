/*
 * Merges requests for one key into a single list of callbacks: join tells the caller whether to
 * start the download, and finish hands the list back once.
 */
#include "net/images_in_flight.h"

std::shared_ptr<ImagesInFlight::Waiters> ImagesInFlight::join(const std::string& key, HttpFileCallback success,
                                                              HttpFailureCallback failure) {
  std::lock_guard<std::mutex> guard(lock_);
  // A new key gets a null pointer here, which marks the first request.
  std::shared_ptr<Waiters>& entry = entries_[key];
  const bool first = !entry;
  if (first) entry = std::make_shared<Waiters>();
  entry->emplace_back(std::move(success), std::move(failure));
  return first ? entry : nullptr;
}

ImagesInFlight::Waiters ImagesInFlight::finish(const std::string& key, const std::shared_ptr<Waiters>& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = entries_.find(key);
  if (found == entries_.end() || found->second != entry) return {};
  // Moved out under the lock, so the caller can run the callbacks without holding it.
  Waiters waiters = std::move(*entry);
  entries_.erase(found);
  return waiters;
}
