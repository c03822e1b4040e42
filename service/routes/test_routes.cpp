// Routes for tests.
// PUT /_test/switch {"path", "delayMs", "status", "body", "cutConnection", "cutAfterBytes"} sets the
// switches of a path for a test that runs the service as a process ("*": every route without a
// switch of its own); DELETE clears them all.
// GET, POST and PUT under the API's "/_test/echo" answer the request as they received it.
// GET /_test/chunked/<n> sends n bytes without announcing their length.
// GET /_test/requests lists every request answered so far: [{"method", "path", "target", "body"}].
#include <cstdlib>

#include "service/reply.h"
#include "service/request_log.h"
#include "service/routes.h"

namespace {

void setSwitch(service::ServiceContext& context, const httplib::Request& req,
               httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["path"].isString()) {
    res.status = 400;
    return;
  }
  const Json::Value& v = *body;
  service::Switch sw;
  sw.delay = std::chrono::milliseconds(v["delayMs"].asInt());
  sw.status = v["status"].asInt();
  if (v["body"].isString()) sw.body = v["body"].asString();
  sw.cutConnection = v["cutConnection"].asBool();
  sw.cutAfterBytes = v["cutAfterBytes"].asUInt();
  context.switches().set(v["path"].asString(), sw);
  service::sendOk(res);
}

void clearSwitches(service::ServiceContext& context, const httplib::Request&,
                   httplib::Response& res) {
  context.switches().clearAll();
  service::sendOk(res);
}

void echo(const httplib::Request& req, httplib::Response& res) {
  Json::Value data(Json::objectValue);
  data["method"] = req.method;
  data["body"] = req.body;
  data["query"] = Json::Value(Json::objectValue);
  for (const auto& [key, value] : req.params) data["query"][key] = value;
  data["headers"] = Json::Value(Json::objectValue);
  for (const auto& [key, value] : req.headers) data["headers"][key].append(value);
  service::sendOk(res, data);
}

void chunked(const httplib::Request& req, httplib::Response& res) {
  auto size = std::make_shared<std::size_t>(std::strtoul(req.matches[1].str().c_str(), nullptr, 10));
  res.set_chunked_content_provider("application/octet-stream",
                                   [size](std::size_t offset, httplib::DataSink& sink) {
                                     if (offset >= *size) {
                                       sink.done();
                                       return true;
                                     }
                                     std::string piece(std::min<std::size_t>(*size - offset, 1024), 'c');
                                     sink.write(piece.data(), piece.size());
                                     return true;
                                   });
}

void requestLog(service::ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  Json::Value data(Json::arrayValue);
  for (const auto& request : context.store<service::RequestLog>().all()) {
    Json::Value item;
    item["method"] = request.method;
    item["path"] = request.path;
    item["target"] = request.target;
    item["body"] = request.body;
    data.append(item);
  }
  service::sendOk(res, data);
}

void registerTestRoutes(service::Routes& routes) {
  routes.get("/_test/requests", requestLog);
  routes.put("/_test/switch", setSwitch);
  routes.del("/_test/switch", clearSwitches);
  routes.get(service::api("/_test/echo"), echo);
  routes.post(service::api("/_test/echo"), echo);
  routes.put(service::api("/_test/echo"), echo);
  routes.get("/_test/chunked/([0-9]+)", chunked);
}

const service::RouteModule kTestRoutes("test", &registerTestRoutes);

}  // namespace
