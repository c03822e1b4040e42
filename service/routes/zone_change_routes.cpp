// Region change of one phone or a group, the batch exchange and the batch task list they are
// followed on. A submitted task ends on the service clock; its phones that did not fail then
// come back with a new pad code (and, for a region change, in the target data centre).
#include <cstdlib>
#include <optional>
#include <string>

#include "service/batch_task_switches.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::BatchTaskSwitches;
using service::ServiceContext;

// Shows where a phone is and where it can go, takes region change and exchange submits, and lists
// the resulting tasks with a result per device. Submits check the request, lock the phone state,
// confirm ownership, lock the task store, settle ended tasks and then add the new one. No timer
// runs here: an ended task changes its phones when the next submit or list request calls settle.
// The state lock is taken before the task lock in each handler that needs both, and that order
// must stay to avoid deadlock.
constexpr int kCodeRefused = 500;

struct Node {
  const char* dc;
  const char* dcName;
  int inventory;
};
struct Zone {
  const char* zoneId;
  const char* zoneName;
  std::vector<Node> nodes;
};

// Built once on the first call and constant afterwards, so pointers to its zones and nodes stay
// valid after the loops that found them. Submitting a task does not lower the inventory figures.
const std::vector<Zone>& zones() {
  static const std::vector<Zone> all = {
      {"z-east", "华东", {{"dc-east-1", "华东一区", 1}, {"dc-east-2", "华东二区", 3}}},
      {"z-north", "华北", {{"dc-north-1", "华北一区", 2}, {"dc-north-2", "华北二区", 4}}},
      {"z-south", "华南", {{"dc-south-1", "华南一区", 0}, {"dc-south-2", "华南二区", 5}}},
      {"z-west", "西南", {{"dc-west-1", "西南一区", 1}}},
  };
  return all;
}

// The zone and node of a phone: its own "dc" when set, else the node named by its dcName.
std::pair<const Zone*, const Node*> placeOf(const Json::Value& phone) {
  for (const Zone& zone : zones()) {
    for (const Node& node : zone.nodes) {
      // A phone with a text dc is matched by that alone; its dcName is not tried as a fallback.
      // With no match both pointers are null, which callers must check.
      if (phone["dc"].isString() ? phone["dc"].asString() == node.dc : phone["dcName"].asString() == node.dcName) {
        return {&zone, &node};
      }
    }
  }
  return {nullptr, nullptr};
}

// Returns a pointer into the live fixture, so the state lock must be held for as long as the
// result is used. The first phone with the id decides: if the user neither owns it nor is
// authorised for it, the result is null, the same as for an unknown id.
Json::Value* findPhone(ServiceContext& context, int id, std::int64_t userId) {
  for (auto& phone : context.state().fixture()["phones"]) {
    if (phone["equipmentId"].asInt() == id) {
      const bool mine = phone["userId"].asInt64() == userId || phone["authorizedUserId"].asString() == std::to_string(userId);
      return mine ? &phone : nullptr;
    }
  }
  return nullptr;
}

// Ended tasks hand their phones new pad codes, once. Both locks held.
void settle(ServiceContext& context, BatchTaskSwitches& tasks) {
  const std::int64_t now = tasks.nowMs();
  for (auto& task : tasks.tasks) {
    // A task is due from the very millisecond of endsMs. The settled flag keeps later calls from
    // adding the suffix again.
    if (task.settled || now < task.endsMs) continue;
    task.settled = true;
    for (const std::int32_t id : task.equipmentIds) {
      // Failed devices keep their pad code and their data centre.
      if (task.failing.count(id)) continue;
      for (auto& phone : context.state().fixture()["phones"]) {
        if (phone["equipmentId"].asInt() != id) continue;
        // Task ids come from a rising counter, so the suffix differs from task to task: "P1"
        // becomes "P1-7" after task 7 and "P1-7-9" after task 9.
        phone["padCode"] = phone["padCode"].asString() + "-" + std::to_string(task.id);
        // Type 1 is the region change; an exchange (type 2) ends here with the new pad code and no
        // move.
        if (task.batchOptionType != 1) continue;
        for (const Zone& zone : zones()) {
          for (const Node& node : zone.nodes) {
            if (task.targetDc == node.dc) {
              // Code and name change together, because placeOf matches by the code while
              // zoneChangeEquipment reports the phone's own dcName.
              phone["dc"] = node.dc;
              phone["dcName"] = node.dcName;
            }
          }
        }
      }
    }
  }
}

std::optional<int> equipmentParam(const httplib::Request& req, httplib::Response& res) {
  const std::string text = req.get_param_value("equipmentId");
  char* end = nullptr;
  const long id = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a positive number: "12a" stops at the "a" and is refused, as are "0"
  // and "-3".
  if (text.empty() || *end != '\0' || id <= 0) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return std::nullopt;
  }
  return static_cast<int>(id);
}

