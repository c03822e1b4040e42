#pragma once
// The two programs a journey runs: the local service on free ports of its own, and the client
// pointed at it, each a real process with its output kept in the journey's folder.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/support/refusing_port.h"

namespace journey {

// A started program; ended (SIGTERM, then SIGKILL) when it goes.
class Process {
 public:
  Process() = default;
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The current environment with `env` laid over it; standard output and error go to `output`.
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& output);
  bool running();
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string target;
  std::string body;
};

// kavo-service --port 0, and HTTPS to it as the client's peer would be asked by a test.
class ServiceProcess {
 public:
  bool start(const std::filesystem::path& folder);
  // Stops the service and starts a fresh one (nothing of the old one's memory) on the same
  // ports, so that the client finds it where it was.
  bool restart(const std::filesystem::path& folder);
  // Stops the service; its ports stay held, refusing connections, until a restart.
  void stop();
  // The value the client takes as its service origin.
  const std::string& clientOrigin() const { return clientOrigin_; }
  // The whole reply body parsed as JSON (null when the request failed).
  Json::Value get(const std::string& path) const;
  Json::Value send(const std::string& method, const std::string& path, const Json::Value& body) const;
  // What a simulated phone received ("touch 0 0:360,640", "text abc", "key ...").
  std::vector<std::string> phoneInput(const std::string& padCode) const;
  std::vector<std::string> phoneStreams(const std::string& padCode) const;
  // Every request the service answered, in arrival order.
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requestsTo(const std::string& path) const;

 private:
  Process process_;
  std::string host_;
  int port_ = 0;
  int linkPort_ = 0;
  // The ports while the service is stopped.
  std::vector<std::unique_ptr<test_support::RefusingPort>> held_;
  std::string clientOrigin_;
};

// The client binary with its real resources, a data folder of its own and the test probe.
class ClientProcess {
 public:
  // launcher, when given, runs first with the client's path and no other arguments after its own
  // (a program that prepares the client's surroundings and then runs it in its place).
  bool start(const std::filesystem::path& folder, const std::string& serviceOrigin,
             const std::vector<std::string>& launcher = {});
  bool running() { return process_.running(); }
  void stop() { process_.stop(); }
  const std::filesystem::path& dataHome() const { return home_; }
  // The probe's answer to one request, or null while the client cannot answer.
  Json::Value ask(const Json::Value& request) const;

 private:
  Process process_;
  std::filesystem::path home_;
  std::filesystem::path probe_;
};

}  // namespace journey
