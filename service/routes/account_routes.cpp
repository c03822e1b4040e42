// Public account endpoints: the server clock.
#include <chrono>
#include <cstdio>

#include "service/reply.h"
#include "service/routes.h"

namespace {

void serverTime(const httplib::Request&, httplib::Response& res) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(now).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  service::sendOk(res, text);
}

void registerAccountRoutes(service::Routes& routes) {
  routes.get(service::api("/time"), serverTime);
  // "/user/login" lives in login_routes.cpp with the other sign-in endpoints.
}

const service::RouteModule kAccountRoutes("account", &registerAccountRoutes);

}  // namespace
