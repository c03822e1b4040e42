// Cloud screenshots that the server takes of a phone: "/pcPadManage/screen" starts one task per
// requested pad code of the signed-in user, "/pcPadManage/screenInfo" reports each task's state,
// "taskStatus" 3 (running) for its first queries and then 7 (done) with the address of a PNG of
// the phone's screen as it was at that moment, served under "/files/".
//
// Test routes:
// POST   /_test/padScreenshot {"mode", "pendingQueries", "message"}
//        mode "normal" (default), "otherPad" (the screen reply names another pad), "emptyUrl"
//        (done without an address), "never" (never done), "screenFail" or "infoFail" (the
//        request or the query fails with code 500 and "message", which may be empty);
//        pendingQueries: how many queries of a task answer 3 first (default 2)
// DELETE /_test/padScreenshot   back to the defaults, tasks forgotten
// GET    /_test/padScreenshot   {"screenRequests", "infoRequests"}
#include <map>
#include <mutex>
#include <string>

#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

constexpr int kStatusRunning = 3;
constexpr int kStatusDone = 7;
constexpr int kDefaultPendingQueries = 2;

struct ScreenshotTask {
  std::string padCode;
  int queries = 0;
  std::string file;  // the picture's name under "/files/" once taken
};

struct ScreenshotTasks {
  std::mutex lock;
  std::string mode = "normal";
  std::string message;
  int pendingQueries = kDefaultPendingQueries;
  std::int64_t nextTaskId = 880001;
  std::map<std::int64_t, ScreenshotTask> tasks;
  int screenRequests = 0;
  int infoRequests = 0;
};

bool ownsPhone(const Json::Value& phone, std::int64_t userId) {
  return phone["userId"].asInt64() == userId || phone["authorizedUserId"].asString() == std::to_string(userId);
}

void screen(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["instanceCodeList"].isArray()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto& tasks = context.store<ScreenshotTasks>();
  std::lock_guard<std::mutex> guard(tasks.lock);
  ++tasks.screenRequests;
  if (tasks.mode == "screenFail") {
    service::sendEnvelope(res, 500, tasks.message);
    return;
  }
  Json::Value data(Json::arrayValue);
  for (const auto& code : (*body)["instanceCodeList"]) {
    if (!code.isString()) continue;
    auto phone = context.state().phoneByCode(code.asString());
    if (!phone || !ownsPhone(*phone, *user)) continue;
    const std::int64_t taskId = tasks.nextTaskId++;
    tasks.tasks[taskId] = ScreenshotTask{code.asString(), 0, {}};
    Json::Value item;
    item["padCode"] = tasks.mode == "otherPad" ? "OTHER" + code.asString() : code.asString();
    item["taskId"] = Json::Int64(taskId);
    data.append(item);
  }
  service::sendOk(res, data);
}

void screenInfo(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["taskIds"].isArray()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto& server = context.store<service::phones::PhoneLinkServer>();
  auto& tasks = context.store<ScreenshotTasks>();
  std::lock_guard<std::mutex> guard(tasks.lock);
  ++tasks.infoRequests;
  if (tasks.mode == "infoFail") {
    service::sendEnvelope(res, 500, tasks.message);
    return;
  }
  Json::Value data(Json::arrayValue);
  for (const auto& id : (*body)["taskIds"]) {
    if (!id.isIntegral()) continue;
    auto it = tasks.tasks.find(id.asInt64());
    if (it == tasks.tasks.end()) continue;
    ScreenshotTask& task = it->second;
    const bool done = tasks.mode != "never" && ++task.queries > tasks.pendingQueries;
    Json::Value item;
    item["padCode"] = task.padCode;
    item["taskId"] = Json::Int64(it->first);
    item["taskStatus"] = done ? kStatusDone : kStatusRunning;
    item["url"] = "";
    if (done && tasks.mode != "emptyUrl") {
      if (task.file.empty()) {
        auto phone = server.phone(task.padCode);
        task.file = "screenshots/task-" + std::to_string(it->first) + ".png";
        context.files().put(task.file, phone ? phone->screenshotPng() : std::string());
      }
      item["url"] = server.origin() + "/files/" + task.file;
    }
    data.append(item);
  }
  service::sendOk(res, data);
}

void setMode(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  auto& tasks = context.store<ScreenshotTasks>();
  std::lock_guard<std::mutex> guard(tasks.lock);
  if (body && body->isObject()) {
    if ((*body)["mode"].isString()) tasks.mode = (*body)["mode"].asString();
    if ((*body)["message"].isString()) tasks.message = (*body)["message"].asString();
    if ((*body)["pendingQueries"].isInt()) tasks.pendingQueries = (*body)["pendingQueries"].asInt();
  }
  service::sendOk(res);
}

void reset(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  auto& tasks = context.store<ScreenshotTasks>();
  std::lock_guard<std::mutex> guard(tasks.lock);
  tasks.mode = "normal";
  tasks.message.clear();
  tasks.pendingQueries = kDefaultPendingQueries;
  tasks.tasks.clear();
  tasks.screenRequests = 0;
  tasks.infoRequests = 0;
  service::sendOk(res);
}

void counts(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  auto& tasks = context.store<ScreenshotTasks>();
  std::lock_guard<std::mutex> guard(tasks.lock);
  Json::Value data;
  data["screenRequests"] = tasks.screenRequests;
  data["infoRequests"] = tasks.infoRequests;
  service::sendOk(res, data);
}

void registerPadScreenshotRoutes(service::Routes& routes) {
  routes.post(service::api("/pcPadManage/screen"), screen);
  routes.post(service::api("/pcPadManage/screenInfo"), screenInfo);
  routes.post("/_test/padScreenshot", setMode);
  routes.del("/_test/padScreenshot", reset);
  routes.get("/_test/padScreenshot", counts);
}

const service::RouteModule kPadScreenshotRoutes("pad-screenshot", &registerPadScreenshotRoutes);

}  // namespace
