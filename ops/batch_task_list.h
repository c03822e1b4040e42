#pragma once
// Reading the server's batch task list and the replies of the batch submits. Server replies are
// untrusted: every number is read with jsonToInt64, which never throws.
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

namespace batch_tasks {

// An integral JSON number, or a text the C library's strtoll reads to its very end; else 0.
std::int64_t jsonToInt64(const Json::Value& value);
// A record's "equipmentId" when it lies in 1..2147483647.
bool readEquipmentId(const Json::Value& record, std::int32_t& out);
// The new task of a submit reply's data: data itself when it is no object, else the first of
// "id", "taskId", "batchOptionId" above 0; 0 when none.
std::int64_t readBatchTaskId(const Json::Value& data);
// optionRecords names exactly the devices of ids: as many records, each valid, the same set.
bool recordsMatch(const Json::Value& optionRecords, const std::vector<std::int32_t>& ids);

// An accepted batch region change as the submit's reply tells it.
struct FailedPad {
  std::string equipmentId;
  std::string code;
  std::string msg;
};
struct BatchZoneChangeResult {
  std::int32_t succeedCount = 0;
  std::int32_t failedCount = 0;
  std::vector<FailedPad> failedPads;
};
// data's "succeedCount", "failedCount" and "failedPads" (each member read as text).
BatchZoneChangeResult readZoneChangeResult(const Json::Value& data);

struct TaskQuery {
  std::int64_t taskId = 0;          // followed whatever else the task says, when above 0
  std::int64_t baselineTaskId = 0;  // otherwise: the smallest id above it ...
  bool matchConfigId = false;       // ... with this configId when asked ...
  std::int32_t configId = 0;
  const std::vector<std::int32_t>* equipmentIds = nullptr;  // ... and exactly these devices
};
// The task of the query in a task list, or nullptr.
const Json::Value* findTask(const Json::Value& list, const TaskQuery& query);
// The valid ids of the records marked failed (optionResult 2), in record order.
std::vector<std::int32_t> failedEquipmentIds(const Json::Value& task);

}  // namespace batch_tasks
