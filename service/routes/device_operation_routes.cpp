// The server operations on one phone that the device menu starts: restart, factory reset,
// power off and on, rename, delete, end of an authorisation, change of machine. Each changes
// the phone in the fixture so that the next device list shows it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/replacement_switches.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

// Checks a request against the phones in the shared fixture, a JSON tree, and then edits them in
// place. Apart from renameDevices, whose body is an array, the handlers start with begin; they
// take the state lock, turn the named phones into pointers, and write only after every check has
// passed, so a refused list changes nothing. The pointers lead into the fixture and hold only
// under that lock and until removePhones rebuilds the array. When begin, idPhone or a list helper
// gives back nothing, the refusal is already written and the caller just returns.
constexpr int kCodeRefused = 500;
// Answered by powerOffCheck only; when powerOff itself finds too little space it uses
// kCodeRefused.
constexpr int kCodeSpaceShort = 1026;
// The account's storage figures are in bytes and the phones' sizes in GB; this factor, 1073741824,
// converts between them.
constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;
// Stands in for a phone without a dataSizeUsed member. A phone that was reset has the member at 0
// and so counts as 0, not 2.
constexpr double kDefaultDataSizeGb = 2.0;

// Milliseconds since the epoch by the system clock, the form in which bootTime is stored.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A phone the user owns or that is authorised to him.
bool reachable(const Json::Value& phone, std::int64_t userId) {
  // The owner is compared as a number, the authorised user as text, because stopAuthorisation
  // writes an empty string for "nobody". A number turned into text is never empty, so that value
  // matches no user.
  return phone["userId"].asInt64() == userId || phone["authorizedUserId"].asString() == std::to_string(userId);
}

bool monthly(const Json::Value& phone) {
  // The mere presence of expiresInHours is enough, whatever its value; otherwise the signed expiry
  // must be above 0. powerOff and both deletes refuse such phones.
  return phone.isMember("expiresInHours") || phone["signExpirationTimeTamp"].asInt64() > 0;
}

Json::Value* findPhone(Json::Value& fixture, const std::function<bool(const Json::Value&)>& match) {
  // The loop variable is a reference, so the pointer leads to the element in the fixture itself
  // and a write through it shows in the next device list. The first match wins.
  for (auto& phone : fixture["phones"]) {
    if (match(phone)) return &phone;
  }
  return nullptr;
}

// Gives null for a user without an account, which powerOffCheck and powerOff treat like too little
// space.
Json::Value* findAccount(Json::Value& fixture, std::int64_t userId) {
  for (auto& account : fixture["accounts"]) {
    if (account["userId"].asInt64() == userId) return &account;
  }
  return nullptr;
}

double freeSpaceGb(const Json::Value& account) {
  // A limit of 10737418240 bytes with 4294967296 used leaves 6 GB. An account over its limit gives
  // a negative number, and then even a size of 0 does not fit.
  return (account["storageCapacityLimit"].asDouble() - account["storageUsedAvail"].asDouble()) / kBytesPerGb;
}

double dataSizeGb(const Json::Value& phone) {
  return phone.isMember("dataSizeUsed") ? phone["dataSizeUsed"].asDouble() : kDefaultDataSizeGb;
}

// The signed-in user and the request's JSON object, or the failure answered.
struct Call {
  std::int64_t userId = 0;
  Json::Value body;
};
// Needs no state lock, so handlers call it before they take one. The Call must live as long as the
// handler, since some keep references into its body, as rename does with the name.
std::optional<Call> begin(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return std::nullopt;
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return std::nullopt;
  }
  return Call{*user, *body};
}

