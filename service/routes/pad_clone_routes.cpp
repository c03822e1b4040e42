// Backups of phones and their restores onto other phones (clones). A backup is listed at
// status 1 until its time on the service clock has passed, then 2 (or 4 when it was switched to
// fail); a restore likewise. Restores go only onto clone-able phones of the backup's supplier
// type. The backup operation guide is a system-configuration key.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "service/device_care_switches.h"
#include "service/main_records.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::DeviceCareSwitches;
using service::ServiceContext;

// Sent in the envelope when a well-formed request breaks a rule; malformed bodies get
// kCodeBadRequest instead.
constexpr int kCodeRefused = 500;

// Returns a pointer into the live fixture, not a copy, so the caller must hold the state lock for
// as long as it uses the result.
Json::Value* ownPhone(ServiceContext& context, int id, std::int64_t userId) {
  for (auto& phone : context.state().fixture()["phones"]) {
    // The search ends at the first phone with this id. Another user's phone gives the same null as
    // an unknown id, so callers refuse both alike.
    if (phone["equipmentId"].asInt() == id) return phone["userId"].asInt64() == userId ? &phone : nullptr;
  }
  return nullptr;
}

// On a body that does not parse or is not an object, the error reply is already written when
// nullopt comes back; the caller just returns.
std::optional<Json::Value> objectBody(const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return std::nullopt;
  }
  return body;
}

// The status is worked out from the clock at each reading and never stored. With createdMs 1000
// and durationMs 5000, a reading at 5999 gives 1 and one at 6000 gives 2, or 4 for a failing
// record. Until then a failing record looks like any other.
int statusAt(std::int64_t now, std::int64_t createdMs, std::int64_t durationMs, bool failing) {
  if (now < createdMs + durationMs) return 1;
  return failing ? 4 : 2;
}

// Call with care.lock held. Running and failed backups count too, so they take up room until they
// are deleted.
int keptBackups(const DeviceCareSwitches& care, std::int64_t userId) {
  int kept = 0;
  for (const auto& b : care.backups) kept += b.userId == userId ? 1 : 0;
  return kept;
}

// The list's data: an array, or the first record alone when the switch says so.
Json::Value listData(const DeviceCareSwitches& care, const Json::Value& list) {
  if (!care.listsAsObject) return list;
  // Without the empty check, jsoncpp would return null for element 0; the client gets {} instead.
  return list.empty() ? Json::Value(Json::objectValue) : list[0];
}

// Only reports whether there is room now and reserves nothing, which is why createBack checks
// again. The body must be an object, but its content is not read.
void validBack(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user || !objectBody(req, res)) return;
  auto& care = context.store<DeviceCareSwitches>();
  std::lock_guard<std::mutex> guard(care.lock);
  // With a backupRoom of 3, a user with 2 backups passes and one with 3 is refused.
  if (keptBackups(care, *user) >= care.backupRoom) {
    service::sendEnvelope(res, kCodeRefused, "备份空间已满，请删除旧备份后再试");
    return;
  }
  service::sendOk(res);
}

