#pragma once
// What the phones accept in a hello: Baidu session ids that "/pcPadManage/getSingleToken"
// issues per pad, and the Volcano tokens of the service's credential store. Thread-safe; a
// ServiceContext store.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace service::phones {

class Credentials {
 public:
  // idleSeconds: how long a control stream of the session may go without input (0: no limit).
  std::string issueBaiduSession(std::int64_t userId, const std::string& padCode, int idleSeconds = 0);
  std::string issueVolcanoToken(std::int64_t userId);

  // The user of a live session id issued for this pad.
  std::optional<std::int64_t> baiduUser(const std::string& sessionId, const std::string& padCode) const;
  int baiduIdleSeconds(const std::string& sessionId) const;
  std::optional<std::int64_t> volcanoUser(const std::string& token) const;

  // Credentials of this pad (session ids, and the Volcano tokens its hellos used) stop working.
  void expireForPad(const std::string& padCode);
  bool expiredForPad(const std::string& padCode) const;
  // Ends an expiry (a new token was handed out).
  void renewPad(const std::string& padCode);

 private:
  struct Issued {
    std::int64_t userId;
    std::string padCode;
    int idleSeconds = 0;
  };
  std::string fresh(const char* prefix);

  mutable std::mutex lock_;
  std::map<std::string, Issued> baidu_;
  std::map<std::string, std::int64_t> volcano_;
  std::set<std::string> expiredPads_;
  std::uint64_t counter_ = 0;
};

}  // namespace service::phones