void zoneChangeEquipment(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto id = equipmentParam(req, res);
  if (!id) return;
  auto guard = context.state().lock();
  Json::Value* phone = findPhone(context, *id, *user);
  if (!phone) {
    service::sendEnvelope(res, kCodeRefused, "设备不存在");
    return;
  }
  // A phone in the fixture can carry its own refusal; the text is sent as the message in place of
  // the details.
  if ((*phone)["zoneChangeRefusal"].isString()) {
    service::sendEnvelope(res, kCodeRefused, (*phone)["zoneChangeRefusal"].asString());
    return;
  }
  const auto [zone, node] = placeOf(*phone);
  Json::Value data(Json::objectValue);
  data["equipmentId"] = *id;
  data["padName"] = (*phone)["padName"].asString();
  data["padCode"] = (*phone)["padCode"].asString();
  data["goodId"] = (*phone)["goodId"].asInt();
  data["goodMonthName"] = (*phone)["goodMonthName"].isString() ? (*phone)["goodMonthName"].asString() : "包月套餐";
  data["configId"] = (*phone)["configId"].asInt();
  data["configName"] = "配置" + std::to_string((*phone)["configId"].asInt());
  data["configBlurb"] = "";
  data["configIconUrl"] = "/files/config-" + std::to_string((*phone)["configId"].asInt()) + ".png";
  // The supplier type is held as text: "2" becomes 2, and an empty or non-numeric text becomes 0.
  data["serviceProviderType"] = std::atoi((*phone)["supplierType"].asString().c_str());
  // A phone in no known data centre still gets an answer, with empty codes and inventory 0, while
  // dcName comes from the phone itself.
  data["dc"] = node ? node->dc : "";
  data["dcName"] = (*phone)["dcName"].asString();
  data["zoneId"] = zone ? zone->zoneId : "";
  data["zoneName"] = zone ? zone->zoneName : "";
  data["inventory"] = node ? node->inventory : 0;
  service::sendOk(res, data);
}

void zoneChangeZoneList(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto id = equipmentParam(req, res);
  if (!id) return;
  auto guard = context.state().lock();
  Json::Value* phone = findPhone(context, *id, *user);
  if (!phone) {
    service::sendEnvelope(res, kCodeRefused, "设备不存在");
    return;
  }
  Json::Value list(Json::arrayValue);
  // A phone with this flag gets a successful answer with an empty zoneList, not an error.
  // Otherwise the full table is sent, including the phone's present node and nodes with inventory
  // 0.
  if (!(*phone)["noTargetZones"].asBool()) {
    for (const Zone& zone : zones()) {
      Json::Value z(Json::objectValue);
      z["zoneId"] = zone.zoneId;
      z["zoneName"] = zone.zoneName;
      z["nodes"] = Json::Value(Json::arrayValue);
      for (const Node& node : zone.nodes) {
        Json::Value n(Json::objectValue);
        n["dc"] = node.dc;
        n["dcName"] = node.dcName;
        n["inventory"] = node.inventory;
        z["nodes"].append(n);
      }
      list.append(z);
    }
  }
  Json::Value data(Json::objectValue);
  data["zoneList"] = list;
  service::sendOk(res, data);
}

// Only the code is checked, not the inventory: "dc-south-1" with 0 in stock passes.
bool knownDc(const std::string& dc) {
  for (const Zone& zone : zones()) {
    for (const Node& node : zone.nodes) {
      if (dc == node.dc) return true;
    }
  }
  return false;
}

// A task over the phones; the rejected ones are left out and answered as failedPads.
// Both locks held.
struct Added {
  Json::Value data;
  // Kept beside data because data carries no id when taskIdKey is empty or "plain".
  std::int64_t id = 0;
};
// The submit's data: an object with the counts, or the bare task id when the switch says so.
Json::Value submitData(const BatchTaskSwitches& tasks, const Added& added) {
  // Three shapes are possible: an empty taskIdKey gives counts without an id, "plain" gives the
  // bare id, and another value is the member name that holds the id. As text, task 7 is "7"
  // instead of 7.
  if (tasks.taskIdKey != "plain") return added.data;
  return tasks.taskIdAsText ? Json::Value(std::to_string(added.id)) : Json::Value(Json::Int64(added.id));
}

