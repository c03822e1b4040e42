#pragma once
// The process environment of a test program whose code reports telemetry through the
// process-wide reporter (device menus, sessions, phone windows): the data folder of
// processDataHome, the build's addresses, and a telemetry host on a loopback port of the
// program's own. The port is bound for the whole run and never listens, so each post is refused
// at once: no event reaches the embedded default service (127.0.0.1:18443) or another run's
// service, and none waits for a time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/app_environment.h"
#include "tests/support/process_data_home.h"

namespace test_support {

// The held port; 0 when none could be bound.
inline int heldTelemetryPort() {
  static const int port = [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd);
      return 0;
    }
    return static_cast<int>(ntohs(address.sin_port));  // fd stays open: the port stays ours
  }();
  return port;
}

// Call where processDataHome would be called, before anything reads the environment; later
// calls return the same folder. A program whose environment was built before says so on stderr.
inline std::filesystem::path processEnvironment(const char* prefix) {
  const std::filesystem::path home = processDataHome(prefix);
  static const bool built = [] {
    ServerAddresses servers = ServerAddresses::fromBuild();
    servers.telemetryHost = "https://127.0.0.1:" + std::to_string(heldTelemetryPort());
    return AppEnvironment::create(servers);
  }();
  if (!built) std::fprintf(stderr, "processEnvironment: the environment was built before; telemetry keeps its address\n");
  return home;
}

}  // namespace test_support
