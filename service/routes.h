#pragma once
// How route files join the service. Each file under service/routes/ registers itself:
//
//   namespace {
//   void myEndpoint(service::ServiceContext& context, const httplib::Request& req,
//                   httplib::Response& res) {...}
//   void registerMyRoutes(service::Routes& routes) {
//     routes.post(service::api("/my/endpoint"), myEndpoint);
//   }
//   const service::RouteModule kMyRoutes("my", &registerMyRoutes);
//   }
//
// The service library is linked whole, so adding the file is all it takes.
#include <functional>
#include <map>
#include <string>

#include <httplib.h>

#include "service/service_context.h"

namespace service {

// The path of the JSON API below the service's origin.
inline constexpr const char* kApiBase = "/quenvar/api";
inline std::string api(const std::string& path) { return kApiBase + path; }

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
using ContextHandler =
    std::function<void(ServiceContext&, const httplib::Request&, httplib::Response&)>;

// Adds handlers to the server; every handler honours the test switches of its path.
// Patterns are httplib's (regular expressions over the path, without the query).
class Routes {
 public:
  Routes(httplib::Server& server, ServiceContext& context) : server_(server), context_(context) {}

  void get(const std::string& pattern, Handler handler);
  // A GET of exactly this path whose query may hold further '?' characters, as a page address
  // that carries another address in a parameter does. The HTTP library refuses such a request
  // line before any route sees it; its refusal is answered by this handler instead, and the
  // connection closes after the answer because the library has left the request's headers unread.
  void getAnyQuery(const std::string& path, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void put(const std::string& pattern, Handler handler);
  void del(const std::string& pattern, Handler handler);
  void get(const std::string& pattern, ContextHandler handler) { get(pattern, bind(handler)); }
  void post(const std::string& pattern, ContextHandler handler) { post(pattern, bind(handler)); }
  void put(const std::string& pattern, ContextHandler handler) { put(pattern, bind(handler)); }
  void del(const std::string& pattern, ContextHandler handler) { del(pattern, bind(handler)); }
  ServiceContext& context() { return context_; }

 private:
  Handler withSwitches(Handler handler);
  Handler bind(ContextHandler handler);

  httplib::Server& server_;
  ServiceContext& context_;
  std::map<std::string, Handler> anyQueryPaths_;
};

class RouteModule {
 public:
  using RegisterFn = void (*)(Routes&);
  // Meant for a namespace-scope constant of a route file.
  RouteModule(const char* name, RegisterFn fn);
  // Calls every module's function once, in name order.
  static void registerAll(Routes& routes);
};

}  // namespace service
