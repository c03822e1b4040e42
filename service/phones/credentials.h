#pragma once
// What the phones accept in a hello: Baidu session ids that "/pcPadManage/getSingleToken"
// issues per pad, and the Volcano tokens of the service's credential store: the sets that
// "/volcano/getStsToken" issues per user and supplier type, of which only the last of a type
// is good for that type's phones, and the untyped tokens the test routes hand out. Thread-safe;
// a ServiceContext store.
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

  struct VolcanoSet {
    std::string productId, token, ak, sk;
  };
  // A new set for the user's phones of supplier type "2" or "4"; the type's earlier sets stop
  // working.
  VolcanoSet issueVolcanoSet(std::int64_t userId, const std::string& supplierType);

  // The user of a live session id issued for this pad.
  std::optional<std::int64_t> baiduUser(const std::string& sessionId, const std::string& padCode) const;
  int baiduIdleSeconds(const std::string& sessionId) const;
  std::optional<std::int64_t> volcanoUser(const std::string& token) const;
  // The user of a Volcano token good for a phone of that supplier type: an untyped token, or
  // the last set issued for the type.
  bool volcanoTokenTyped(const std::string& token) const;
  std::optional<std::int64_t> volcanoUserFor(const std::string& token, const std::string& supplierType) const;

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
  std::map<std::string, std::int64_t> volcano_;  // untyped tokens
  struct TypedToken {
    std::int64_t userId;
    std::string supplierType;
  };
  std::map<std::string, TypedToken> volcanoTyped_;
  std::map<std::pair<std::int64_t, std::string>, std::string> lastVolcanoToken_;  // (user, type) -> token
  std::set<std::string> expiredPads_;
  std::uint64_t counter_ = 0;
};

}  // namespace service::phones