// Nothing is stored until every check has passed. The order of the checks decides which refusal a
// request with several faults receives: field types, empty name, phone, then room.
void createBack(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = objectBody(req, res);
  if (!body) return;
  // Reading through a const reference makes a missing key yield null without adding it to the
  // body.
  const Json::Value& b = *body;
  if (!b["equipmentId"].isInt() || !b["backName"].isString() || !b["storageSize"].isInt()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  if (b["backName"].asString().empty()) {
    service::sendEnvelope(res, kCodeRefused, "备份名称不能为空");
    return;
  }
  // Held to the end of the function because phone points into the fixture. It is taken before
  // care.lock, as in createClone; reversing the order in one of them could deadlock the two.
  auto stateGuard = context.state().lock();
  const Json::Value* phone = ownPhone(context, b["equipmentId"].asInt(), *user);
  if (!phone || !(*phone)["clone"].asBool()) {
    service::sendEnvelope(res, kCodeRefused, "该设备不支持备份");
    return;
  }
  auto& care = context.store<DeviceCareSwitches>();
  std::lock_guard<std::mutex> guard(care.lock);
  // The count and the push_back below happen under one hold of care.lock, so two simultaneous
  // requests cannot both take the last place.
  if (keptBackups(care, *user) >= care.backupRoom) {
    service::sendEnvelope(res, kCodeRefused, "备份空间已满，请删除旧备份后再试");
    return;
  }
  DeviceCareSwitches::Backup backup;
  // The id comes from a counter and not from the list's size, so deleting a backup does not free
  // its id for the next one.
  backup.backId = care.nextBackId++;
  backup.userId = *user;
  backup.equipmentId = b["equipmentId"].asInt();
  backup.backName = b["backName"].asString();
  // The phone's name and code are copied as text, such as "Name(CODE)", so the backup keeps them
  // even if the phone's record changes later.
  backup.sourceDevice = (*phone)["padName"].asString() + "(" + (*phone)["padCode"].asString() + ")";
  backup.supplierType = (*phone)["supplierType"].asString();
  backup.createdMs = care.nowMs();
  // The outcome is fixed here: changing failingBackups afterwards does not affect backups that
  // already exist.
  backup.failing = care.failingBackups.count(backup.equipmentId) > 0;
  care.backups.push_back(backup);
  service::sendOk(res);
}

// Gives the time in the process's local zone, with no zone mark in the text. The division drops
// the milliseconds, so 1999 is shown as second 1.
std::string timeText(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void backList(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user || !objectBody(req, res)) return;
  auto& care = context.store<DeviceCareSwitches>();
  std::lock_guard<std::mutex> guard(care.lock);
  // Read once, so all rows are judged at the same instant.
  const std::int64_t now = care.nowMs();
  Json::Value list(Json::arrayValue);
  for (const auto& b : care.backups) {
    if (b.userId != *user) continue;
    Json::Value item(Json::objectValue);
    // Sent as text, and deleteBack and createClone expect it back as text.
    item["backId"] = std::to_string(b.backId);
    item["backName"] = b.backName;
    item["backTime"] = timeText(b.createdMs);
    item["backStatus"] = statusAt(now, b.createdMs, care.backupDurationMs, b.failing);
    // Thirty days are 2,592,000,000 ms, more than a 32-bit int holds, hence the LL on the first
    // factor.
    item["expiryTime"] = timeText(b.createdMs + 30LL * 24 * 3600 * 1000);
    item["sourceDevice"] = b.sourceDevice;
    item["supplierType"] = b.supplierType;
    list.append(item);
  }
  service::sendOk(res, listData(care, list));
}

// Works like backList, but over the restores and with cloneDurationMs, so the two kinds can take
// different times to finish.
void cloneList(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user || !objectBody(req, res)) return;
  auto& care = context.store<DeviceCareSwitches>();
  std::lock_guard<std::mutex> guard(care.lock);
  const std::int64_t now = care.nowMs();
  Json::Value list(Json::arrayValue);
  for (const auto& c : care.clones) {
    if (c.userId != *user) continue;
    Json::Value item(Json::objectValue);
    item["equipmentId"] = c.equipmentId;
    item["padCode"] = c.padCode;
    item["sourceDevice"] = c.sourceDevice;
    item["supplierType"] = c.supplierType;
    item["cloneTime"] = timeText(c.createdMs);
    item["cloneStatus"] = statusAt(now, c.createdMs, care.cloneDurationMs, c.failing);
    list.append(item);
  }
  service::sendOk(res, listData(care, list));
}

