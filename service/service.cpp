#include "service/service.h"

#include <pthread.h>

#include <memory>

#include <httplib.h>

#include "service/listen_backlog.h"
#include "service/phones/phone_link_server.h"
#include "service/request_pool.h"
#include "service/routes.h"
#include "service/storage/object_storage.h"

namespace service {

struct Service::Server {
  Server(const std::string& cert, const std::string& key, ServiceContext& context)
      : http(cert.c_str(), key.c_str()), routes(http, context) {}
  httplib::SSLServer http;
  Routes routes;
};

std::filesystem::path certDir() { return KAVO_SERVICE_CERT_DIR; }

std::string Service::defaultHost() { return KAVO_SERVICE_HOST; }
int Service::defaultPort() { return KAVO_SERVICE_PORT; }

bool Service::isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

Service::Service(ServiceOptions options) : options_(std::move(options)) {
  if (options_.host.empty()) options_.host = defaultHost();
  if (options_.certFile.empty()) options_.certFile = certDir() / "service.pem";
  if (options_.keyFile.empty()) options_.keyFile = certDir() / "service.key";
  if (options_.fixtureFile.empty()) options_.fixtureFile = KAVO_SERVICE_FIXTURE;
  context_ = std::make_unique<ServiceContext>(options_.filesFolder);
}

Service::~Service() { stop(); }

bool Service::start() {
  if (server_ || !isLoopback(options_.host)) return false;
  if (!context_->state().loadFile(options_.fixtureFile)) return false;
  auto server = std::make_unique<Server>(options_.certFile.string(), options_.keyFile.string(),
                                         *context_);
  if (!server->http.is_valid()) return false;
  // Tests keep slow requests open while others run; give the pool room for them.
  const RequestPool pool(server->http, 16);
  // Headers and body go out in separate writes; without this each reply waits on a delayed ACK.
  server->http.set_tcp_nodelay(true);
  // An idle connection that a client keeps open (a browser engine's) holds a request thread until
  // this runs out, and stop() waits for that thread: five seconds by default.
  server->http.set_keep_alive_timeout(1);
  const ListenBacklog backlog(server->http);
  RouteModule::registerAll(server->routes);

  int port = options_.port == 0 ? server->http.bind_to_any_port(options_.host)
                                : (server->http.bind_to_port(options_.host, options_.port)
                                       ? options_.port
                                       : -1);
  if (port <= 0) return false;
  backlog.widen();
  port_ = port;
  // The phones' link listener; its bound port goes into the fixture before any token reply.
  // A service on any free port (a test's) takes any free link port too, unless it names one.
  if (options_.linkPort > 0) {
    auto guard = context_->state().lock();
    context_->state().fixture()["phoneLink"]["port"] = options_.linkPort;
  }
  auto& link = context_->store<phones::PhoneLinkServer>();
  if (!link.start(*context_, origin(), options_.port == 0 && options_.linkPort == 0)) return false;
  linkPort_ = link.port();
  {
    auto guard = context_->state().lock();
    const Json::Value& address = context_->state().fixture()["phoneLink"];
    linkHost_ = address.isObject() && address["host"].isString() ? address["host"].asString() : options_.host;
  }
  // The object storage listens on a port of its own, which "/oss/getOssInfo" hands out.
  if (!context_->store<ObjectStorage>().start(*context_, options_.host, options_.certFile, options_.keyFile)) {
    context_->store<phones::PhoneLinkServer>().stop();
    return false;
  }
  server_ = std::move(server);
  thread_ = std::thread([http = &server_->http] {
    // Its request threads take the name too: a test running the service in-process tells them
    // from the client's.
    pthread_setname_np(pthread_self(), "service-http");
    http->listen_after_bind();
  });
  // stop() only reaches a server that is already listening.
  pool.waitUntilServing(server_->http);
  return true;
}

void Service::stop() {
  if (!server_) return;
  context_->switches().interrupt();
  context_->store<phones::PhoneLinkServer>().stop();
  context_->store<ObjectStorage>().stop();
  server_->http.stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void Service::wait() {
  if (thread_.joinable()) thread_.join();
}

std::string Service::origin() const {
  std::string host = options_.host == "::1" ? "[::1]" : options_.host;
  return "https://" + host + ":" + std::to_string(port_);
}

std::string Service::apiBaseUrl() const { return origin() + kApiBase; }

std::string Service::clientOrigin() const {
  const std::string linkHost = linkHost_.find(':') != std::string::npos ? "[" + linkHost_ + "]" : linkHost_;
  return origin() + "," + linkHost + ":" + std::to_string(linkPort_);
}

}  // namespace service
