#include "service/listen_backlog.h"

#include <sys/socket.h>

namespace service {

ListenBacklog::ListenBacklog(httplib::Server& server) {
  server.set_socket_options([socket = socket_](socket_t fd) {
    httplib::default_socket_options(fd);
    *socket = fd;
  });
}

void ListenBacklog::widen() const {
  // A second listen on a listening socket changes only its queue.
  if (*socket_ >= 0) ::listen(*socket_, SOMAXCONN);
}

}  // namespace service