// Splits the devices into accepted and rejected and stores one task for the accepted ones. With
// ids 11, 12, 13, where 12 is rejected and 13 is set to fail, the answer has succeedCount 2 and
// failedCount 1; device 13 shows up as failed only in the batch list, after the task has ended.
Added addTask(ServiceContext& context, BatchTaskSwitches& tasks, int type, const std::vector<int>& ids,
                    const std::string& targetDc) {
  BatchTaskSwitches::Task task;
  task.id = tasks.nextId++;
  task.batchOptionType = type;
  task.targetDc = targetDc;
  task.createdMs = tasks.nowMs();
  // The end is fixed at submit, so a later change of taskDurationMs affects new tasks only.
  task.endsMs = task.createdMs + tasks.taskDurationMs;
  Json::Value failedPads(Json::arrayValue);
  for (const int id : ids) {
    if (tasks.rejectedIds.count(id)) {
      Json::Value pad(Json::objectValue);
      pad["equipmentId"] = std::to_string(id);
      pad["code"] = "1001";
      pad["msg"] = "设备状态不支持该操作";
      failedPads.append(pad);
      continue;
    }
    task.equipmentIds.push_back(id);
    // Failures are copied into the task now, so later changes to failingIds leave it as it is.
    if (tasks.failingIds.count(id)) task.failing.insert(id);
    for (const auto& phone : context.state().fixture()["phones"]) {
      // Each accepted device overwrites this, so the task carries the configId of the last one
      // found.
      if (phone["equipmentId"].asInt() == id) task.configId = phone["configId"].asInt();
    }
  }
  Json::Value data(Json::objectValue);
  data["succeedCount"] = static_cast<int>(task.equipmentIds.size());
  data["failedCount"] = failedPads.size();
  data["failedPads"] = failedPads;
  if (!tasks.taskIdKey.empty() && tasks.taskIdKey != "plain") {
    data[tasks.taskIdKey] = tasks.taskIdAsText ? Json::Value(std::to_string(task.id)) : Json::Value(Json::Int64(task.id));
  }
  tasks.tasks.push_back(task);
  return {data, task.id};
}

// The request's devices, each the user's; nullopt when the answer went out.
std::optional<std::vector<int>> ownedIds(ServiceContext& context, std::int64_t userId, const Json::Value& list,
                                         const char* idKey, httplib::Response& res) {
  std::vector<int> ids;
  if (!list.isArray() || list.empty()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return std::nullopt;
  }
  for (const auto& item : list) {
    // With a null idKey the items are the ids themselves; otherwise each item is an object holding
    // the id under that key. The expression yields a temporary, which the const reference keeps
    // alive for this pass.
    const Json::Value& id = idKey ? (item.isObject() ? item[idKey] : Json::Value()) : item;
    // One bad or foreign device refuses the whole request. Callers add the task only after this
    // check, so nothing has been stored by then.
    if (!id.isInt() || !findPhone(context, id.asInt(), userId)) {
      service::sendEnvelope(res, kCodeRefused, "设备不存在");
      return std::nullopt;
    }
    ids.push_back(id.asInt());
  }
  return ids;
}

void addZoneChangeTask(ServiceContext& context, const httplib::Request& req, httplib::Response& res, bool batch) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["holdDataFlag"].isBool() || !(*body)["targetDc"].isString()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  // Needs no lock, since the zone table is constant.
  if (!knownDc((*body)["targetDc"].asString())) {
    service::sendEnvelope(res, kCodeRefused, "目标区域不可用");
    return;
  }
  auto guard = context.state().lock();
  Json::Value list(Json::arrayValue);
  if (batch) {
    list = (*body)["equipmentIdList"];
  } else {
    // The single id is wrapped in a list so both routes share ownedIds. A missing id becomes a
    // null item, which is refused there.
    list.append((*body)["equipmentId"]);
  }
  auto ids = ownedIds(context, *user, list, nullptr, res);
  if (!ids) return;
  auto& tasks = context.store<BatchTaskSwitches>();
  std::lock_guard<std::mutex> taskGuard(tasks.lock);
  settle(context, tasks);
  const Added added = addTask(context, tasks, 1, *ids, (*body)["targetDc"].asString());
  // The single route answers with null data; only the batch route reports counts or a task id.
  service::sendOk(res, batch ? submitData(tasks, added) : Json::Value());
}

