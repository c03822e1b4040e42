// The device groups of an account: create, rename, delete a group and move phones into one
// ("/userPadGroup/operateUserPadGroup"), the group order ("/userPadGroup/saveGroupSort"), and
// the log-out that ends the token ("/user/logout"). Every body received is kept for the tests.
#include <algorithm>
#include <map>

#include "service/main_records.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::MainRecords;
using service::ServiceContext;

// The member pointer picks which list of the records receives the text. The records have their own
// mutex, held just for the append, so a handler calls this before it takes the state lock.
void remember(ServiceContext& context, std::vector<std::string> MainRecords::*list, const std::string& body) {
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  (records.*list).push_back(body);
}

// The result points into the fixture, so the caller must hold the state lock for as long as it
// uses it. Null covers both an unknown group and one that belongs to another account.
Json::Value* groupOf(Json::Value& fixture, std::int64_t userId, std::int64_t groupId) {
  for (auto& group : fixture["groups"]) {
    if (group["userId"].asInt64() == userId && group["groupId"].asInt64() == groupId) return &group;
  }
  return nullptr;
}

// Names need to be unique within one account only. The excepted group lets a rename keep the name
// it already has.
bool nameTaken(const Json::Value& fixture, std::int64_t userId, const std::string& name, std::int64_t except) {
  for (const auto& group : fixture["groups"]) {
    if (group["userId"].asInt64() == userId && group["groupId"].asInt64() != except &&
        group["groupName"].asString() == name) {
      return true;
    }
  }
  return false;
}

// The reason a request is refused, or empty when it was applied.
std::string operate(Json::Value& fixture, std::int64_t userId, const Json::Value& body) {
  if (!body["operateType"].isInt()) return "参数错误";
  const int type = body["operateType"].asInt();
  // Only creating and renaming carry a name; the device menu moves phones without one.
  if ((type == 1 || type == 2) && !body["groupName"].isString()) return "参数错误";
  const std::string name = body["groupName"].isString() ? body["groupName"].asString() : "";
  if (type == 1 || type == 2) {
    if (name.empty()) return "分组名称不能为空";
    // Creating excepts no group: -1 lies outside the ids handed out below, which start at 1.
    const std::int64_t self = type == 2 ? body["oldGroupId"].asInt64() : -1;
    if (nameTaken(fixture, userId, name, self)) return "分组名称已存在";
  }
  if (type == 1) {
    // The new id is one above the highest of every account, not just this one: groups 3 and 7 give
    // 8, and an empty list gives 1.
    std::int64_t next = 1;
    for (const auto& group : fixture["groups"]) next = std::max(next, group["groupId"].asInt64() + 1);
    Json::Value group(Json::objectValue);
    group["groupId"] = Json::Int64(next);
    group["userId"] = Json::Int64(userId);
    group["groupName"] = name;
    group["defaultFlag"] = false;
    group["notEnoughFlag"] = false;
    fixture["groups"].append(group);
    return {};
  }
  // Deleting (0) and renaming (2) share the search for the old group; the rename returns before
  // the delete steps begin.
  if (type == 0 || type == 2) {
    if (!body["oldGroupId"].isIntegral()) return "参数错误";
    Json::Value* group = groupOf(fixture, userId, body["oldGroupId"].asInt64());
    if (!group) return "分组不存在";
    if (type == 2) {
      (*group)["groupName"] = name;
      return {};
    }
    if ((*group)["defaultFlag"].asBool()) return "默认分组不能删除";
    const std::int64_t removed = (*group)["groupId"].asInt64();
    // Phones of the deleted group go to the account's default group, or to -1 when the account has
    // none.
    std::int64_t fallback = -1;
    for (const auto& other : fixture["groups"]) {
      if (other["userId"].asInt64() == userId && other["defaultFlag"].asBool()) fallback = other["groupId"].asInt64();
    }
    for (auto& phone : fixture["phones"]) {
      if (phone["groupId"].asInt64() == removed) phone["groupId"] = Json::Int64(fallback);
    }
    // The list is rebuilt without the group and then swapped in. The pointer found above leads
    // into the old list, so it must not be used after the assignment; the id was copied for that
    // reason.
    Json::Value kept(Json::arrayValue);
    for (const auto& other : fixture["groups"]) {
      if (!(other["userId"].asInt64() == userId && other["groupId"].asInt64() == removed)) kept.append(other);
    }
    fixture["groups"] = kept;
    return {};
  }
  if (type == 3) {
    if (!body["newGroupId"].isIntegral() || !body["equipmentList"].isArray()) return "参数错误";
    const std::int64_t target = body["newGroupId"].asInt64();
    if (!groupOf(fixture, userId, target)) return "分组不存在";
    // All phones are looked up before the first one is changed, so a refused request moves
    // nothing: with ids 5 and 99, where 99 is not the user's, phone 5 stays in its group. An empty
    // list succeeds without a change.
    std::vector<Json::Value*> moved;
    for (const auto& id : body["equipmentList"]) {
      Json::Value* found = nullptr;
      for (auto& phone : fixture["phones"]) {
        if (id.isInt() && phone["equipmentId"].asInt() == id.asInt() && phone["userId"].asInt64() == userId) found = &phone;
      }
      if (!found) return "设备不存在";
      moved.push_back(found);
    }
    for (Json::Value* phone : moved) (*phone)["groupId"] = Json::Int64(target);
    return {};
  }
  return "操作类型错误";
}

