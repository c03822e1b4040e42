/*
 * Reaches the session through GlobalData. markTokenExpired tests and sets the flag under one lock,
 * so of two callers racing to report an expiry only one gets true.
 */
#include "net/session_access.h"

#include <mutex>

#include "core/global_data.h"

namespace net_session {

Credentials credentials() {
  return GlobalData::instance().readUser([](const UserInfo& user) { return Credentials{user.userId, user.token}; });
}

bool tokenExpired() { return GlobalData::instance().isTokenExpired(); }

bool markTokenExpired() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (GlobalData::instance().isTokenExpired()) return false;
  GlobalData::instance().setTokenExpired(true);
  return true;
}

}  // namespace net_session
