#pragma once
// What the login, captcha and QR-code routes keep of one running service, and what tests read
// back: the bodies received, the SMS codes sent, the captcha challenges and the QR login ids.
// One lock guards it all.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

namespace service {

struct CaptchaChallenge {
  int x = 0;  // where the piece fits, picture pixels
  int y = 0;
  std::string secretKey;
  std::string clientUid;
};

struct QrLogin {
  std::string status = "waiting";  // "waiting", "confirmed", "timeout"
  std::int64_t userId = 0;         // set by the confirmation
};

struct LoginRecords {
  std::mutex lock;
  // Path and body of every request these routes received, in arrival order.
  std::vector<std::pair<std::string, std::string>> received;
  std::map<std::string, std::string> smsCodes;  // phone -> last code sent
  std::map<std::string, CaptchaChallenge> challenges;  // challenge token -> answer
  std::set<std::string> captchaTokens;  // passed checks not yet used by an SMS request
  std::map<std::string, QrLogin> qrLogins;  // login id -> state
  int nextQr = 1;

  void record(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> guard(lock);
    received.emplace_back(path, body);
  }
  // Bodies received on a path (with the API base), oldest first.
  std::vector<std::string> bodiesFor(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    for (const auto& [p, body] : received) {
      if (p == path) out.push_back(body);
    }
    return out;
  }
};

}  // namespace service
