// Public account endpoints: the server clock and the sign-in.
#include <chrono>
#include <cstdio>

#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

void serverTime(const httplib::Request&, httplib::Response& res) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(now).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  service::sendOk(res, text);
}

void login(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  auto account = context.state().login((*body)["mobilePhone"].asString(),
                                       (*body)["password"].asString(),
                                       (*body)["verifyCode"].asString());
  if (!account) {
    service::sendEnvelope(res, 1001, "账号或密码错误");
    return;
  }
  account->removeMember("password");
  account->removeMember("verifyCode");
  service::sendOk(res, *account);
}

void registerAccountRoutes(service::Routes& routes) {
  routes.get(service::api("/time"), serverTime);
  routes.post(service::api("/user/login"), login);
}

const service::RouteModule kAccountRoutes("account", &registerAccountRoutes);

}  // namespace
