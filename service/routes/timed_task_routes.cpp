// Scheduled-reboot tasks: create, list, a task's devices, update of the whole task, switch on
// or off, delete. Only the owner of a device may put it into a task; the device list shows
// hasScheduledRebootTask and the next-fire query answers for the devices of the tasks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "service/reply.h"
#include "service/routes.h"
#include "service/timed_task_records.h"

namespace {

using service::ServiceContext;
using service::TimedTask;
using service::TimedTaskRecords;

constexpr const char* kNotOwner = "仅设备所有者可使用定时重启功能";
constexpr int kCodeRefused = 500;

// isIntegral alone would let through numbers too large for an int, on which asInt throws. 3 and
// 3.0 pass; 3.5, "3" and 3000000000 do not.
bool isInteger(const Json::Value& v) { return v.isIntegral() && v.isInt(); }

// A value of the wrong type or out of range is treated like a missing one: the caller gets the
// fallback and no error.
int intParam(const Json::Value& body, const char* key, int fallback) {
  return body.isObject() && isInteger(body[key]) ? body[key].asInt() : fallback;
}

// Looks at userId alone, so a user the phone is merely authorised to does not count as its owner.
// An unknown device gives false.
bool ownedBy(ServiceContext& context, int equipmentId, std::int64_t userId) {
  auto phone = context.state().phone(equipmentId);
  return phone && (*phone)["userId"].asInt64() == userId;
}

// "HH:MM:SS" of the rule; false when it is not one.
bool ruleClock(const Json::Value& rule, int& hour, int& minute, int& second) {
  if (!rule.isObject() || !rule["time"].isString()) return false;
  // "%2d" also takes one digit or a sign, so "7:05:00" is read as 07:05:00, and the lower bounds
  // are needed to turn away "-1". The outputs may have been written even when the result is false.
  return std::sscanf(rule["time"].asCString(), "%2d:%2d:%2d", &hour, &minute, &second) == 3 && hour >= 0 &&
         hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

// Type 2 needs just a time; type 3 also needs at least one weekday, from 1 to 7. nextFireTime
// relies on these numbers, with 7 as Sunday. Another type is refused.
bool validRule(int scheduleType, const Json::Value& rule) {
  int h = 0, m = 0, s = 0;
  if (!ruleClock(rule, h, m, s)) return false;
  if (scheduleType == 2) return true;
  if (scheduleType != 3 || !rule["weekDays"].isArray() || rule["weekDays"].empty()) return false;
  for (const auto& day : rule["weekDays"]) {
    if (!isInteger(day) || day.asInt() < 1 || day.asInt() > 7) return false;
  }
  return true;
}

// The next run after now on the service's clock, in local time.
std::string nextFireTime(const TimedTask& task) {
  int hour = 0, minute = 0, second = 0;
  if (!ruleClock(task.scheduleRule, hour, minute, second)) return "";
  std::set<int> days;
  if (task.scheduleType == 3) {
    for (const auto& day : task.scheduleRule["weekDays"]) days.insert(day.asInt());
  }
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Offset 7 is needed for a weekly task whose only day is today with the time already past: on a
  // Wednesday at 10:00, a rule for day 3 at 09:00 is past at offset 0, falls on wrong days at 1 to
  // 6 and matches at 7.
  for (int ahead = 0; ahead <= 7; ++ahead) {
    std::tm at{};
    localtime_r(&now, &at);
    // The day may run past the end of the month; mktime normalises it, so January 31 plus 1
    // becomes February 1.
    at.tm_mday += ahead;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = second;
    // Lets mktime work out daylight saving for the target day; today's flag could shift the hour
    // across a clock change.
    at.tm_isdst = -1;
    const std::time_t when = std::mktime(&at);
    // The run must lie strictly after now. A failed mktime returns -1 and is skipped here too.
    if (when <= now) continue;
    std::tm local{};
    localtime_r(&when, &local);
    // tm_wday counts Sunday as 0, while the rule's weekDays use 7.
    const int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
    if (task.scheduleType == 3 && !days.count(weekday)) continue;
    char text[32];
    // The fields run from year to second with fixed widths, so comparing two such texts as strings
    // compares the times. syncDevices depends on this.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
  }
  return "";
}

// The targets of a body: every element an object with an integer equipmentId of at least 1.
std::optional<std::set<std::int32_t>> bodyTargets(const Json::Value& body) {
  if (!body["targets"].isArray()) return std::nullopt;
  // Being a set, it drops a device named twice. One bad element rejects the whole list, but an
  // empty array is accepted here; createTask turns it away later and updateTask does not.
  std::set<std::int32_t> ids;
  for (const auto& target : body["targets"]) {
    if (!target.isObject() || !isInteger(target["equipmentId"]) || target["equipmentId"].asInt() < 1) {
      return std::nullopt;
    }
    ids.insert(target["equipmentId"].asInt());
  }
  return ids;
}

// The device flags and the next-fire records follow the tasks: a device in an enabled task
// shows its badge and its next run; a device that left every task loses both.
void syncDevices(ServiceContext& context, TimedTaskRecords& records, const std::set<std::int32_t>& touched) {
  // The caller must hold records.lock, since the tasks are read here without taking it. The
  // state's lock is taken second, after the loop; code that needs both must keep this order to
  // avoid a deadlock. touched names the devices whose tasks have just changed, including those
  // that were dropped.
  std::map<std::int32_t, std::string> next;
  std::set<std::int32_t> covered;
  for (const auto& [id, task] : records.tasks) {
    for (std::int32_t device : task.targets) {
      // Counted before the enabled check: a device whose tasks are all switched off keeps its flag
      // but gets no next-run entry.
      covered.insert(device);
      if (!task.enabled) continue;
      const std::string when = nextFireTime(task);
      auto& slot = next[device];
      // Keeps the earliest run when several tasks name the device: "2030-01-02 03:00:00" replaces
      // "2030-01-02 04:00:00". An empty time never replaces a real one.
      if (slot.empty() || (!when.empty() && when < slot)) slot = when;
    }
  }
  auto guard = context.state().lock();
  Json::Value& fixture = context.state().fixture();
  for (auto& phone : fixture["phones"]) {
    const std::int32_t id = phone["equipmentId"].asInt();
    // A phone that is neither covered nor touched keeps the flag the fixture gave it.
    if (covered.count(id)) phone["hasScheduledRebootTask"] = true;
    else if (touched.count(id)) phone["hasScheduledRebootTask"] = false;
  }
  Json::Value kept(Json::arrayValue);
  for (const auto& entry : fixture["rebootTasks"]) {
    const std::int32_t id = entry["equipmentId"].asInt();
    // Entries of covered or touched devices are dropped, as the loop below writes them anew from
    // next; without this a device would be listed twice. Entries of other devices stay.
    if (!touched.count(id) && !covered.count(id)) kept.append(entry);
  }
  for (const auto& [device, when] : next) {
    Json::Value entry(Json::objectValue);
    entry["equipmentId"] = device;
    entry["actionType"] = 101;
    entry["nextFireTime"] = when;
    kept.append(entry);
  }
  fixture["rebootTasks"] = kept;
}

Json::Value taskRecord(const TimedTask& task) {
  Json::Value record(Json::objectValue);
  record["taskId"] = task.taskId;
  record["taskName"] = task.taskName;
  record["actionType"] = task.actionType;
  record["scheduleType"] = task.scheduleType;
  record["scheduleRule"] = service::toJson(task.scheduleRule);
  // Worked out afresh for each reply, so it moves on as time passes; a task that is switched off
  // shows "".
  record["nextFireTime"] = task.enabled ? nextFireTime(task) : "";
  record["enabled"] = task.enabled;
  record["targetCount"] = static_cast<int>(task.targets.size());
  record["startTime"] = task.startTime;
  record["remark"] = task.remark;
  return record;
}

struct Request {
  std::int64_t userId = 0;
  Json::Value body;
};

// The common start of the handlers below. On an empty result the response has been filled in, so
// the caller just returns.
std::optional<Request> readRequest(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return std::nullopt;
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "参数错误");
    return std::nullopt;
  }
  return Request{*user, *body};
}

