// The batch one-click new device of Volcano-hosted and other phones ("/volcano/batchNewEquipment":
// each named phone comes back as a new phone) and the zone list a batch region change starts
// from ("/userEquipment/getBatchZoneChangeZoneList").
#include <chrono>
#include <string>
#include <vector>

#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

// Used when a named phone cannot be acted on, as opposed to a malformed body.
constexpr int kCodeRefused = 500;

// True for the owner and for the account the phone is authorised to. That account's id is stored
// as text, so the user id is converted before comparing.
bool reachable(const Json::Value& phone, std::int64_t userId) {
  return phone["userId"].asInt64() == userId || phone["authorizedUserId"].asString() == std::to_string(userId);
}

// Returns the first match as a pointer into the fixture, so the caller must hold the state lock
// for as long as it uses the pointer. JSON equality compares the type as well: the text "7" does
// not match the number 7.
Json::Value* phoneWhere(ServiceContext& context, const char* key, const Json::Value& value) {
  for (auto& phone : context.state().fixture()["phones"]) {
    if (phone[key] == value) return &phone;
  }
  return nullptr;
}

// The non-empty array member of a JSON object body whose elements all pass check, or null.
const Json::Value* listMember(const Json::Value& body, const char* key, bool (Json::Value::*check)() const) {
  // The object test comes first because looking up a name in an array or a bare value is an error
  // in the JSON library. A missing member reads as null and fails the array test.
  if (!body.isObject() || !body[key].isArray() || body[key].empty()) return nullptr;
  for (const auto& element : body[key]) {
    if (!(element.*check)()) return nullptr;
  }
  // Points into body and copies nothing, so the caller's parsed body has to outlive the result.
  return &body[key];
}

void batchNewEquipment(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  const auto body = service::parseBody(req);
  const Json::Value* codes = body ? listMember(*body, "padCodes", &Json::Value::isString) : nullptr;
  if (!codes) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  // One lock spans the checks and the changes, so a phone cannot change state between them and the
  // pointers stay usable.
  auto guard = context.state().lock();
  std::vector<Json::Value*> phones;
  // First pass only checks and collects. One refused phone ends the request before any phone has
  // been altered.
  for (const auto& code : *codes) {
    Json::Value* phone = phoneWhere(context, "padCode", code);
    // An unknown phone and another user's phone get the same answer.
    if (!phone || !reachable(*phone, *user)) {
      service::sendEnvelope(res, kCodeRefused, "设备不存在");
      return;
    }
    // Tested before the power state, so a phone that fails both tests gets the ban message.
    if ((*phone)["cvmStatus"].asInt() == 112) {
      service::sendEnvelope(res, kCodeRefused, "该设备已经被封禁，无法操作");
      return;
    }
    if ((*phone)["status"].asInt() != 1) {
      service::sendEnvelope(res, kCodeRefused, "设备已关机，无法操作");
      return;
    }
    phones.push_back(phone);
  }
  // Taken once in milliseconds since the epoch, so all phones of the batch share one boot time.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (Json::Value* phone : phones) {
    (*phone)["newDeviceCount"] = (*phone)["newDeviceCount"].asInt() + 1;
    (*phone)["bootTime"] = Json::Int64(now);
    (*phone)["cumulativeUseTime"] = 0;
  }
  service::sendOk(res);
}

// Answers one entry per requested id, in the order of the request; a single unknown or unreachable
// phone refuses the whole list.
void batchZoneList(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  const auto body = service::parseBody(req);
  const Json::Value* ids = body ? listMember(*body, "equipmentIdList", &Json::Value::isInt) : nullptr;
  if (!ids) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto guard = context.state().lock();
  Json::Value data(Json::arrayValue);
  for (const auto& id : *ids) {
    // Held as const, so reading a dcName that is absent gives null and adds no member to the
    // fixture.
    const Json::Value* phone = phoneWhere(context, "equipmentId", id);
    if (!phone || !reachable(*phone, *user)) {
      service::sendEnvelope(res, kCodeRefused, "设备不存在");
      return;
    }
    Json::Value entry(Json::objectValue);
    entry["equipmentId"] = id;
    entry["dcName"] = (*phone)["dcName"];
    data.append(entry);
  }
  service::sendOk(res, data);
}

void registerBatchNewDeviceRoutes(service::Routes& routes) {
  routes.post(service::api("/volcano/batchNewEquipment"), batchNewEquipment);
  routes.post(service::api("/userEquipment/getBatchZoneChangeZoneList"), batchZoneList);
}

const service::RouteModule kBatchNewDeviceRoutes("batch_new_device", &registerBatchNewDeviceRoutes);

}  // namespace