void operateGroup(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  // Kept before parsing, so a malformed body is recorded too; a request that requireUser turns
  // away is not.
  remember(context, &MainRecords::groupOperations, req.body);
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "参数错误");
    return;
  }
  // Declared outside the block so that the state lock is released before the reply is written.
  // Empty text means the operation was applied.
  std::string refused;
  {
    auto guard = context.state().lock();
    refused = operate(context.state().fixture(), *user, *body);
  }
  if (refused.empty()) service::sendOk(res);
  else service::sendEnvelope(res, service::kCodeBadRequest, refused);
}

void saveGroupSort(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  remember(context, &MainRecords::groupSorts, req.body);
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["sortItems"].isArray()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "参数错误");
    return;
  }
  auto guard = context.state().lock();
  Json::Value& fixture = context.state().fixture();
  // Every item is checked before the fixture is touched, so one unknown group refuses the whole
  // order. If a group is listed twice, its last sort value counts.
  std::map<std::int64_t, int> sortOf;
  for (const auto& item : (*body)["sortItems"]) {
    if (!item.isObject() || !item["groupId"].isIntegral() || !item["sort"].isInt() ||
        !groupOf(fixture, *user, item["groupId"].asInt64())) {
      service::sendEnvelope(res, service::kCodeBadRequest, "分组不存在");
      return;
    }
    sortOf[item["groupId"].asInt64()] = item["sort"].asInt();
  }
  std::vector<Json::Value> own;
  Json::Value others(Json::arrayValue);
  for (const auto& group : fixture["groups"]) {
    if (group["userId"].asInt64() == *user) own.push_back(group);
    else others.append(group);
  }
  // Groups the request leaves out get 1 << 30 and so follow those with ordinary sort values; the
  // stable sort keeps their former order. With groups 1, 2, 3 and sorts 3:0 and 1:1 the result is
  // 3, 1, 2.
  std::stable_sort(own.begin(), own.end(), [&sortOf](const Json::Value& a, const Json::Value& b) {
    const auto sa = sortOf.find(a["groupId"].asInt64());
    const auto sb = sortOf.find(b["groupId"].asInt64());
    const int ka = sa == sortOf.end() ? 1 << 30 : sa->second;
    const int kb = sb == sortOf.end() ? 1 << 30 : sb->second;
    return ka < kb;
  });
  // The account's groups now stand behind those of all other accounts, whose order among
  // themselves is unchanged.
  for (const auto& group : own) others.append(group);
  fixture["groups"] = others;
  service::sendOk(res);
}

void logout(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  // The body is optional here: without a usable deviceId an empty text is recorded and the log-out
  // still goes through.
  const std::string deviceId = body && body->isObject() && (*body)["deviceId"].isString() ? (*body)["deviceId"].asString() : "";
  remember(context, &MainRecords::logoutDeviceIds, deviceId);
  context.state().expireToken(req.get_header_value("token"));
  service::sendOk(res);
}

void registerGroupRoutes(service::Routes& routes) {
  // The "~group_moves" module registers this same path, so the order of registration decides which
  // handler answers. This one also handles the move, as type 3.
  routes.post(service::api("/userPadGroup/operateUserPadGroup"), operateGroup);
  routes.post(service::api("/userPadGroup/saveGroupSort"), saveGroupSort);
  routes.post(service::api("/user/logout"), logout);
}

const service::RouteModule kGroupRoutes("groups", &registerGroupRoutes);

}  // namespace