void batchReplacement(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  // The flags of all entries are checked before a lock is taken or a task made. A missing list
  // passes this loop with no rounds and is refused by ownedIds.
  for (const auto& entry : (*body)["equipmentList"]) {
    if (!entry.isObject() || !entry["holdDataFlag"].isBool() || !entry["whetherNormalReplace"].isBool()) {
      service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
      return;
    }
  }
  auto guard = context.state().lock();
  auto ids = ownedIds(context, *user, (*body)["equipmentList"], "equipmentId", res);
  if (!ids) return;
  auto& tasks = context.store<BatchTaskSwitches>();
  std::lock_guard<std::mutex> taskGuard(tasks.lock);
  settle(context, tasks);
  // The target stays empty because settle does not move phones for type 2.
  const Added added = addTask(context, tasks, 2, *ids, "");
  for (const auto& entry : (*body)["equipmentList"]) {
    for (auto& phone : context.state().fixture()["phones"]) {
      // The flag is stored on the phone at submit, without waiting for the task to end.
      if (phone["equipmentId"].asInt() == entry["equipmentId"].asInt()) phone["holdDataFlag"] = entry["holdDataFlag"];
    }
  }
  service::sendOk(res, submitData(tasks, added));
}

Json::Value idValue(const BatchTaskSwitches& tasks, std::int64_t id) {
  // Takes precedence over idsAsText: task 7 is sent as "x7", which does not parse as a number.
  if (tasks.allIdsInvalid) return Json::Value("x" + std::to_string(id));
  return tasks.idsAsText ? Json::Value(std::to_string(id)) : Json::Value(Json::Int64(id));
}

void batchList(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  // minId must be present, but its value may be null; batchOptionType must be an integer.
  if (!body || !body->isObject() || !(*body)["batchOptionType"].isInt() || !body->isMember("minId")) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  const int type = (*body)["batchOptionType"].asInt();
  auto guard = context.state().lock();
  auto& tasks = context.store<BatchTaskSwitches>();
  std::lock_guard<std::mutex> taskGuard(tasks.lock);
  // Polling this list is thus enough to give the phones of ended tasks their new pad codes.
  settle(context, tasks);
  const std::int64_t now = tasks.nowMs();
  Json::Value list(Json::arrayValue);
  for (const auto& task : tasks.tasks) {
    // With listedAfterMs 500, a task created at 1000 appears in the list from 1500 on.
    if (task.batchOptionType != type || now < task.createdMs + tasks.listedAfterMs) continue;
    const bool ended = now >= task.endsMs;
    // The task can report failure before its records do. With an end at 6000 and a delay of 2000,
    // the status is 3 from 6000, but a failing device's record stays 0 until 8000.
    const bool failuresShown = ended && now >= task.endsMs + tasks.failureRecordsAfterMs;
    Json::Value item(Json::objectValue);
    item["id"] = idValue(tasks, task.id);
    item["configId"] = task.configId;
    item["batchOptionType"] = type;
    // 1 is running, 2 ended without failures, 3 ended with at least one.
    item["batchOptionStatus"] = ended ? (task.failing.empty() ? 2 : 3) : 1;
    item["failedCount"] = ended ? static_cast<int>(task.failing.size()) : 0;
    Json::Value records(Json::arrayValue);
    for (std::size_t i = 0; i < task.equipmentIds.size(); ++i) {
      std::int32_t id = task.equipmentIds[i];
      // Makes the last record repeat the first device: 11, 12, 13 is listed as 11, 12, 11. A task
      // with one device is unchanged. The result below is looked up for the replaced id.
      if (tasks.duplicateDevice && i + 1 == task.equipmentIds.size() && i > 0) id = task.equipmentIds[0];
      Json::Value record(Json::objectValue);
      record["equipmentId"] = tasks.idsAsText ? Json::Value(std::to_string(id)) : Json::Value(id);
      // 0 is pending or a failure not yet shown, 1 succeeded, 2 failed.
      record["optionResult"] = !ended ? 0 : (task.failing.count(id) ? (failuresShown ? 2 : 0) : 1);
      records.append(record);
    }
    item["optionRecords"] = records;
    list.append(item);
  }
  service::sendOk(res, list);
}

void registerZoneChangeRoutes(service::Routes& routes) {
  routes.get(service::api("/userEquipment/getZoneChangeEquipment"), zoneChangeEquipment);
  routes.get(service::api("/userEquipment/getZoneChangeZoneList"), zoneChangeZoneList);
  // The single and batch submits share one handler; the lambdas supply the batch flag that the
  // route signature has no place for.
  routes.post(service::api("/userEquipment/addZoneChangeTask"),
              [](ServiceContext& c, const httplib::Request& q, httplib::Response& r) { addZoneChangeTask(c, q, r, false); });
  routes.post(service::api("/userEquipment/addBatchZoneChangeTask"),
              [](ServiceContext& c, const httplib::Request& q, httplib::Response& r) { addZoneChangeTask(c, q, r, true); });
  routes.post(service::api("/kcCloudOper/batchReplacement"), batchReplacement);
  routes.post(service::api("/padmanage/padBatchOption/batchList"), batchList);
}

const service::RouteModule kZoneChangeRoutes("zone_change", &registerZoneChangeRoutes);

}  // namespace
