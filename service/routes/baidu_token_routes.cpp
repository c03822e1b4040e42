// Baidu session tokens: one element per requested pad code of the signed-in user, whose
// "sessionId" the phone link accepts for that pad and whose control and screen addresses lead
// to the phone link.
#include <string>
#include <utility>
#include <vector>

#include "service/baidu_token_switches.h"
#include "service/phones/credentials.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::BaiduTokenSwitches;
using service::ServiceContext;

bool ownsPhone(const Json::Value& phone, std::int64_t userId) {
  return phone["userId"].asInt64() == userId || phone["authorizedUserId"].asString() == std::to_string(userId);
}

// The body's members are those the clients send: a list of codes, the "CONTROL" grant, a
// positive idle time in seconds and the preview flag; the last three may be left out.
bool validBody(const Json::Value& body) {
  if (!body.isObject() || !body["instanceCodeList"].isArray()) return false;
  if (body.isMember("grantControl") && body["grantControl"] != "CONTROL") return false;
  if (body.isMember("idleTime") && (!body["idleTime"].isInt() || body["idleTime"].asInt() <= 0)) return false;
  if (body.isMember("isPreview") && !body["isPreview"].isBool()) return false;
  return true;
}

void singleToken(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !validBody(*body)) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto& switches = context.store<BaiduTokenSwitches>();
  switches.waitWhileHeld();
  Json::Value link;
  {
    auto guard = context.state().lock();
    link = context.state().fixture()["phoneLink"];
  }
  const int idleSeconds = (*body)["idleTime"].isInt() ? (*body)["idleTime"].asInt() : 0;
  // The phones of the list are looked up together: a prewarm names every running Baidu phone
  // of the account, thousands in a large one.
  std::vector<std::string> codes;
  for (const auto& code : (*body)["instanceCodeList"]) {
    if (code.isString()) codes.push_back(code.asString());
  }
  const auto phones = context.state().phonesByCodes(codes);
  Json::Value data(Json::arrayValue);
  for (const auto& code : (*body)["instanceCodeList"]) {
    if (!code.isString()) continue;
    const auto phone = phones.find(code.asString());
    if (phone == phones.end() || !ownsPhone(phone->second, *user)) continue;
    const auto element = switches.element(code.asString());
    if (element == BaiduTokenSwitches::Element::LeftOut) continue;
    const int port = element == BaiduTokenSwitches::Element::PortZero ? 0 : link["port"].asInt();
    Json::Value item;
    item["padCode"] = code.asString();
    item["sessionId"] = element == BaiduTokenSwitches::Element::NoSessionId
                            ? std::string()
                            : context.store<service::phones::Credentials>().issueBaiduSession(*user, code.asString(),
                                                                                             idleSeconds);
    Json::Value control;
    control["controlIp"] = link["host"].asString();
    control["controlPort"] = port;
    item["controlList"][0]["controlInfoList"][0] = control;
    if (element == BaiduTokenSwitches::Element::NoScreen) {
      item["screenList"] = Json::Value(Json::arrayValue);
    } else {
      Json::Value screen;
      screen["screenIp"] = link["host"].asString();
      screen["screenPort"] = port;
      item["screenList"][0]["screenInfoList"][0] = screen;
    }
    data.append(std::move(item));
  }
  service::sendOk(res, std::move(data));
}

void registerBaiduTokenRoutes(service::Routes& routes) {
  routes.post(service::api("/pcPadManage/getSingleToken"), singleToken);
}

const service::RouteModule kBaiduTokenRoutes("baidu-tokens", &registerBaiduTokenRoutes);

}  // namespace
