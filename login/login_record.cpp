#include "login/login_record.h"

#include "core/crypto_utils.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "login/user_db.h"

std::string passwordDigest(const std::string& typed) { return typed.empty() ? std::string() : Md5HexOfString(typed); }

void fillUserFromLogin(UserInfo& user, const Json::Value& data, const std::string& password,
                       const std::string& channel) {
  const Json::Value& d = data.isObject() ? data : Json::Value::nullSingleton();
  // The JSON library's usual conversions; a member of a type that does not convert reads as
  // missing instead of throwing on the login thread.
  auto text = [&d](const char* key) {
    const Json::Value& v = d[key];
    return v.isString() || v.isNumeric() || v.isBool() ? v.asString() : std::string();
  };
  auto int64 = [&d](const char* key) -> std::int64_t {
    const Json::Value& v = d[key];
    try {
      return v.isNumeric() || v.isBool() ? v.asInt64() : 0;
    } catch (const std::exception&) {
      return 0;
    }
  };
  auto int32 = [&d](const char* key) -> std::int32_t {
    const Json::Value& v = d[key];
    try {
      return v.isNumeric() || v.isBool() ? v.asInt() : 0;
    } catch (const std::exception&) {
      return 0;
    }
  };
  auto flag = [&d](const char* key) { return d[key].isNumeric() || d[key].isBool() ? d[key].asBool() : false; };
  user.userId = int64("userId");
  user.openId = text("openId");
  user.token = text("token");
  user.mobilePhone = text("mobilePhone");
  user.password = password;
  user.nickName = text("nickName");
  user.userImg = text("userImg");
  user.accountBalance = int64("accountBalance");
  user.cumulativeUseTime = int64("cumulativeUseTime");
  user.channel = channel;
  user.versionCode = text("versionCode");
  user.uuid = text("uuid");
  user.storageCapacityLimit = int64("storageCapacityLimit");
  user.storageUsedAvail = int64("storageUsedAvail");
  user.accountType = int64("accountType");
  user.predictUseTime = d["predictUseTime"].isNumeric() ? d["predictUseTime"].asDouble() : 0.0;
  user.autoStopFlag = text("autoStopFlag");
  user.replacementCount = int32("replacementCount");
  user.userType = int32("userType");
  user.agentUserStatus = int32("agentUserStatus");
  user.beanDiscount = flag("beanDiscount");
  user.userMobileChangeLogTime = int64("userMobileChangeLogTime");
  user.isFreeze = flag("isFreeze");
  user.registerChannelCode = text("registerChannelCode");
  user.couponNumber = int32("couponNumber");
  user.showModifyPassword = int32("showModifyPassword");
}

void storeLogin(const UserInfo& user, bool autoLogin, StorageManager& storage, UserDB& db) {
  storage.setInt("userId", static_cast<int>(static_cast<std::uint32_t>(user.userId)));
  storage.setString("mobilePhone", user.mobilePhone);
  storage.setString("token", user.token);
  storage.setString("nickName", user.nickName);
  storage.setString("userImg", user.userImg);
  storage.setInt("couponNumber", user.couponNumber);
  storage.setInt("accountBalance", static_cast<int>(static_cast<std::uint32_t>(user.accountBalance)));
  storage.setInt("showModifyPassword", user.showModifyPassword);
  db.saveAccount(user);
  storage.setInt("autoLogin", autoLogin ? 1 : 0);
}

bool hasCompleteAutoLoginState(StorageManager& storage) {
  if (storage.getInt("autoLogin", 0) != 1) return false;
  return storage.getInt("userId", 0) > 0 && !storage.getString("token", "").empty();
}

bool hasCompleteAutoLoginState() { return hasCompleteAutoLoginState(StorageManager::instance()); }

void clearAutoLoginState(StorageManager& storage, UserInfo* sessionUser) {
  storage.setInt("autoLogin", 0);
  storage.setInt("userId", 0);
  storage.setString("token", "");
  if (sessionUser) {
    sessionUser->userId = 0;
    sessionUser->token.clear();
  }
}

void clearAutoLoginState() { clearAutoLoginState(StorageManager::instance(), GlobalData::instance().user().get()); }

void saveAutoLoginFlag(bool ticked) { StorageManager::instance().setInt("autoLogin", ticked ? 1 : 0); }
