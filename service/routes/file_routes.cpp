// Static files for downloads: "/files/<name>".
#include "service/routes.h"

namespace {

// The text after the last dot decides, compared with case: "a.b.png" gives "png", while "A.PNG" or
// a name without a dot falls through to the generic binary type.
std::string contentTypeOf(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

void staticFile(service::ServiceContext& context, const httplib::Request& req,
                httplib::Response& res) {
  std::string name = req.matches[1];
  auto bytes = context.files().get(name);
  if (!bytes) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  res.set_content(std::move(*bytes), contentTypeOf(name));
}

void registerFileRoutes(service::Routes& routes) {
  // The group also matches slashes, so a name may carry folders, such as "icons/x.png".
  routes.get("/files/(.+)", staticFile);
}

const service::RouteModule kFileRoutes("files", &registerFileRoutes);

}  // namespace
