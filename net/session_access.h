#pragma once
// What the API manager reads and writes of the session data store.
#include <cstdint>
#include <string>

namespace net_session {

struct Credentials {
  std::int64_t userId = 0;
  std::string token;
};

Credentials credentials();
bool tokenExpired();
// Sets the token-expired flag; true only for the call that changed it, so that one expiry is
// announced once however many replies report it.
bool markTokenExpired();

}  // namespace net_session
