#pragma once
// The sign-in stand-in of the WeChat and QQ providers: the one-time codes a choice on their
// authorisation page made, and what the service's callback filed under each login id. One lock
// guards it; the code request waits on `filed`.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <json/json.h>

#include "service/service_context.h"

namespace service {

struct OauthCode {
  std::string provider;     // "wechat" or "qq"
  std::string openId;       // the identity chosen
  std::string redirectUri;  // as authorised
  bool spent = false;
};

struct OauthRecords {
  std::mutex lock;
  std::condition_variable filed;
  std::map<std::string, OauthCode> codes;
  std::map<std::string, Json::Value> filedByLoginId;  // {"status": "success", "code"} or {"status": "canceled"}
  // How long a code request waits for the callback before it answers "waiting".
  std::chrono::milliseconds codeWait{25000};
  int nextCode = 1;
};

// The account of a WeChat (loginType 2) or QQ (8) login, or the refusal. A bound identity
// answers its account with bindPhoneFlag 1; an unbound one a phoneless account with flag 0 (its
// code stays good), or, with a phone and its SMS code, binds to that phone's account.
std::optional<Json::Value> oauthLogin(ServiceContext& context, const Json::Value& body, std::string& refusal);

}  // namespace service
