#pragma once
// What the phones accept in a hello: Baidu session ids that "/pcPadManage/getSingleToken"
// issues per pad, and the Volcano tokens of the service's credential store: the sets that
// "/volcano/getStsToken" issues per user and supplier type, of which only the last of a type
// is good for that type's phones, and the untyped tokens the test routes hand out. Thread-safe;
// a ServiceContext store.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace service::phones {

class Credentials {
 public:
  // idleSeconds: how long a control stream of the session may go without input (0: no limit).
  std::string issueBaiduSession(std::int64_t userId, const std::string& padCode, int idleSeconds = 0);
  std::string issueVolcanoToken(std::int64_t userId);

  struct VolcanoSet {
    std::string productId, token, ak, sk;
    std::chrono::system_clock::time_point expiresAt;
  };
  // A new set for the user's phones of supplier type "2" or "4"; the type's earlier sets stop
  // working. It lives for the set life (12 hours unless a test shortens it).
  VolcanoSet issueVolcanoSet(std::int64_t userId, const std::string& supplierType);
  void setVolcanoSetLife(std::chrono::seconds life);
  // When a set's token stops working; none for any other credential.
  std::optional<std::chrono::system_clock::time_point> volcanoExpiry(const std::string& token) const;

  // The user of a live session id issued for this pad.
  std::optional<std::int64_t> baiduUser(const std::string& sessionId, const std::string& padCode) const;
  int baiduIdleSeconds(const std::string& sessionId) const;
  std::optional<std::int64_t> volcanoUser(const std::string& token) const;
  // The user of a Volcano token good for a phone of that supplier type: an untyped token, or
  // the last set issued for the type.
  bool volcanoTokenTyped(const std::string& token) const;
  std::optional<std::int64_t> volcanoUserFor(const std::string& token, const std::string& supplierType) const;

  // Credentials of this pad issued so far (session ids, Volcano tokens) stop working; Volcano
  // tokens and Baidu session ids issued later work.
  void expireForPad(const std::string& padCode);
  bool expiredForPad(const std::string& padCode, const std::string& credential) const;
  // Ends an expiry for every credential.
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
  std::map<std::string, std::int64_t> volcano_;  // untyped tokens
  struct TypedToken {
    std::int64_t userId;
    std::string supplierType;
    std::chrono::system_clock::time_point expiresAt;
  };
  std::map<std::string, TypedToken> volcanoTyped_;
  std::map<std::pair<std::int64_t, std::string>, std::string> lastVolcanoToken_;  // (user, type) -> token
  std::map<std::string, std::uint64_t> serials_;        // Volcano token -> counter when issued
  std::map<std::string, std::uint64_t> expiredPads_;   // pad -> counter when its tokens expired
  std::chrono::seconds volcanoSetLife_{12 * 3600};
  std::uint64_t counter_ = 0;
};

}  // namespace service::phones