// The task of this user named by the body's taskId, or nothing (answered).
TimedTask* findTask(TimedTaskRecords& records, const Request& request, httplib::Response& res) {
  // The caller must hold records.lock for as long as it uses the returned pointer, which points
  // into the map. A task of another user is answered just like one that does not exist.
  auto found = records.tasks.find(intParam(request.body, "taskId", 0));
  if (found == records.tasks.end() || found->second.userId != request.userId) {
    service::sendEnvelope(res, 404, "任务不存在");
    return nullptr;
  }
  return &found->second;
}

// Reads the whole task of a create or update body; false (answered) when it is not valid.
bool readTask(ServiceContext& context, const Request& request, TimedTask& task, httplib::Response& res) {
  // Fills all of the task but its taskId, which the caller sets. On failure the task may be partly
  // written, so callers read into a local one and store it after success.
  const Json::Value& body = request.body;
  auto targets = bodyTargets(body);
  task.actionType = intParam(body, "actionType", 0);
  task.scheduleType = intParam(body, "scheduleType", 0);
  if (!targets || task.actionType != 101 || !validRule(task.scheduleType, body["scheduleRule"])) {
    service::sendEnvelope(res, service::kCodeBadRequest, "参数错误");
    return false;
  }
  // All or nothing: one device the user does not own refuses the whole request.
  for (std::int32_t id : *targets) {
    if (!ownedBy(context, id, request.userId)) {
      service::sendEnvelope(res, kCodeRefused, kNotOwner);
      return false;
    }
  }
  task.userId = request.userId;
  task.taskName = body["taskName"].isString() ? body["taskName"].asString() : "定时重启任务";
  task.scheduleRule = body["scheduleRule"];
  // A type 2 rule does not use weekdays, so any that were sent are removed and do not show up in
  // later listings.
  if (task.scheduleType == 2) task.scheduleRule.removeMember("weekDays");
  task.startTime = body["startTime"].isString() ? body["startTime"].asString() : "";
  task.remark = body["remark"].isString() ? body["remark"].asString() : "";
  // A missing value means switched on; an integer other than 1 is stored as 0.
  task.enabled = intParam(body, "enabled", 1) == 1 ? 1 : 0;
  task.targets = *targets;
  return true;
}

