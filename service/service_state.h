#pragma once
// The service's in-memory world, seeded from a JSON fixture: accounts with their tokens,
// device groups, phones of every supplier type, status texts. Guarded by one lock.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <json/json.h>

namespace service {

class ServiceState {
 public:
  // False (state left empty) when the file cannot be read or is not a fixture object.
  bool loadFile(const std::filesystem::path& file);
  void load(const Json::Value& fixture);

  // The account whose phone and password MD5 (or verification code) match.
  std::optional<Json::Value> login(const std::string& phone, const std::string& passwordMd5,
                                   const std::string& verifyCode) const;
  // The user id when the pair names an account with a live token.
  std::optional<std::int64_t> authorise(const std::string& userId, const std::string& token) const;
  // Replies carrying this token answer "token expired" from now on.
  void expireToken(const std::string& token);

  // The user's groups, each with its phones under "userPads", in fixture order.
  Json::Value deviceGroups(std::int64_t userId) const;
  std::optional<Json::Value> phone(int equipmentId) const;
  std::optional<Json::Value> phoneByCode(const std::string& padCode) const;
  // The phones of the codes given, by code, in one walk (a code without a phone is left out);
  // for requests that name many phones.
  std::unordered_map<std::string, Json::Value> phonesByCodes(const std::vector<std::string>& padCodes) const;
  Json::Value cvmStatusTexts() const;

  // For route files that keep or change more of the world: hold the lock while using fixture().
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(lock_); }
  Json::Value& fixture() { return fixture_; }

 private:
  mutable std::mutex lock_;
  Json::Value fixture_{Json::objectValue};
  std::set<std::string> expiredTokens_;
};

}  // namespace service
