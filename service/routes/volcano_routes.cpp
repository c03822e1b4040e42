// The short-lived Volcano credentials of the previews and group sync: GET
// "/volcano/getStsToken" for supplier type "2" and "?supplierType=4" for type "4". Each call
// issues a new set; only the last set of a type opens that type's phones.
#include <chrono>
#include <ctime>

#include "service/phones/credentials.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

std::string utcText(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void stsToken(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  const std::string type = req.get_param_value("supplierType") == "4" ? "4" : "2";
  const auto set = context.store<service::phones::Credentials>().issueVolcanoSet(*user, type);
  const auto now = std::chrono::system_clock::now();
  Json::Value data(Json::objectValue);
  data["createAts"] = utcText(now);
  data["expireAts"] = utcText(set.expiresAt);
  data["productId"] = set.productId;
  data["token"] = set.token;
  data["ak"] = set.ak;
  data["sk"] = set.sk;
  service::sendOk(res, data);
}

void registerVolcanoRoutes(service::Routes& routes) { routes.get(service::api("/volcano/getStsToken"), stsToken); }

const service::RouteModule kVolcanoRoutes("volcano", &registerVolcanoRoutes);

}  // namespace
