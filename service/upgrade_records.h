#pragma once
// The upgrade reports the service received, in order.
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct UpgradeRecords {
  std::mutex lock;
  std::vector<std::string> logs;  // request bodies
};

}  // namespace service
