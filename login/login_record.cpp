/*
 * Turns a login reply into the session's user record, and writes, tests and clears the settings
 * behind automatic login. fillUserFromLogin fills a UserInfo; storeLogin then copies part of it to
 * StorageManager and hands the whole record to UserDB. hasCompleteAutoLoginState reads the keys
 * "autoLogin", "userId" and "token" that storeLogin wrote, and clearAutoLoginState resets the same
 * three, so their names have to match in all of these functions.
 */
#include "login/login_record.h"

#include "core/crypto_utils.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "login/user_db.h"

// MD5 of an empty text is an ordinary 32-digit hash, so without this case an empty field would
// look like a typed password.
std::string passwordDigest(const std::string& typed) { return typed.empty() ? std::string() : Md5HexOfString(typed); }

void fillUserFromLogin(UserInfo& user, const Json::Value& data, const std::string& password,
                       const std::string& channel) {
  user.userId = jsonInt64(data, "userId");
  user.openId = jsonText(data, "openId");
  user.token = jsonString(data, "token");
  user.mobilePhone = jsonText(data, "mobilePhone");
  // Kept exactly as handed in; passwordDigest is not applied here, so the caller decides which
  // form is stored.
  user.password = password;
  user.nickName = jsonText(data, "nickName");
  user.userImg = jsonText(data, "userImg");
  user.accountBalance = jsonInt64(data, "accountBalance");
  user.cumulativeUseTime = jsonInt64(data, "cumulativeUseTime");
  user.channel = channel;
  user.versionCode = jsonText(data, "versionCode");
  user.uuid = jsonText(data, "uuid");
  user.storageCapacityLimit = jsonInt64(data, "storageCapacityLimit");
  user.storageUsedAvail = jsonInt64(data, "storageUsedAvail");
  user.accountType = jsonInt64(data, "accountType");
  user.predictUseTime = jsonDouble(data, "predictUseTime");
  user.autoStopFlag = jsonText(data, "autoStopFlag");
  user.replacementCount = jsonInt(data, "replacementCount");
  user.userType = jsonInt(data, "userType");
  user.agentUserStatus = jsonInt(data, "agentUserStatus");
  user.beanDiscount = jsonBool(data, "beanDiscount");
  user.userMobileChangeLogTime = jsonInt64(data, "userMobileChangeLogTime");
  user.isFreeze = jsonBool(data, "isFreeze");
  user.registerChannelCode = jsonText(data, "registerChannelCode");
  user.couponNumber = jsonInt(data, "couponNumber");
  user.showModifyPassword = jsonInt(data, "showModifyPassword");
}

// Each write is an argument of firstFailure and so runs before the results are compared; an early
// failure skips nothing. If "token" and "nickName" both fail, the cause for "token" is returned.
WriteFailure storeLogin(const UserInfo& user, bool autoLogin, StorageManager& storage, UserDB& db) {
  WriteFailure failure = storage.setInt64("userId", user.userId);
  failure = firstFailure(failure, storage.setString("mobilePhone", user.mobilePhone));
  failure = firstFailure(failure, storage.setString("token", user.token));
  failure = firstFailure(failure, storage.setString("nickName", user.nickName));
  failure = firstFailure(failure, storage.setString("userImg", user.userImg));
  failure = firstFailure(failure, storage.setInt("couponNumber", user.couponNumber));
  failure = firstFailure(failure, storage.setInt64("accountBalance", user.accountBalance));
  failure = firstFailure(failure, storage.setInt("showModifyPassword", user.showModifyPassword));
  // saveAccount reports through the pointer, so this starts as kNone to count as success when
  // nothing is written to it.
  WriteFailure saved = WriteFailure::kNone;
  db.saveAccount(user, &saved);
  failure = firstFailure(failure, saved);
  // The flag goes last, after the id and token that it relies on.
  return firstFailure(failure, storage.setInt("autoLogin", autoLogin ? 1 : 0));
}

bool hasCompleteAutoLoginState(StorageManager& storage) {
  if (storage.getInt("autoLogin", 0) != 1) return false;
  // The flag alone is not enough: "autoLogin" 1 with "userId" 25 and an empty "token" gives false.
  // Absent keys read as 0 or "", so they fail too.
  return storage.getInt64("userId", 0) > 0 && !storage.getString("token", "").empty();
}

bool hasCompleteAutoLoginState() { return hasCompleteAutoLoginState(StorageManager::instance()); }

void clearAutoLoginState(StorageManager& storage, UserInfo* sessionUser) {
  storage.setInt("autoLogin", 0);
  storage.setInt("userId", 0);
  storage.setString("token", "");
  // A null sessionUser means that only the stored settings are cleared.
  if (sessionUser) {
    sessionUser->userId = 0;
    sessionUser->token.clear();
  }
}

void clearAutoLoginState() {
  // Null is passed because the process's session user is changed through updateUser below, not
  // through a raw pointer.
  clearAutoLoginState(StorageManager::instance(), nullptr);
  GlobalData::instance().updateUser([](UserInfo& user) {
    user.userId = 0;
    user.token.clear();
  });
}

// Touches the flag only; a stored id and token stay, so ticking it again can make the state
// complete without a new login.
void saveAutoLoginFlag(bool ticked) { StorageManager::instance().setInt("autoLogin", ticked ? 1 : 0); }
