#include "service/phones/credentials.h"

#include <random>

namespace service::phones {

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
  expiredPads_.erase(padCode);
  return id;
}

std::string Credentials::issueVolcanoToken(std::int64_t userId) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string token = fresh("ve");
  volcano_[token] = userId;
  return token;
}

std::optional<std::int64_t> Credentials::baiduUser(const std::string& sessionId,
                                                   const std::string& padCode) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = baidu_.find(sessionId);
  if (it == baidu_.end() || it->second.padCode != padCode || expiredPads_.count(padCode)) {
    return std::nullopt;
  }
  return it->second.userId;
}

int Credentials::baiduIdleSeconds(const std::string& sessionId) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = baidu_.find(sessionId);
  return it == baidu_.end() ? 0 : it->second.idleSeconds;
}

std::optional<std::int64_t> Credentials::volcanoUser(const std::string& token) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = volcano_.find(token);
  if (it == volcano_.end()) return std::nullopt;
  return it->second;
}

void Credentials::expireForPad(const std::string& padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  expiredPads_.insert(padCode);
  for (auto it = baidu_.begin(); it != baidu_.end();) {
    it = it->second.padCode == padCode ? baidu_.erase(it) : std::next(it);
  }
}

bool Credentials::expiredForPad(const std::string& padCode) const {
  std::lock_guard<std::mutex> hold(lock_);
  return expiredPads_.count(padCode) > 0;
}

void Credentials::renewPad(const std::string& padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  expiredPads_.erase(padCode);
}

}  // namespace service::phones
