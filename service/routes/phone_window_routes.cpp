// What the phone windows ask of the service: the phone's current screen size, and the start
// and stop of a large stream, which the service keeps per phone for tests to read
// (GET /_test/padStreams).
#include <mutex>
#include <string>
#include <vector>

#include "service/phones/phone_link_server.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

// The stream monitor's record: "start <padCode>" and "stop <padCode>" in arrival order.
struct PadStreamLog {
  std::mutex lock;
  std::vector<std::string> lines;
};

Json::Value bodyObject(const httplib::Request& req) {
  auto body = service::parseBody(req);
  return body && body->isObject() ? *body : Json::Value(Json::objectValue);
}

// {"padCodes": [...]} -> [{"padCode", "width", "height"}] of the user's phones, as they stand now
// (a turned phone reports its turned size).
void currentResolution(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  const Json::Value body = bodyObject(req);
  if (!body["padCodes"].isArray()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "padCodes expected");
    return;
  }
  Json::Value data(Json::arrayValue);
  for (const auto& code : body["padCodes"]) {
    if (!code.isString()) continue;
    auto phone = context.store<service::phones::PhoneLinkServer>().phone(code.asString());
    if (!phone || !phone->ownedBy(*user)) continue;
    const service::phones::ScreenState screen = phone->snapshot();
    Json::Value item;
    item["padCode"] = code.asString();
    item["width"] = service::phones::screenWidth(screen);
    item["height"] = service::phones::screenHeight(screen);
    data.append(item);
  }
  service::sendOk(res, data);
}

void padStream(ServiceContext& context, const httplib::Request& req, httplib::Response& res, const char* what) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  const Json::Value body = bodyObject(req);
  if (!body["padCode"].isString() || body["padCode"].asString().empty()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "padCode expected");
    return;
  }
  auto& log = context.store<PadStreamLog>();
  std::lock_guard<std::mutex> hold(log.lock);
  log.lines.push_back(std::string(what) + " " + body["padCode"].asString());
  service::sendOk(res);
}

void padStreams(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  auto& log = context.store<PadStreamLog>();
  std::lock_guard<std::mutex> hold(log.lock);
  Json::Value data(Json::arrayValue);
  for (const auto& line : log.lines) data.append(line);
  service::sendOk(res, data);
}

void registerPhoneWindowRoutes(service::Routes& routes) {
  routes.post(service::api("/padResolution/current"), currentResolution);
  routes.post(service::api("/cloud/padStream/start"),
              [](ServiceContext& c, const httplib::Request& req, httplib::Response& res) { padStream(c, req, res, "start"); });
  routes.post(service::api("/cloud/padStream/stop"),
              [](ServiceContext& c, const httplib::Request& req, httplib::Response& res) { padStream(c, req, res, "stop"); });
  routes.get("/_test/padStreams", padStreams);
}

const service::RouteModule kPhoneWindowRoutes("phone-window", &registerPhoneWindowRoutes);

}  // namespace
