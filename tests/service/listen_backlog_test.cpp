// The service's listening sockets queue a burst of connections instead of dropping all but a few.
#include "service/listen_backlog.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/deadline.h"

namespace {

// Starts a connection that the kernel completes once the listener's queue takes it.
int startConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  return fd;
}

bool connected(int fd) {
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1) return false;
  int error = 0;
  socklen_t size = sizeof(error);
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

TEST(ListenBacklog, ABurstOfConnectionsIsQueuedWhileNoneIsAcceptedYet) {
  httplib::Server server;
  const service::ListenBacklog backlog(server);
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  backlog.widen();
  // Nothing accepts: each connection completes only if the queue has room for it.
  constexpr int kBurst = 64;
  std::vector<int> sockets;
  for (int i = 0; i < kBurst; ++i) sockets.push_back(startConnect(port));
  const auto deadline = test_support::deadlineIn(std::chrono::seconds(5));
  int done = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    done = 0;
    for (int fd : sockets) done += connected(fd);
    if (done == kBurst) break;
    poll(nullptr, 0, 10);
  }
  EXPECT_EQ(done, kBurst);
  for (int fd : sockets) close(fd);
}

}  // namespace