// The phones a pad-code request names, all checked before any is changed: each owned or
// authorised to the user and running. The local paths serve type "4" phones only; the plain
// paths serve every type, except the single-device reboot (the one with a policy), which
// sends type "4" phones to the local path.
std::vector<Json::Value*> padCodePhones(ServiceContext& context, const Call& call, bool localPath, bool plainRefusesLocal,
                                        httplib::Response& res) {
  const Json::Value& codes = call.body["padCodes"];
  // An empty list has to be refused here, because the callers take an empty result to mean that a
  // refusal is already written. A missing member reads as null and is refused too.
  if (!codes.isArray() || codes.empty()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return {};
  }
  std::vector<Json::Value*> phones;
  for (const auto& entry : codes) {
    if (!entry.isString()) {
      service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
      return {};
    }
    const std::string code = entry.asString();
    // The caller must already hold the state lock, both for this search and for as long as it uses
    // the pointers.
    Json::Value* phone = findPhone(context.state().fixture(), [&](const Json::Value& p) { return p["padCode"].asString() == code; });
    if (!phone || !reachable(*phone, call.userId)) {
      service::sendEnvelope(res, kCodeRefused, "设备不存在");
      return {};
    }
    const bool local = (*phone)["supplierType"].asString() == "4";
    // For a type "4" phone on a plain path the outcome hangs on plainRefusesLocal alone; a phone
    // of another type passes on a plain path and fails on a local one.
    if ((localPath && !local) || (!localPath && local && plainRefusesLocal)) {
      service::sendEnvelope(res, kCodeRefused, "设备类型不支持该操作");
      return {};
    }
    // Only status 1 passes; powerOff moves a phone away from it and powerOn sets it back.
    if ((*phone)["status"].asInt() != 1) {
      service::sendEnvelope(res, kCodeRefused, "设备已关机，无法操作");
      return {};
    }
    // A code listed twice puts its pointer in twice, so a reboot naming one phone two times raises
    // its rebootCount by 2.
    phones.push_back(phone);
  }
  return phones;
}

// The phones of an id list, all owned or authorised to the user.
std::vector<Json::Value*> idListPhones(ServiceContext& context, const Call& call, const char* key, httplib::Response& res) {
  const Json::Value& ids = call.body[key];
  // As in padCodePhones, an empty result must mean a refusal, so an empty list cannot pass as
  // success.
  if (!ids.isArray() || ids.empty()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return {};
  }
  std::vector<Json::Value*> phones;
  for (const auto& entry : ids) {
    if (!entry.isInt()) {
      service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
      return {};
    }
    const int id = entry.asInt();
    Json::Value* phone = findPhone(context.state().fixture(), [&](const Json::Value& p) { return p["equipmentId"].asInt() == id; });
    // The phone's status is not looked at here, because powerOn uses this helper for phones that
    // are off; powerOff tests the status itself.
    if (!phone || !reachable(*phone, call.userId)) {
      service::sendEnvelope(res, kCodeRefused, "设备不存在");
      return {};
    }
    phones.push_back(phone);
  }
  return phones;
}

// The single-phone counterpart of idListPhones: null means that the refusal is written. The caller
// holds the state lock before the call and keeps it while it uses the pointer.
Json::Value* idPhone(ServiceContext& context, const Call& call, httplib::Response& res) {
  if (!call.body["equipmentId"].isInt()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return nullptr;
  }
  const int id = call.body["equipmentId"].asInt();
  Json::Value* phone = findPhone(context.state().fixture(), [&](const Json::Value& p) { return p["equipmentId"].asInt() == id; });
  if (!phone || !reachable(*phone, call.userId)) {
    service::sendEnvelope(res, kCodeRefused, "设备不存在");
    return nullptr;
  }
  return phone;
}

// The single-device reboot names a resource policy; the batch reboot names none.
void reboot(ServiceContext& context, const httplib::Request& req, httplib::Response& res, bool local) {
  auto call = begin(context, req, res);
  if (!call) return;
  // Presence alone decides. A resourcePolicy sent as null counts as a policy and is then refused,
  // since it is not a string.
  const bool withPolicy = call->body.isMember("resourcePolicy");
  const Json::Value policy = call->body.get("resourcePolicy", Json::Value());
  if (withPolicy && (!policy.isString() || (policy.asString() != "1" && policy.asString() != "2"))) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  // Taken before the phones are looked up and held until the return, because the pointers lead
  // into the shared fixture.
  auto guard = context.state().lock();
  const std::vector<Json::Value*> phones = padCodePhones(context, *call, local, withPolicy, res);
  if (phones.empty()) return;
  for (Json::Value* phone : phones) {
    (*phone)["bootTime"] = Json::Int64(nowMs());
    (*phone)["rebootCount"] = (*phone)["rebootCount"].asInt() + 1;
    // A reboot without a policy leaves the phone's earlier value in place.
    if (withPolicy) (*phone)["resourcePolicy"] = policy.asString();
  }
  service::sendOk(res);
}

