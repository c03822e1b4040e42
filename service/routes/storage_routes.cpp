// Temporary object-storage credentials for uploads.
#include "service/reply.h"
#include "service/routes.h"

namespace {

void storageCredentials(service::ServiceContext& context, const httplib::Request& req,
                        httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  Json::Value credentials;
  {
    // The lock covers copying the credentials out of the shared fixture; the block ends before the
    // reply is sent. The reply is the same for each user, as nothing from the request selects it.
    auto guard = context.state().lock();
    credentials = context.state().fixture()["ossCredentials"];
  }
  service::sendOk(res, credentials);
}

void registerStorageRoutes(service::Routes& routes) {
  routes.get(service::api("/oss/getsts"), storageCredentials);
}

const service::RouteModule kStorageRoutes("storage", &registerStorageRoutes);

}  // namespace
