/*
 * Answers account, token, group and phone queries by walking one JSON fixture held in memory.
 * loadFile() parses a file and hands it to load(), which swaps in the new fixture and drops the
 * tokens marked expired. The queries return copies made under lock_, so a caller can use a result
 * after the lock is gone. They read the fixture as const, where jsoncpp gives a null value for a
 * missing member, so a fixture without "phones" or "accounts" simply yields no match.
 */
#include "service/service_state.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace service {

namespace {

// A phone whose fixture gives "expiresInHours" expires that long after the service's clock now.
Json::Value withExpiry(const Json::Value& phone) {
  if (!phone.isMember("expiresInHours")) return phone;
  Json::Value out = phone;
  out.removeMember("expiresInHours");
  // Only the copy is changed: the fixture keeps "expiresInHours", so each reply counts afresh from
  // its own moment.
  const auto now = std::chrono::system_clock::now();
  // Multiplying before the cast keeps fractions of an hour: 1.5 becomes 5400000 ms.
  const auto at = now + std::chrono::milliseconds(static_cast<std::int64_t>(phone["expiresInHours"].asDouble() * 3600000.0));
  out["signExpirationTimeTamp"] =
      Json::Int64(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // The same moment as the number above, cut to whole seconds and written in the process's local
  // time zone.
  out["signExpirationTime"] = text;
  return out;
}

}  // namespace

bool ServiceState::loadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  // load() is reached only with a parsed object, so a failed call leaves the fixture and expired
  // tokens as they were.
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return false;
  load(root);
  return true;
}

void ServiceState::load(const Json::Value& fixture) {
  std::lock_guard<std::mutex> guard(lock_);
  fixture_ = fixture;
  // Cleared under the same lock as the swap, so a token expired earlier is live again if the new
  // fixture has it.
  expiredTokens_.clear();
}

std::optional<Json::Value> ServiceState::login(const std::string& phone,
                                               const std::string& passwordMd5,
                                               const std::string& verifyCode) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& account : fixture_["accounts"]) {
    if (account["mobilePhone"].asString() != phone) continue;
    // An account without a password reads as "", so the empty() test keeps a login without a
    // password from matching it; the code below follows the same rule.
    bool byPassword = !passwordMd5.empty() && account["password"].asString() == passwordMd5;
    bool byCode = !verifyCode.empty() && account["verifyCode"].asString() == verifyCode;
    if (byPassword || byCode) return account;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ServiceState::authorise(const std::string& userId,
                                                    const std::string& token) const {
  std::lock_guard<std::mutex> guard(lock_);
  // An account without a token reads as "", which an empty token would otherwise match.
  if (token.empty() || expiredTokens_.count(token)) return std::nullopt;
  for (const auto& account : fixture_["accounts"]) {
    // The id is compared as text, so "7" matches user 7 but "07" does not.
    if (account["token"].asString() == token &&
        std::to_string(account["userId"].asInt64()) == userId) {
      return account["userId"].asInt64();
    }
  }
  return std::nullopt;
}

void ServiceState::expireToken(const std::string& token) {
  std::lock_guard<std::mutex> guard(lock_);
  expiredTokens_.insert(token);
}

Json::Value ServiceState::deviceGroups(std::int64_t userId) const {
  std::lock_guard<std::mutex> guard(lock_);
  Json::Value groups(Json::arrayValue);
  // One walk over the phones, each put into the user's groups of its group id (a large
  // account has thousands of phones in dozens of groups).
  std::unordered_map<std::int64_t, std::vector<Json::ArrayIndex>> groupsById;
  for (const auto& group : fixture_["groups"]) {
    if (group["userId"].asInt64() != userId) continue;
    Json::Value entry = group;
    entry.removeMember("userId");
    entry["userPads"] = Json::Value(Json::arrayValue);
    // size() is read before the append, so it is the index this entry is about to get. A list is
    // kept per id because several of the user's groups may share one, and each then receives the
    // phone.
    groupsById[group["groupId"].asInt64()].push_back(groups.size());
    groups.append(std::move(entry));
  }
  if (groupsById.empty()) return groups;
  for (const auto& phone : fixture_["phones"]) {
    const auto found = groupsById.find(phone["groupId"].asInt64());
    if (found == groupsById.end()) continue;
    for (const Json::ArrayIndex index : found->second) groups[index]["userPads"].append(withExpiry(phone));
  }
  return groups;
}

std::optional<Json::Value> ServiceState::phone(int equipmentId) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& phone : fixture_["phones"]) {
    if (phone["equipmentId"].asInt() == equipmentId) return phone;
  }
  return std::nullopt;
}

std::optional<Json::Value> ServiceState::phoneByCode(const std::string& padCode) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& phone : fixture_["phones"]) {
    if (phone["padCode"].asString() == padCode) return phone;
  }
  return std::nullopt;
}

std::unordered_map<std::string, Json::Value> ServiceState::phonesByCodes(
    const std::vector<std::string>& padCodes) const {
  std::unordered_map<std::string, Json::Value> found;
  // Duplicates collapse here, which makes the size test below exact: "A", "A", "B" gives two
  // wanted codes, and the walk ends once both are found.
  std::unordered_set<std::string> wanted(padCodes.begin(), padCodes.end());
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& phone : fixture_["phones"]) {
    if (found.size() == wanted.size()) break;
    static constexpr char kKey[] = "padCode";
    // The key length is 7, without the terminating null that sizeof counts.
    const Json::Value* code = phone.find(kKey, kKey + sizeof kKey - 1);
    if (!code || !code->isString()) continue;
    std::string text = code->asString();
    // The first phone of a code answers for it, as phoneByCode's walk does.
    if (wanted.count(text) && !found.count(text)) found.emplace(std::move(text), phone);
  }
  return found;
}

Json::Value ServiceState::cvmStatusTexts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fixture_.isMember("cvmStatusTexts") ? fixture_["cvmStatusTexts"]
                                             : Json::Value(Json::arrayValue);
}

}  // namespace service