void reset(ServiceContext& context, const httplib::Request& req, httplib::Response& res, bool local) {
  auto call = begin(context, req, res);
  if (!call) return;
  auto guard = context.state().lock();
  // The false lets the plain reset serve type "4" phones as well; the plain reboot turns them away
  // when it names a policy.
  const std::vector<Json::Value*> phones = padCodePhones(context, *call, local, false, res);
  if (phones.empty()) return;
  // The used size is set to 0 rather than removed, because dataSizeGb would count a phone without
  // the member as 2 GB.
  for (Json::Value* phone : phones) {
    (*phone)["resetCount"] = (*phone)["resetCount"].asInt() + 1;
    (*phone)["dataSizeUsed"] = 0.0;
    (*phone)["bootTime"] = Json::Int64(nowMs());
  }
  service::sendOk(res);
}

// The space a backup of every listed phone takes, against the account's free space.
void powerOffCheck(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto call = begin(context, req, res);
  if (!call) return;
  auto guard = context.state().lock();
  const std::vector<Json::Value*> phones = idListPhones(context, *call, "equipmentIdList", res);
  if (phones.empty()) return;
  double size = 0;
  // A phone using 3.5 GB and one without a recorded size make 5.5 GB together.
  for (const Json::Value* phone : phones) size += dataSizeGb(*phone);
  Json::Value* account = findAccount(context.state().fixture(), call->userId);
  Json::Value data(Json::objectValue);
  data["dataSizeUsed"] = size;
  // Free space exactly equal to the size is enough. The size goes out with both replies, so the
  // client can name it either way. Nothing is reserved here, which is why powerOff tests the space
  // again.
  if (!account || freeSpaceGb(*account) < size) {
    service::sendEnvelope(res, kCodeSpaceShort, "云空间不足", data);
    return;
  }
  service::sendOk(res, data);
}