// The status is not checked, so a backup can be deleted while still running. Restores already made
// from it stay listed, since they carry their own copy of its details.
void deleteBack(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = objectBody(req, res);
  if (!body) return;
  if (!(*body)["backId"].isString()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto& care = context.store<DeviceCareSwitches>();
  std::lock_guard<std::mutex> guard(care.lock);
  const std::string backId = (*body)["backId"].asString();
  const auto before = care.backups.size();
  // Ids are compared as text, so "07" does not match backup 7. Another user's id removes nothing
  // and gets the same refusal as an unknown one.
  std::erase_if(care.backups, [&](const auto& b) { return b.userId == *user && std::to_string(b.backId) == backId; });
  if (before == care.backups.size()) {
    service::sendEnvelope(res, kCodeRefused, "备份不存在");
    return;
  }
  service::sendOk(res);
}

// Restores one backup onto several phones, all or none: the first loop over the ids only checks,
// and records are added after every phone has passed.
void createClone(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = objectBody(req, res);
  if (!body) return;
  const Json::Value& ids = (*body)["equipmentIds"];
  if (!(*body)["backId"].isString() || !ids.isArray() || ids.empty()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto stateGuard = context.state().lock();
  auto& care = context.store<DeviceCareSwitches>();
  std::lock_guard<std::mutex> guard(care.lock);
  // Points into care.backups, so it stays valid only while care.lock is held and that vector is
  // unchanged; the code below adds to care.clones alone.
  const DeviceCareSwitches::Backup* backup = nullptr;
  for (const auto& b : care.backups) {
    if (b.userId == *user && std::to_string(b.backId) == (*body)["backId"].asString()) backup = &b;
  }
  // Only status 2 will do: a backup still running (1) or failed (4) is refused just like one that
  // does not exist.
  if (!backup || statusAt(care.nowMs(), backup->createdMs, care.backupDurationMs, backup->failing) != 2) {
    service::sendEnvelope(res, kCodeRefused, "备份不可用");
    return;
  }
  std::vector<const Json::Value*> targets;
  for (const auto& id : ids) {
    // An id that is not an integer becomes a null phone and meets the refusal below, which keeps
    // asInt() away from values it cannot convert.
    const Json::Value* phone = id.isInt() ? ownPhone(context, id.asInt(), *user) : nullptr;
    if (!phone || !(*phone)["clone"].asBool()) {
      service::sendEnvelope(res, kCodeRefused, "所选云机不支持克隆");
      return;
    }
    // The backup's type was copied from its source phone at creation, so that copy is what the
    // target is compared with.
    if ((*phone)["supplierType"].asString() != backup->supplierType) {
      service::sendEnvelope(res, kCodeRefused, "所选云机与备份的云机类型不一致");
      return;
    }
    targets.push_back(phone);
  }
  for (const Json::Value* phone : targets) {
    DeviceCareSwitches::Clone clone;
    clone.userId = *user;
    clone.backId = backup->backId;
    clone.equipmentId = (*phone)["equipmentId"].asInt();
    // Pad code and supplier type describe the target phone, while sourceDevice names the phone the
    // backup was taken from.
    clone.padCode = (*phone)["padCode"].asString();
    clone.supplierType = (*phone)["supplierType"].asString();
    clone.sourceDevice = backup->sourceDevice;
    clone.createdMs = care.nowMs();
    // Looked up by the target's id, so one request can produce both failing and succeeding
    // restores.
    clone.failing = care.failingClones.count(clone.equipmentId) > 0;
    care.clones.push_back(clone);
  }
  service::sendOk(res);
}

void registerPadCloneRoutes(service::Routes& routes) {
  routes.post(service::api("/padmanage/padClone/validBack"), validBack);
  routes.post(service::api("/padmanage/padClone/createBack"), createBack);
  routes.post(service::api("/padmanage/padClone/backList"), backList);
  routes.post(service::api("/padmanage/padClone/cloneList"), cloneList);
  routes.post(service::api("/padmanage/padClone/deleteBack"), deleteBack);
  routes.post(service::api("/padmanage/padClone/createClone"), createClone);
  auto& records = routes.context().store<service::MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // emplace leaves an entry that is already present, so a guide address configured earlier wins
  // over this default.
  records.systemConfig.emplace("pad_backup_operation_guide", "https://help.razavarireva.local/pad-backup-guide.html");
}

// Constructing this constant at start-up passes on the registration function, which needs the
// context's MainRecords store when it runs.
const service::RouteModule kPadCloneRoutes("pad_clone", &registerPadCloneRoutes);

}  // namespace
