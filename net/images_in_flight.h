#pragma once
// Picture downloads under way, by address and file, with the callbacks of every request that
// waits for each: many controls may show one picture at once (a type icon on every card), and
// while its download runs, later requests for it wait instead of fetching it again. Thread-safe.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/http_callbacks.h"

class ImagesInFlight {
 public:
  using Waiters = std::vector<std::pair<HttpFileCallback, HttpFailureCallback>>;

  // Adds the callbacks to the download of key. Returns the new download's entry when none was
  // under way (the caller starts it), else nullptr.
  std::shared_ptr<Waiters> join(const std::string& key, HttpFileCallback success, HttpFailureCallback failure);
  // Ends that download of key: its waiters are handed back and the key is free again. Nothing
  // when it has ended already (a later download of the same key is left alone).
  Waiters finish(const std::string& key, const std::shared_ptr<Waiters>& entry);

 private:
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<Waiters>> entries_;
};