void powerOff(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto call = begin(context, req, res);
  if (!call) return;
  if (!call->body["backupFlag"].isBool() || !call->body["pcBackupFlag"].isBool()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  const bool backup = call->body["backupFlag"].asBool();
  auto guard = context.state().lock();
  const std::vector<Json::Value*> phones = idListPhones(context, *call, "equipmentIdList", res);
  if (phones.empty()) return;
  double size = 0;
  // This loop only checks and adds up; the writes come in the last loop. One phone that is off or
  // monthly therefore refuses the whole list with nothing changed.
  for (const Json::Value* phone : phones) {
    if ((*phone)["status"].asInt() != 1) {
      service::sendEnvelope(res, kCodeRefused, "设备已关机");
      return;
    }
    if (monthly(*phone)) {
      service::sendEnvelope(res, kCodeRefused, "签约设备不可关机");
      return;
    }
    size += dataSizeGb(*phone);
  }
  // The space is taken once for the whole list: two phones of 2 GB raise the account's used bytes
  // by 4294967296. The account is written only after the test, and no refusal can follow it.
  if (backup) {
    Json::Value* account = findAccount(context.state().fixture(), call->userId);
    if (!account || freeSpaceGb(*account) < size) {
      service::sendEnvelope(res, kCodeRefused, "云空间不足，无法备份");
      return;
    }
    (*account)["storageUsedAvail"] =
        Json::Int64((*account)["storageUsedAvail"].asInt64() + static_cast<std::int64_t>(size * kBytesPerGb));
  }
  for (Json::Value* phone : phones) {
    // Written only with a backup, so powering off without one keeps the size of an earlier backup.
    if (backup) (*phone)["backupSizeGb"] = dataSizeGb(*phone);
    (*phone)["status"] = 2;
    (*phone)["cvmStatus"] = 103;
    (*phone)["bootTime"] = 0;
  }
  service::sendOk(res);
}

// Both backup members are part of the request and always present.
void powerOn(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto call = begin(context, req, res);
  if (!call) return;
  // The file id may be an empty string; only its type is checked.
  if (!call->body["backUpFileId"].isString() || !call->body["restoreIfNeed"].isBool()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto guard = context.state().lock();
  const std::vector<Json::Value*> phones = idListPhones(context, *call, "equipmentIdList", res);
  if (phones.empty()) return;
  // No status test comes first, so a phone that is already on is accepted too and gets a new
  // bootTime.
  for (Json::Value* phone : phones) {
    (*phone)["status"] = 1;
    (*phone)["cvmStatus"] = 100;
    (*phone)["bootTime"] = Json::Int64(nowMs());
  }
  service::sendOk(res);
}

void rename(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto call = begin(context, req, res);
  if (!call) return;
  // A reference into call->body, which outlives it. A name of the wrong type gets the same reply
  // as an empty one, and both are turned away before the lock is taken.
  const Json::Value& name = call->body["padName"];
  if (!name.isString() || name.asString().empty()) {
    service::sendEnvelope(res, kCodeRefused, "设备名称不能为空");
    return;
  }
  auto guard = context.state().lock();
  Json::Value* phone = idPhone(context, *call, res);
  if (!phone) return;
  (*phone)["padName"] = name.asString();
  service::sendOk(res);
}

// Copies the phones that stay into a new array, in their old order, and replaces the old one.
// Every pointer from findPhone is invalid afterwards, so callers read what they need first and
// then touch no phone. The state lock must be held.
void removePhones(ServiceContext& context, const std::vector<int>& ids) {
  Json::Value kept(Json::arrayValue);
  for (const auto& p : context.state().fixture()["phones"]) {
    if (std::find(ids.begin(), ids.end(), p["equipmentId"].asInt()) == ids.end()) kept.append(p);
  }
  context.state().fixture()["phones"] = kept;
}

void removeDevice(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto call = begin(context, req, res);
  if (!call) return;
  auto guard = context.state().lock();
  Json::Value* phone = idPhone(context, *call, res);
  if (!phone) return;
  if (monthly(*phone)) {
    service::sendEnvelope(res, kCodeRefused, "包月设备不支持删除");
    return;
  }
  // The id is copied into the argument before the array is rebuilt, and phone is not used after
  // this call.
  removePhones(context, {(*phone)["equipmentId"].asInt()});
  service::sendOk(res);
}

// The batch delete: every phone must be deletable, else none goes. Signed phones never are.
void removeDevices(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto call = begin(context, req, res);
  if (!call) return;
  auto guard = context.state().lock();
  const std::vector<Json::Value*> phones = idListPhones(context, *call, "equipmentIdList", res);
  if (phones.empty()) return;
  std::vector<int> ids;
  // Collects plain ids rather than keeping the pointers, since removePhones replaces the array
  // they lead into. An id listed twice does no harm, as removePhones only asks whether an id is in
  // the list.
  for (const Json::Value* phone : phones) {
    if (monthly(*phone)) {
      service::sendEnvelope(res, kCodeRefused, "签约设备不可删除");
      return;
    }
    ids.push_back((*phone)["equipmentId"].asInt());
  }
  removePhones(context, ids);
  service::sendOk(res);
}

// The batch rename takes a top-level array of {"equipmentId", "padNewName"}; anything else is
// refused whole, as is a list naming a phone the user cannot reach.
void renameDevices(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // The user and the body are read here directly because begin accepts only an object as the body.
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isArray()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto guard = context.state().lock();
  // Holds the checked changes until the whole list has passed. An empty array is no error here: it
  // changes nothing and is answered with success.
  std::vector<std::pair<Json::Value*, std::string>> changes;
  for (const auto& entry : *body) {
    if (!entry.isObject() || !entry["equipmentId"].isInt() || !entry["padNewName"].isString()) {
      service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
      return;
    }
    const int id = entry["equipmentId"].asInt();
    Json::Value* phone = findPhone(context.state().fixture(), [&](const Json::Value& p) { return p["equipmentId"].asInt() == id; });
    if (!phone || !reachable(*phone, *user)) {
      service::sendEnvelope(res, kCodeRefused, "设备不存在");
      return;
    }
    changes.emplace_back(phone, entry["padNewName"].asString());
  }
  // Setting a name does not move the phones, so the pointers stay good through the loop. When an
  // id is listed twice, the later name wins.
  for (auto& [phone, name] : changes) (*phone)["padName"] = name;
  service::sendOk(res);
}

// Ends the authorisation on both sides: the phones leave the authorised account's list. Every
// phone of the list must be reachable and authorised, else none is changed.
void stopAuthorisation(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto call = begin(context, req, res);
  if (!call) return;
  // The member is equipmentIds here, not the equipmentIdList of the other lists. The loop below
  // repeats the tests of idListPhones and adds one for the authorisation.
  const Json::Value& ids = call->body["equipmentIds"];
  if (!ids.isArray() || ids.empty()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto guard = context.state().lock();
  std::vector<Json::Value*> phones;
  for (const auto& id : ids) {
    if (!id.isInt()) {
      service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
      return;
    }
    Json::Value* phone = findPhone(context.state().fixture(), [&](const Json::Value& p) { return p["equipmentId"].asInt() == id.asInt(); });
    if (!phone || !reachable(*phone, call->userId)) {
      service::sendEnvelope(res, kCodeRefused, "设备不存在");
      return;
    }
    // An absent member reads as an empty string too. After a successful call the id is empty, so a
    // second call by the owner for the same phone is refused here.
    if ((*phone)["authorizedUserId"].asString().empty()) {
      service::sendEnvelope(res, kCodeRefused, "设备未授权");
      return;
    }
    phones.push_back(phone);
  }
  for (Json::Value* phone : phones) {
    const std::int64_t owner = (*phone)["userId"].asInt64();
    // Moves the phone back into its owner's default group. If the owner has no such group, the
    // phone keeps the groupId it has.
    for (const auto& group : context.state().fixture()["groups"]) {
      if (group["userId"].asInt64() == owner && group["defaultFlag"].asBool()) (*phone)["groupId"] = group["groupId"];
    }
    (*phone)["authorizedUserId"] = "";
    (*phone)["authorizedExpirationTimeTamp"] = 0;
    (*phone)["authorizeType"] = 1;
  }
  service::sendOk(res);
}

// The reply's data naming the new pad code in the shape a test switched on.
Json::Value replacementData(const std::string& shape, const std::string& newCode) {
  Json::Value data(Json::objectValue);
  // JSON null stands for a reply without data, although the phone has already got its new code.
  if (shape == "absent") return Json::Value();
  if (shape == "string") return Json::Value(newCode);
  if (shape == "nested") {
    // The empty newInstanceCode stands beside the filled result.padCode, so a reader that takes
    // the first code-like member without testing it for emptiness gets nothing.
    data["newInstanceCode"] = "";
    data["result"]["padCode"] = newCode;
    return data;
  }
  if (shape == "array") {
    Json::Value list(Json::arrayValue);
    // append gives back a reference to the stored element, so the member is set inside the list.
    // The code sits in the second element, and a reader that looks only at the first misses it.
    list.append(Json::Value(Json::objectValue))["taskId"] = 1;
    list.append(Json::Value(Json::objectValue))["newPadCode"] = newCode;
    return list;
  }
  // Any shape not named above ends here, with the code as a plain newPadCode member.
  data["newPadCode"] = newCode;
  return data;
}

void replacement(ServiceContext& context, const httplib::Request& req, httplib::Response& res, bool local) {
  auto call = begin(context, req, res);
  if (!call) return;
  if (!call->body["whetherNormalReplace"].isBool() || !call->body["holdDataFlag"].isBool()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto guard = context.state().lock();
  Json::Value* phone = idPhone(context, *call, res);
  if (!phone) return;
  // Type and path must agree both ways: a type "4" phone is refused on the plain path and any
  // other type on the local one. This is stricter than the plain reset.
  if (((*phone)["supplierType"].asString() == "4") != local) {
    service::sendEnvelope(res, kCodeRefused, "设备类型不支持该操作");
    return;
  }
  // Tested before the count is raised, so a refused phone stays as it was.
  if ((*phone)["cvmStatus"].asInt() == 112) {
    service::sendEnvelope(res, kCodeRefused, "该设备已经被封禁，无法操作");
    return;
  }
  (*phone)["replacementCount"] = (*phone)["replacementCount"].asInt() + 1;
  (*phone)["holdDataFlag"] = call->body["holdDataFlag"].asBool();
  // A phone that is neither at cvmStatus 114 nor marked oversold keeps its pad code: only the
  // count and holdDataFlag change, and the reply names no new code. An absent oversoldStatus reads
  // as 0.
  if ((*phone)["cvmStatus"].asInt() != 114 && (*phone)["oversoldStatus"].asInt() == 0) {
    service::sendOk(res);
    return;
  }
  // An oversold phone moves to a new cloud phone at once.
  const std::string newCode = (*phone)["padCode"].asString() + "R" + std::to_string((*phone)["replacementCount"].asInt());
  (*phone)["padCode"] = newCode;
  (*phone)["cvmStatus"] = 100;
  (*phone)["oversoldStatus"] = 0;
  // The new code is the old one, an "R" and the raised count: "AC1" on its first replacement
  // becomes "AC1R1". The switch shapes the reply only; the fixture holds the new code in every
  // case, so the next device list shows it.
  service::sendOk(res, replacementData(context.store<service::ReplacementSwitches>().shape(), newCode));
}

// The lambdas fix the last argument, local, because a route handler takes three parameters. Each
// plain path and its local twin thus share one function and differ only in that flag.
void registerDeviceOperationRoutes(service::Routes& routes) {
  routes.post(service::api("/padManage/padReboot"), [](ServiceContext& c, const httplib::Request& q, httplib::Response& r) { reboot(c, q, r, false); });
  routes.post(service::api("/padManage/padLocalReboot"), [](ServiceContext& c, const httplib::Request& q, httplib::Response& r) { reboot(c, q, r, true); });
  routes.post(service::api("/padManage/padReset"), [](ServiceContext& c, const httplib::Request& q, httplib::Response& r) { reset(c, q, r, false); });
  routes.post(service::api("/padManage/localPadReset"), [](ServiceContext& c, const httplib::Request& q, httplib::Response& r) { reset(c, q, r, true); });
  routes.post(service::api("/kcCloudOper/batchPadTurnOffCheck"), powerOffCheck);
  routes.post(service::api("/kcCloudOper/batchPadTurnOff"), powerOff);
  routes.post(service::api("/kcCloudOper/newBatchStartEquipment"), powerOn);
  routes.post(service::api("/userEquipment/updateUserEquipment"), rename);
  routes.post(service::api("/kcCloudOper/deleteUserEquipmentV1"), removeDevice);
  routes.post(service::api("/kcCloudOper/deleteUserEquipmentNew"), removeDevices);
  routes.post(service::api("/userEquipment/batchUpdateEquipmentNameV2"), renameDevices);
  routes.post(service::api("/userEquipment/stopEquipmentAuthorize"), stopAuthorisation);
  routes.post(service::api("/kcCloudOper/replacement"), [](ServiceContext& c, const httplib::Request& q, httplib::Response& r) { replacement(c, q, r, false); });
  routes.post(service::api("/kcCloudOper/replacementLocal"), [](ServiceContext& c, const httplib::Request& q, httplib::Response& r) { replacement(c, q, r, true); });
}

const service::RouteModule kDeviceOperationRoutes("device_operations", &registerDeviceOperationRoutes);

}  // namespace
