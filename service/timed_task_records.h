#pragma once
// The scheduled-reboot tasks the service keeps, per user, and the hook through which a test
// plays another client that adds a device to a task right after an update. One lock guards it.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <json/json.h>

namespace service {

struct TimedTask {
  std::int32_t taskId = 0;
  std::int64_t userId = 0;
  std::string taskName;
  int actionType = 101;
  int scheduleType = 2;
  Json::Value scheduleRule{Json::objectValue};
  std::string startTime;
  std::string remark;
  int enabled = 1;
  std::set<std::int32_t> targets;
};

struct TimedTaskRecords {
  std::mutex lock;
  std::int32_t nextTaskId = 1;
  std::map<std::int32_t, TimedTask> tasks;  // by task id
  // Another client adds this device to the task the next update names, once that update is in.
  std::optional<std::int32_t> addAfterNextUpdate;
  // Another client adds a device (second) to a task (first) right after the next read of the
  // task list, before whatever the reader does next.
  std::optional<std::pair<std::int32_t, std::int32_t>> addAfterNextList;
};

}  // namespace service
