/*
 * Turns loosely typed JSON into checked ids and picks one task out of a list. All numbers that
 * decide a match go through jsonToInt64, whose 0 stands for both zero and unusable, so callers
 * accept only ids above 0. findTask narrows the candidates by id, configuration and record count
 * before it compares device sets, which is the costly step. failedEquipmentIds then reads the
 * records of the task that was found.
 */
#include "ops/batch_task_list.h"

#include "core/json_utils.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <algorithm>

namespace batch_tasks {

std::int64_t jsonToInt64(const Json::Value& value) {
  if (value.isInt64()) return value.asInt64();
  if (value.isUInt64()) return 0;  // beyond the signed range
  if (value.isDouble()) {
    // The limits lie just inside 2^63, about 9.223e18, so the cast cannot overflow. 12.0 reads as
    // 12, while 12.5 reads as 0.
    const double d = value.asDouble();
    // Only whole values inside the signed range; anything else reads as absent.
    if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    return 0;
  }
  if (value.isString()) {
    const std::string text = value.asString();
    if (text.empty()) return 0;
    // strtoll reports overflow through errno and does not reset it on success, so an old ERANGE
    // would spoil a good number. "42" gives 42; "42x" stops at the x and gives 0.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return 0;
    return n;
  }
  return 0;
}

bool readEquipmentId(const Json::Value& record, std::int32_t& out) {
  // Tested first because jsoncpp's lookup by key is meant for objects. A missing key reads as
  // null, becomes 0 and fails the range check.
  if (!record.isObject()) return false;
  const std::int64_t id = jsonToInt64(record["equipmentId"]);
  if (id < 1 || id > std::numeric_limits<std::int32_t>::max()) return false;
  out = static_cast<std::int32_t>(id);
  return true;
}

std::int64_t readBatchTaskId(const Json::Value& data) {
  if (!data.isObject()) return jsonToInt64(data);
  // A key whose value is 0 or unusable falls through to the next: {"id": 0, "taskId": 55} gives
  // 55.
  for (const char* key : {"id", "taskId", "batchOptionId"}) {
    const std::int64_t id = jsonToInt64(data[key]);
    if (id > 0) return id;
  }
  return 0;
}

namespace {

// The set of optionRecords' ids against the monitored ids, sorted and unique once per search;
// ids is scratch space. The caller has compared the counts.
bool recordsMatchSorted(const Json::Value& optionRecords, const std::vector<std::int32_t>& sortedWanted,
                        std::vector<std::int32_t>& ids) {
  if (!optionRecords.isArray()) return false;
  ids.clear();
  for (const Json::Value& record : optionRecords) {
    std::int32_t id = 0;
    // One unreadable record fails the whole match, since the device set can then no longer be
    // proved equal.
    if (!readEquipmentId(record, id)) return false;
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids == sortedWanted;
}

std::vector<std::int32_t> sortedUnique(std::vector<std::int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

bool recordsMatch(const Json::Value& optionRecords, const std::vector<std::int32_t>& ids) {
  if (!optionRecords.isArray() || optionRecords.size() != ids.size()) return false;
  std::vector<std::int32_t> scratch;
  return recordsMatchSorted(optionRecords, sortedUnique(ids), scratch);
}

BatchZoneChangeResult readZoneChangeResult(const Json::Value& data) {
  BatchZoneChangeResult result;
  result.succeedCount = jsonInt(data, "succeedCount");
  result.failedCount = jsonInt(data, "failedCount");
  const Json::Value& pads = jsonMember(data, "failedPads");
  if (pads.isArray()) {
    for (const Json::Value& pad : pads) {
      result.failedPads.push_back({jsonText(pad, "equipmentId"), jsonText(pad, "code"), jsonText(pad, "msg")});
    }
  }
  return result;
}

const Json::Value* findTask(const Json::Value& list, const TaskQuery& query) {
  if (!list.isArray()) return nullptr;
  const Json::Value* best = nullptr;
  std::int64_t bestId = 0;
  // Sorted once before the loop, so each candidate task sorts its own ids only.
  const std::vector<std::int32_t> wanted =
      query.equipmentIds ? sortedUnique(*query.equipmentIds) : std::vector<std::int32_t>();
  std::vector<std::int32_t> scratch;
  for (const Json::Value& task : list) {
    if (!task.isObject()) continue;
    const std::int64_t id = jsonToInt64(task["id"]);
    // With a known id nothing else is compared. If that id is not listed the result is nullptr,
    // with no fallback to the baseline search.
    if (query.taskId > 0) {
      if (id == query.taskId) return &task;
      continue;
    }
    // With baseline 40 and otherwise matching tasks 45, 43 and 39, 45 is taken, 43 replaces it and
    // 39 is skipped. The returned pointer points into list and is valid only as long as list is.
    if (id <= query.baselineTaskId || (best && id >= bestId)) continue;
    if (query.matchConfigId && jsonToInt64(task["configId"]) != query.configId) continue;
    // A query without equipmentIds finds nothing on this path. The record counts are compared
    // first because recordsMatchSorted drops duplicates and so cannot notice a differing count.
    if (!query.equipmentIds || task["optionRecords"].size() != query.equipmentIds->size() ||
        !recordsMatchSorted(task["optionRecords"], wanted, scratch)) {
      continue;
    }
    best = &task;
    bestId = id;
  }
  return best;
}

std::vector<std::int32_t> failedEquipmentIds(const Json::Value& task) {
  std::vector<std::int32_t> failed;
  const Json::Value& records = task.isObject() ? task["optionRecords"] : Json::Value::nullSingleton();
  if (!records.isArray()) return failed;
  for (const Json::Value& record : records) {
    std::int32_t id = 0;
    if (record.isObject() && jsonToInt64(record["optionResult"]) == 2 && readEquipmentId(record, id)) failed.push_back(id);
  }
  return failed;
}

}  // namespace batch_tasks
