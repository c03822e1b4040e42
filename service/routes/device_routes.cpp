// Device list and the per-device queries the cards and the phone windows make.
#include <chrono>
#include <cstdlib>

#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

int equipmentIdOf(const httplib::Request& req) {
  return std::atoi(req.get_param_value("equipmentId").c_str());
}

// A phone the user may reach: his own, or one authorised to him.
bool ownsPhone(const Json::Value& phone, std::int64_t userId) {
  return phone["userId"].asInt64() == userId ||
         phone["authorizedUserId"].asString() == std::to_string(userId);
}

// A phone authorised to the user whose authorisation time has run out.
bool authorisationEnded(const Json::Value& phone, std::int64_t userId) {
  if (phone["userId"].asInt64() == userId) return false;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  return phone["authorizedExpirationTimeTamp"].asInt64() <= now;
}

void deviceList(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (user) service::sendOk(res, context.state().deviceGroups(*user));
}

void operateInfo(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto phone = context.state().phone(equipmentIdOf(req));
  if (!phone || !ownsPhone(*phone, *user)) {
    service::sendEnvelope(res, 404, "设备不存在");
    return;
  }
  Json::Value data(Json::objectValue);
  if ((*phone)["operateInfos"].isArray()) {
    data["operateInfos"] = (*phone)["operateInfos"];
  } else {
    auto guard = context.state().lock();
    data["operateInfos"] = context.state().fixture()["operateInfos"];
  }
  if (!data["operateInfos"].isArray()) data["operateInfos"] = Json::Value(Json::arrayValue);
  service::sendOk(res, data);
}

void permissionsStatus(ServiceContext& context, const httplib::Request& req,
                       httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto phone = context.state().phone(equipmentIdOf(req));
  if (!phone || !ownsPhone(*phone, *user) || authorisationEnded(*phone, *user)) {
    service::sendEnvelope(res, 403, "授权已失效");
    return;
  }
  service::sendOk(res, true);
}

// The next run of a phone's timed task of one action type (101: reboot).
void nextFire(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  const int equipmentId = equipmentIdOf(req);
  auto phone = context.state().phone(equipmentId);
  if (!phone || !ownsPhone(*phone, *user)) {
    service::sendEnvelope(res, 404, "设备不存在");
    return;
  }
  const int actionType = std::atoi(req.get_param_value("actionType").c_str());
  Json::Value data(Json::objectValue);
  data["hasTask"] = false;
  auto guard = context.state().lock();
  for (const auto& task : context.state().fixture()["rebootTasks"]) {
    if (task["equipmentId"].asInt() != equipmentId || task["actionType"].asInt() != actionType) continue;
    data["hasTask"] = true;
    data["nextFireTime"] = task["nextFireTime"];
    break;
  }
  service::sendOk(res, data);
}

void registerDeviceRoutes(service::Routes& routes) {
  routes.get(service::api("/userEquipment/list"), deviceList);
  routes.get(service::api("/userEquipment/getEquipmentOperateInfo"), operateInfo);
  routes.get(service::api("/userEquipment/getEquipmentPermissionsStatus"), permissionsStatus);
  routes.get(service::api("/timedtask/kcPadTimedTask/nextFire"), nextFire);
}

const service::RouteModule kDeviceRoutes("devices", &registerDeviceRoutes);

}  // namespace