void createTask(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = readRequest(context, req, res);
  if (!request) return;
  TimedTask task;
  if (!readTask(context, *request, task, res)) return;
  // Checked here and not in readTask, so an update may still leave a task without devices.
  if (task.targets.empty()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请选择设备");
    return;
  }
  auto& records = context.store<TimedTaskRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // The id is taken and the task stored under one lock, so two simultaneous requests cannot get
  // the same id.
  task.taskId = records.nextTaskId++;
  records.tasks[task.taskId] = task;
  syncDevices(context, records, task.targets);
  Json::Value data(Json::objectValue);
  data["taskId"] = task.taskId;
  data["nextFireTime"] = nextFireTime(task);
  service::sendOk(res, data);
}

void listTasks(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = readRequest(context, req, res);
  if (!request) return;
  const Json::Value& body = request->body;
  const bool filtered = isInteger(body["equipmentId"]);
  const int device = intParam(body, "equipmentId", 0);
  // Asking about a device of someone else is an error, not an empty list.
  if (filtered && !ownedBy(context, device, request->userId)) {
    service::sendEnvelope(res, kCodeRefused, kNotOwner);
    return;
  }
  const int pageNo = std::max(1, intParam(body, "pageNo", 1));
  const int pageSize = std::clamp(intParam(body, "pageSize", 20), 1, 10000);
  auto& records = context.store<TimedTaskRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // Points into the map, which is sound because the lock is held to the end of the function. The
  // order is that of the map's keys.
  std::vector<const TimedTask*> matching;
  for (const auto& [id, task] : records.tasks) {
    if (task.userId != request->userId) continue;
    if (filtered && !task.targets.count(device)) continue;
    matching.push_back(&task);
  }
  Json::Value data(Json::objectValue);
  data["records"] = Json::Value(Json::arrayValue);
  data["total"] = static_cast<int>(matching.size());
  // Page 2 of size 20 covers indexes 20 to 39. The casts come before the multiplication so that a
  // large page number does not overflow an int. A page past the end gives no records, while total
  // still counts all matches.
  for (std::size_t i = static_cast<std::size_t>(pageNo - 1) * pageSize;
       i < matching.size() && i < static_cast<std::size_t>(pageNo) * pageSize; ++i) {
    data["records"].append(taskRecord(*matching[i]));
  }
  // Applied after the records are built, so this reply still shows the old targets and the next
  // one the added device.
  if (records.addAfterNextList) {
    const auto [taskId, added] = *records.addAfterNextList;
    // Cleared before the lookup, so it is used up even if the task no longer exists.
    records.addAfterNextList.reset();
    const auto changed = records.tasks.find(taskId);
    // insert reports false for a device already in the task, and then there is nothing to sync.
    if (changed != records.tasks.end() && changed->second.targets.insert(added).second) {
      syncDevices(context, records, {added});
    }
  }
  service::sendOk(res, data);
}

