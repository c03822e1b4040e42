// Lets a test that runs the service as a process set the switches of a path:
// PUT /_test/switch {"path", "delayMs", "status", "body", "cutConnection", "cutAfterBytes"},
// DELETE /_test/switch clears them all.
#include "service/reply.h"
#include "service/routes.h"

namespace {

void setSwitch(service::ServiceContext& context, const httplib::Request& req,
               httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["path"].isString()) {
    res.status = 400;
    return;
  }
  const Json::Value& v = *body;
  service::Switch sw;
  sw.delay = std::chrono::milliseconds(v["delayMs"].asInt());
  sw.status = v["status"].asInt();
  if (v["body"].isString()) sw.body = v["body"].asString();
  sw.cutConnection = v["cutConnection"].asBool();
  sw.cutAfterBytes = v["cutAfterBytes"].asUInt();
  context.switches().set(v["path"].asString(), sw);
  service::sendOk(res);
}

void clearSwitches(service::ServiceContext& context, const httplib::Request&,
                   httplib::Response& res) {
  context.switches().clearAll();
  service::sendOk(res);
}

void registerSwitchRoutes(service::Routes& routes) {
  routes.put("/_test/switch", setSwitch);
  routes.del("/_test/switch", clearSwitches);
}

const service::RouteModule kSwitchRoutes("switches", &registerSwitchRoutes);

}  // namespace
