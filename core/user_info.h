#pragma once
// The logged-in user as the login reply gives it; also a saved-accounts row (only userId,
// mobilePhone, password and channel filled). Texts are UTF-8. A new record has every number 0,
// every flag false and every text empty.
#include <cstdint>
#include <string>

struct UserInfo {
  std::int64_t userId = 0;
  std::string openId;
  std::string token;
  std::string mobilePhone;
  std::string password;
  std::string nickName;
  std::string userImg;
  std::int64_t accountBalance = 0;
  std::int64_t cumulativeUseTime = 0;
  std::string channel;
  std::string versionCode;
  std::string uuid;
  std::int64_t storageCapacityLimit = 0;
  std::int64_t storageUsedAvail = 0;
  std::int64_t accountType = 0;
  double predictUseTime = 0.0;
  std::string autoStopFlag;
  std::int32_t replacementCount = 0;
  std::int32_t userType = 0;
  std::int32_t agentUserStatus = 0;
  bool beanDiscount = false;
  std::int64_t userMobileChangeLogTime = 0;
  bool isFreeze = false;
  std::string registerChannelCode;
  std::int32_t couponNumber = 0;
  bool whetherBigUser = false;
  std::int32_t showModifyPassword = 0;
  bool baiduReplacementWhiteUser = false;
  bool bindQQ = false;
  bool bindWechat = false;
};