void listTargets(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = readRequest(context, req, res);
  if (!request) return;
  const Json::Value& body = request->body;
  const bool filtered = isInteger(body["equipmentId"]);
  const int device = intParam(body, "equipmentId", 0);
  if (filtered && !ownedBy(context, device, request->userId)) {
    service::sendEnvelope(res, kCodeRefused, kNotOwner);
    return;
  }
  const int pageNo = std::max(1, intParam(body, "pageNo", 1));
  const int pageSize = std::clamp(intParam(body, "pageSize", 20), 1, 10000);
  auto& records = context.store<TimedTaskRecords>();
  // The ids are copied under the lock so that the phones can be looked up after it is released.
  std::vector<std::int32_t> ids;
  {
    std::lock_guard<std::mutex> guard(records.lock);
    TimedTask* task = findTask(records, *request, res);
    if (!task) return;
    for (std::int32_t id : task->targets) {
      if (!filtered || id == device) ids.push_back(id);
    }
  }
  Json::Value data(Json::objectValue);
  data["records"] = Json::Value(Json::arrayValue);
  data["total"] = static_cast<int>(ids.size());
  for (std::size_t i = static_cast<std::size_t>(pageNo - 1) * pageSize;
       i < ids.size() && i < static_cast<std::size_t>(pageNo) * pageSize; ++i) {
    Json::Value record(Json::objectValue);
    record["equipmentId"] = ids[i];
    // A device the state no longer knows still gets a record, with its equipmentId alone, so the
    // records keep matching total.
    if (auto phone = context.state().phone(ids[i])) {
      record["padCode"] = (*phone)["padCode"];
      record["padName"] = (*phone)["padName"];
      record["supplierType"] = std::atoi((*phone)["supplierType"].asString().c_str());
      record["status"] = (*phone)["status"];
    }
    data["records"].append(record);
  }
  service::sendOk(res, data);
}

void updateTask(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = readRequest(context, req, res);
  if (!request) return;
  TimedTask task;
  // Validated before the task is looked up, so a bad body is answered as such even when the taskId
  // is unknown too.
  if (!readTask(context, *request, task, res)) return;
  auto& records = context.store<TimedTaskRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  TimedTask* stored = findTask(records, *request, res);
  if (!stored) return;
  // Copied before the overwrite, because devices that leave the task must be synced as well: going
  // from {1, 2} to {2, 3} touches 1, 2 and 3, and without the copy device 1 would keep its flag.
  std::set<std::int32_t> touched = stored->targets;
  // readTask leaves the id unset, so it is carried over before the whole record is replaced.
  task.taskId = stored->taskId;
  *stored = task;
  // Comes after the overwrite, which would otherwise wipe the extra device out, and before the
  // sync, which has to see it.
  if (records.addAfterNextUpdate) {
    stored->targets.insert(*records.addAfterNextUpdate);
    records.addAfterNextUpdate.reset();
  }
  touched.insert(stored->targets.begin(), stored->targets.end());
  syncDevices(context, records, touched);
  service::sendOk(res);
}

void toggleTask(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = readRequest(context, req, res);
  if (!request) return;
  // The fallback of -1 makes a missing or mistyped value fail the check below, so that it does not
  // switch the task.
  const int enabled = intParam(request->body, "enabled", -1);
  if (enabled != 0 && enabled != 1) {
    service::sendEnvelope(res, service::kCodeBadRequest, "参数错误");
    return;
  }
  auto& records = context.store<TimedTaskRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  TimedTask* task = findTask(records, *request, res);
  if (!task) return;
  task->enabled = enabled;
  syncDevices(context, records, task->targets);
  service::sendOk(res);
}

void deleteTask(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = readRequest(context, req, res);
  if (!request) return;
  auto& records = context.store<TimedTaskRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  TimedTask* task = findTask(records, *request, res);
  if (!task) return;
  // Must be a copy: erase destroys the task, and a reference to its targets would dangle.
  const std::set<std::int32_t> touched = task->targets;
  records.tasks.erase(task->taskId);
  // Runs after the erase, so a device counts as covered just when another task still names it.
  syncDevices(context, records, touched);
  service::sendOk(res);
}

// All six are POST, the list queries too, because readRequest takes the parameters from a JSON
// body.
void registerTimedTaskRoutes(service::Routes& routes) {
  routes.post(service::api("/timedtask/kcPadTimedTask/create"), createTask);
  routes.post(service::api("/timedtask/kcPadTimedTask/list"), listTasks);
  routes.post(service::api("/timedtask/kcPadTimedTask/targets"), listTargets);
  routes.post(service::api("/timedtask/kcPadTimedTask/update"), updateTask);
  routes.post(service::api("/timedtask/kcPadTimedTask/toggle"), toggleTask);
  routes.post(service::api("/timedtask/kcPadTimedTask/delete"), deleteTask);
}

const service::RouteModule kTimedTaskRoutes("timedtask", &registerTimedTaskRoutes);

}  // namespace
