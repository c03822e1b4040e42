#include "net/session_access.h"

#include <mutex>

#include "core/global_data.h"

namespace net_session {

Credentials credentials() {
  Credentials c;
  const auto& user = GlobalData::instance().user();
  if (user) {
    c.userId = user->userId;
    c.token = user->token;
  }
  return c;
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
