// The service's own web pages that the client embeds: one page for every navigation address
// and the strategy page, both from service/web/. GET /quenvar-web-pc/report records where a
// page (or a frame of it) found the page bridge; the request log keeps its query.
// GET /quenvar-web-pc/download/slow is a download that takes about two seconds.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// A file sent slowly: 20 pieces of 1 KB, 100 ms apart, for downloads that are still under way.
void slowDownload(const httplib::Request&, httplib::Response& res) {
  constexpr std::size_t kPiece = 1024;
  constexpr std::size_t kPieces = 20;
  res.set_header("Content-Disposition", "attachment; filename=\"slow.bin\"");
  res.set_content_provider(kPiece * kPieces, "application/octet-stream",
                           [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                             const std::string piece(kPiece, static_cast<char>('a' + offset / kPiece % 26));
                             sink.write(piece.data(), piece.size());
                             return true;
                           });
}

void registerWebPageRoutes(service::Routes& routes) {
  routes.getAnyQuery("/quenvar-web-pc/navigationPage", servePage);
  routes.get("/quenvar-web-pc/strategy/index", servePage);
  routes.get("/quenvar-web-pc/report", report);
  routes.get("/quenvar-web-pc/download/slow", slowDownload);
}

const service::RouteModule kWebPageRoutes("web_pages", &registerWebPageRoutes);

}  // namespace
