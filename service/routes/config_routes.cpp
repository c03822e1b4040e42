// Configuration the main window loads at start.
#include "service/reply.h"
#include "service/routes.h"

namespace {

// Answers the state's status texts to a signed-in user; requireUser gets the reply as well, and
// without a user the handler adds nothing of its own.
void cvmStatusTexts(service::ServiceContext& context, const httplib::Request& req,
                    httplib::Response& res) {
  if (service::requireUser(req, res, context)) service::sendOk(res, context.state().cvmStatusTexts());
}

void registerConfigRoutes(service::Routes& routes) {
  routes.post(service::api("/cvmStatusConfig/list"), cvmStatusTexts);
}

const service::RouteModule kConfigRoutes("config", &registerConfigRoutes);

}  // namespace
