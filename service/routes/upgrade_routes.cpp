// The upgrade log: each report's body is kept for tests to read. Reports are taken without a
// sign-in check: a client reports a failed update whoever is signed in.
#include <mutex>

#include "service/reply.h"
#include "service/routes.h"
#include "service/service_context.h"
#include "service/upgrade_records.h"

namespace {

using service::ServiceContext;

void saveUpgradeLog(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<service::UpgradeRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  records.logs.push_back(req.body);
  service::sendOk(res);
}

void registerUpgradeRoutes(service::Routes& routes) {
  routes.post(service::api("/appUpgradeLog/saveUpgradeLog"), saveUpgradeLog);
}

const service::RouteModule kUpgradeRoutes("upgrade", &registerUpgradeRoutes);

}  // namespace
