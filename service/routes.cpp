/*
 * Collects route modules during static initialisation and later lets each add its handlers to the
 * server. Every handler passes through withSwitches, which logs the request and then either runs
 * the handler or plays out the fault a test has set for that path. The wrapped handlers keep a
 * pointer to the Routes object, so it must outlive the server's use of them.
 */
#include "service/routes.h"

#include "service/request_log.h"

#include <algorithm>
#include <map>
#include <memory>

namespace service {
namespace {

// A function-local static is built on first use, so a RouteModule constant in another source file
// can register before this file's own globals are initialised.
std::map<std::string, RouteModule::RegisterFn>& modules() {
  static std::map<std::string, RouteModule::RegisterFn> all;
  return all;
}

// Sends the headers and the first `keep` bytes of the body, then drops the connection.
void cutAfter(httplib::Response& res, std::size_t keep) {
  // The provider runs after the handler has returned, so it shares ownership of the body.
  auto body = std::make_shared<std::string>(std::move(res.body));
  // The declared length must exceed what is sent, or the reply would look complete. With a 3-byte
  // body and keep 5, the body grows to 6 bytes, 5 go out and the next call returns false.
  if (body->size() <= keep) body->resize(keep + 1, '\0');
  std::string type = res.get_header_value("Content-Type");
  res.body.clear();
  res.set_content_provider(body->size(), type,
                           [body, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset >= keep) return false;
                             sink.write(body->data() + offset, keep - offset);
                             return true;
                           });
}

}  // namespace

// Registering a second module under the same name replaces the first.
RouteModule::RouteModule(const char* name, RegisterFn fn) { modules()[name] = fn; }

void RouteModule::registerAll(Routes& routes) {
  for (const auto& [name, fn] : modules()) fn(routes);
}

Handler Routes::withSwitches(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    // Logged before the switch lookup, so delayed, failed and cut requests are in the log too.
    context_.store<RequestLog>().record({req.method, req.path, req.target, req.body});
    auto sw = context_.switches().find(req.path);
    if (!sw) {
      handler(req, res);
      return;
    }
    // A wait that reports false ends the request with 503, and the handler does not run.
    if (sw->delay.count() > 0 && !context_.switches().wait(sw->delay)) {
      res.status = 503;
      return;
    }
    // A canned reply needs only one of the two: a body alone gets status 200, a status alone an
    // empty body. The handler is skipped.
    if (sw->body || sw->status != 0) {
      res.status = sw->status != 0 ? sw->status : 200;
      res.set_content(sw->body.value_or(std::string()), sw->contentType);
    } else {
      handler(req, res);
    }
    // Applies to canned and real replies alike, so it has to follow both branches.
    if (sw->cutConnection) cutAfter(res, sw->cutAfterBytes);
  };
}

Handler Routes::bind(ContextHandler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    handler(context_, req, res);
  };
}

void Routes::get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, withSwitches(std::move(handler)));
}
void Routes::getAnyQuery(const std::string& path, Handler handler) {
  Handler routed = withSwitches(std::move(handler));
  server_.Get(path, routed);
  // The server holds one error handler, so it is installed with the first path only. It searches
  // the map on each request and so covers paths added later.
  if (anyQueryPaths_.empty()) {
    server_.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                            httplib::Response& res) {
      const auto found = anyQueryPaths_.find(req.path);
      const auto query = req.target.find('?');
      if (res.status != 400 || req.method != "GET" || found == anyQueryPaths_.end() || query == std::string::npos) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      httplib::Request whole = req;
      // Parameters are rebuilt from everything after the first '?'. For "/p?u=/q?x" the text
      // parsed is "u=/q?x", so u keeps its own '?'.
      whole.params.clear();
      httplib::detail::parse_query_text(req.target.substr(query + 1), whole.params);
      // Clears the library's 400 first, since a handler that sets no status would otherwise send
      // its answer as a refusal.
      res.status = 200;
      found->second(whole, res);
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }));
  }
  anyQueryPaths_[path] = std::move(routed);
}

void Routes::post(const std::string& pattern, Handler handler) {
  server_.Post(pattern, withSwitches(std::move(handler)));
}
void Routes::put(const std::string& pattern, Handler handler) {
  server_.Put(pattern, withSwitches(std::move(handler)));
}
void Routes::del(const std::string& pattern, Handler handler) {
  server_.Delete(pattern, withSwitches(std::move(handler)));
}

}  // namespace service
