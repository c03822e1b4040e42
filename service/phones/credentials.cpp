/*
 * Issues the session ids and tokens that phones accept, and answers whose a credential is. One
 * counter runs through everything issued: a Volcano token keeps its value as a serial and a pad's
 * expiry keeps it too, so comparing the two tells earlier tokens from later ones. Session ids have
 * no serial and are erased when their pad expires. The Volcano user lookups do not consider pad
 * expiries; that answer comes from expiredForPad.
 */
#include "service/phones/credentials.h"

#include <random>

namespace service::phones {

// The caller holds lock_, since the counter moves here. The counter part keeps ids distinct even
// if the random part were to repeat.
std::string Credentials::fresh(const char* prefix) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%s-%llx-%016llx", prefix, static_cast<unsigned long long>(++counter_),
                static_cast<unsigned long long>(random()));
  return buf;
}

std::string Credentials::issueBaiduSession(std::int64_t userId, const std::string& padCode, int idleSeconds) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string id = fresh("bd");
  baidu_[id] = {userId, padCode, idleSeconds};
  // A session id has no serial, so expiredForPad would refuse this one for as long as the pad's
  // expiry stood.
  expiredPads_.erase(padCode);
  return id;
}

std::string Credentials::issueVolcanoToken(std::int64_t userId) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string token = fresh("ve");
  volcano_[token] = userId;
  serials_[token] = counter_;
  return token;
}

Credentials::VolcanoSet Credentials::issueVolcanoSet(std::int64_t userId, const std::string& supplierType) {
  std::lock_guard<std::mutex> hold(lock_);
  VolcanoSet set;
  set.productId = "local-product-" + supplierType;
  set.token = fresh("sts");
  set.ak = fresh("ak");
  set.sk = fresh("sk");
  set.expiresAt = std::chrono::system_clock::now() + volcanoSetLife_;
  volcanoTyped_[set.token] = {userId, supplierType, set.expiresAt};
  // The counter has moved three times by now: a token numbered 4 is followed by ak 5 and sk 6 and
  // gets serial 6. An expiry cannot fall in between, because lock_ is held throughout.
  serials_[set.token] = counter_;
  // This replaces the token of the earlier set, which is what makes volcanoUserFor refuse it; its
  // entry in volcanoTyped_ stays, so volcanoExpiry and volcanoUser still find it.
  lastVolcanoToken_[{userId, supplierType}] = set.token;
  return set;
}

void Credentials::setVolcanoSetLife(std::chrono::seconds life) {
  std::lock_guard<std::mutex> hold(lock_);
  volcanoSetLife_ = life;
}

std::optional<std::chrono::system_clock::time_point> Credentials::volcanoExpiry(const std::string& token) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto typed = volcanoTyped_.find(token);
  if (typed == volcanoTyped_.end()) return std::nullopt;
  return typed->second.expiresAt;
}

bool Credentials::volcanoTokenTyped(const std::string& token) const {
  std::lock_guard<std::mutex> hold(lock_);
  return volcanoTyped_.count(token) > 0;
}

// An untyped token passes for any supplier type. A typed one must match the type, be the last
// issued to its user for that type, and be short of its expiry; the exact moment of expiry already
// counts as too late.
std::optional<std::int64_t> Credentials::volcanoUserFor(const std::string& token, const std::string& supplierType) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (auto it = volcano_.find(token); it != volcano_.end()) return it->second;
  auto typed = volcanoTyped_.find(token);
  if (typed == volcanoTyped_.end() || typed->second.supplierType != supplierType) return std::nullopt;
  auto last = lastVolcanoToken_.find({typed->second.userId, supplierType});
  if (last == lastVolcanoToken_.end() || last->second != token) return std::nullopt;
  if (std::chrono::system_clock::now() >= typed->second.expiresAt) return std::nullopt;
  return typed->second.userId;
}

std::optional<std::int64_t> Credentials::baiduUser(const std::string& sessionId,
                                                   const std::string& padCode) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = baidu_.find(sessionId);
  if (it == baidu_.end() || it->second.padCode != padCode) {
    return std::nullopt;
  }
  return it->second.userId;
}

int Credentials::baiduIdleSeconds(const std::string& sessionId) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = baidu_.find(sessionId);
  return it == baidu_.end() ? 0 : it->second.idleSeconds;
}

// Tells only whose token it is: a typed token that was replaced or has run out still answers its
// user here.
std::optional<std::int64_t> Credentials::volcanoUser(const std::string& token) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (auto it = volcano_.find(token); it != volcano_.end()) return it->second;
  if (auto it = volcanoTyped_.find(token); it != volcanoTyped_.end()) return it->second.userId;
  return std::nullopt;
}

void Credentials::expireForPad(const std::string& padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  expiredPads_[padCode] = counter_;
  for (auto it = baidu_.begin(); it != baidu_.end();) {
    it = it->second.padCode == padCode ? baidu_.erase(it) : std::next(it);
  }
}

bool Credentials::expiredForPad(const std::string& padCode, const std::string& credential) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto expired = expiredPads_.find(padCode);
  if (expired == expiredPads_.end()) return false;
  // A Volcano token issued after the expiry works; anything else stays refused until a new
  // Baidu session is issued for the pad or a test renews it.
  auto serial = serials_.find(credential);
  // With an expiry recorded at counter 7, a token of serial 7 is refused and one of serial 8
  // passes.
  return serial == serials_.end() || serial->second <= expired->second;
}

void Credentials::renewPad(const std::string& padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  expiredPads_.erase(padCode);
}

}  // namespace service::phones
