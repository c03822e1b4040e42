#pragma once
// The local service: HTTPS on loopback only, state in memory seeded from a JSON fixture.
// Tests run it in-process on an ephemeral port (port 0); kavo-service runs it as a process.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "service/service_context.h"

namespace service {

// Where the build put the service's TLS material (see scripts/make-test-certs).
std::filesystem::path certDir();

struct ServiceOptions {
  std::string host;  // a loopback address; empty: the build's default
  int port = 0;      // 0: any free port
  // The phone link's port. 0: any free one with port 0, else the fixture's (any free one when
  // that is taken). A test that starts a service again where its client expects it names the
  // earlier one.
  int linkPort = 0;
  std::filesystem::path certFile;     // empty: the build's service certificate
  std::filesystem::path keyFile;      // empty: its key
  std::filesystem::path fixtureFile;  // empty: the default fixture
  std::filesystem::path filesFolder;  // folder served under "/files/" besides put files
};

class Service {
 public:
  explicit Service(ServiceOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Loads the fixture, binds and starts serving on a thread of its own. False when the host
  // is not loopback, the TLS material or fixture cannot be read, or the port cannot be bound.
  bool start();
  // Ends delays under way, stops serving and joins. Safe to call twice.
  void stop();
  // Blocks until the service stops (the executable's main thread).
  void wait();

  int port() const { return port_; }
  int linkPort() const { return linkPort_; }  // the phones' link listener
  std::string origin() const;      // "https://host:port"
  std::string apiBaseUrl() const;  // origin followed by the API base path
  // The client's service origin option for this service: "https://host:port,linkhost:linkport".
  std::string clientOrigin() const;
  ServiceContext& context() { return *context_; }

  static bool isLoopback(const std::string& host);
  static std::string defaultHost();
  static int defaultPort();

 private:
  struct Server;

  ServiceOptions options_;
  std::unique_ptr<ServiceContext> context_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string linkHost_;
  int linkPort_ = 0;
};

}  // namespace service
