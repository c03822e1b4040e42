// Moving phones into a group ("operateType" 3 of the group operation), as the device menu does.
// The module registers after every other one: a handler of the whole group operation that
// another module registers answers first, and this one only serves until there is one.
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

constexpr int kMoveDevices = 3;

void moveDevices(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || (*body)["operateType"].asInt() != kMoveDevices ||
      !(*body)["equipmentList"].isArray() || !(*body)["newGroupId"].isInt()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  const int groupId = (*body)["newGroupId"].asInt();
  auto guard = context.state().lock();
  Json::Value& fixture = context.state().fixture();
  bool groupIsMine = false;
  for (const auto& group : fixture["groups"]) {
    groupIsMine = groupIsMine || (group["groupId"].asInt() == groupId && group["userId"].asInt64() == *user);
  }
  if (!groupIsMine) {
    service::sendEnvelope(res, 500, "分组不存在");
    return;
  }
  for (const auto& id : (*body)["equipmentList"]) {
    for (auto& phone : fixture["phones"]) {
      if (id.isInt() && phone["equipmentId"].asInt() == id.asInt() && phone["userId"].asInt64() == *user) {
        phone["groupId"] = groupId;
      }
    }
  }
  service::sendOk(res);
}

void registerGroupMoveRoutes(service::Routes& routes) {
  routes.post(service::api("/userPadGroup/operateUserPadGroup"), moveDevices);
}

const service::RouteModule kGroupMoveRoutes("~group_moves", &registerGroupMoveRoutes);

}  // namespace
