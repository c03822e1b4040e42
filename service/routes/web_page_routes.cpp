// The service's own web pages that the client embeds: one page for every navigation address
// and the strategy page, both from service/web/. GET /quenvar-web-pc/report records where a
// page (or a frame of it) found the page bridge; the request log keeps its query.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/routes.h"

namespace {

std::string readPage(const char* name) {
  std::ifstream in(std::filesystem::path(KAVO_SERVICE_WEB_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void servePage(const httplib::Request&, httplib::Response& res) {
  const std::string page = readPage("navigation.html");
  if (page.empty()) {
    res.status = 500;
    return;
  }
  res.set_content(page, "text/html; charset=utf-8");
}

void report(const httplib::Request&, httplib::Response& res) { res.status = 204; }

void registerWebPageRoutes(service::Routes& routes) {
  routes.get("/quenvar-web-pc/navigationPage", servePage);
  routes.get("/quenvar-web-pc/strategy/index", servePage);
  routes.get("/quenvar-web-pc/report", report);
}

const service::RouteModule kWebPageRoutes("web_pages", &registerWebPageRoutes);

}  // namespace
