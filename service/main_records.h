#pragma once
// What the main window's routes serve and keep: system-configuration values with the keys a
// test makes fail or answer for another key, each user's input-method record, the version
// record, the popups, and the bodies received. One lock guards it all.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

namespace service {

struct InputMethodRecord {
  std::int64_t id = 0;
  int localInputMethod = 0;
  int useRealMachineClipboard = 0;
  std::string modifyTime;
};

struct MainRecords {
  MainRecords();

  std::mutex lock;
  std::map<std::string, std::string> systemConfig;     // configKey -> configValue
  std::set<std::string> failingKeys;                   // answered with a server error
  std::map<std::string, std::string> answeredAs;       // requested key -> key in the reply
  std::map<std::int64_t, InputMethodRecord> inputMethods;  // by user id
  std::optional<Json::Value> inputMethodDataOverride;  // the read's "data" as a test sets it
  Json::Value version;                                 // the forced-update record
  Json::Value popups{Json::arrayValue};
  std::vector<std::string> inputMethodPuts;            // PUT bodies, oldest first
  std::vector<std::string> activityLogs;               // saveLog bodies
  std::vector<std::string> groupOperations;            // operateUserPadGroup bodies
  std::vector<std::string> groupSorts;                 // saveGroupSort bodies
  std::vector<std::string> logoutDeviceIds;            // the "deviceId" of each log-out

  std::vector<std::string> putBodies() {
    std::lock_guard<std::mutex> guard(lock);
    return inputMethodPuts;
  }
};

}  // namespace service
