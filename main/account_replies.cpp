/*
 * Turns the JSON replies of the account requests into plain records and decisions, without
 * touching any window. A user reply goes through decodeUserInfo() and then applyUserInfo(), which
 * belong together: the first fills gaps in the identity from the session, the second relies on
 * that when it writes back. An update reply is decoded and then judged by decideUpdate(), while
 * decidePopup() reads and judges in one step. getTokenAnswer() goes the other way and builds JSON
 * from the user record.
 */
#include "main/account_replies.h"

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "main/json_read.h"

using namespace main_json;

// Builds a new record from the "data" member and only reads the session, so nothing shared changes
// until applyUserInfo() runs.
UserInfo decodeUserInfo(const Json::Value& reply, const UserInfo& session) {
  const Json::Value& d = member(reply, "data");
  UserInfo u;
  // An id of 0 or below counts as missing: with 42 in the session and 0 in the reply, the result
  // is 42.
  u.userId = readInt64(d, "userId") > 0 ? readInt64(d, "userId") : session.userId;
  u.openId = readString(d, "openId");
  u.token = readString(d, "token").empty() ? session.token : readString(d, "token");
  u.mobilePhone = readString(d, "mobilePhone");
  u.password = readString(d, "password");
  u.nickName = readString(d, "nickName");
  u.userImg = readString(d, "userImg");
  u.accountBalance = readInt64(d, "accountBalance");
  u.cumulativeUseTime = readInt64(d, "cumulativeUseTime");
  // The key is "channelCode" here, whereas the update reply names its field "channel".
  u.channel = readString(d, "channelCode");
  u.versionCode = readString(d, "versionCode");
  u.uuid = readString(d, "uuid");
  u.storageCapacityLimit = readInt64(d, "storageCapacityLimit");
  u.storageUsedAvail = readInt64(d, "storageUsedAvail");
  u.accountType = readInt64(d, "accountType");
  u.predictUseTime = readDouble(d, "predictUseTime");
  u.autoStopFlag = readString(d, "autoStopFlag");
  u.replacementCount = readInt(d, "replacementCount");
  u.userType = readInt(d, "userType");
  u.agentUserStatus = readInt(d, "agentUserStatus");
  u.beanDiscount = readBool(d, "beanDiscount");
  u.userMobileChangeLogTime = readInt64(d, "userMobileChangeLogTime");
  u.isFreeze = readBool(d, "isFreeze");
  u.registerChannelCode = readString(d, "registerChannelCode");
  u.couponNumber = readInt(d, "couponNumber");
  u.whetherBigUser = readBool(d, "whetherBigUser");
  u.baiduReplacementWhiteUser = readBool(d, "baiduReplacementWhiteUser");
  u.bindQQ = readBool(d, "bindQQ");
  u.bindWechat = readBool(d, "bindWechat");
  return u;
}

// When the reply had no id or token, decodeUserInfo() has already carried over the session's, so
// the comparisons find them equal and skip the write. The other fields are copied unconditionally,
// and one the reply left out clears the session's value. A further field taken from the reply
// needs a line both here and in decodeUserInfo().
void applyUserInfo(UserInfo& session, const UserInfo& reply) {
  if (session.userId != reply.userId) session.userId = reply.userId;
  if (session.token != reply.token) session.token = reply.token;
  session.openId = reply.openId;
  session.mobilePhone = reply.mobilePhone;
  session.password = reply.password;
  session.nickName = reply.nickName;
  session.userImg = reply.userImg;
  session.accountBalance = reply.accountBalance;
  session.cumulativeUseTime = reply.cumulativeUseTime;
  session.channel = reply.channel;
  session.versionCode = reply.versionCode;
  session.uuid = reply.uuid;
  session.storageCapacityLimit = reply.storageCapacityLimit;
  session.storageUsedAvail = reply.storageUsedAvail;
  session.accountType = reply.accountType;
  session.predictUseTime = reply.predictUseTime;
  session.autoStopFlag = reply.autoStopFlag;
  session.replacementCount = reply.replacementCount;
  session.userType = reply.userType;
  session.agentUserStatus = reply.agentUserStatus;
  session.beanDiscount = reply.beanDiscount;
  session.userMobileChangeLogTime = reply.userMobileChangeLogTime;
  session.isFreeze = reply.isFreeze;
  session.registerChannelCode = reply.registerChannelCode;
  session.couponNumber = reply.couponNumber;
  session.whetherBigUser = reply.whetherBigUser;
  session.baiduReplacementWhiteUser = reply.baiduReplacementWhiteUser;
  session.bindQQ = reply.bindQQ;
  session.bindWechat = reply.bindWechat;
}

ForceUpdateInfo decodeForceUpdateInfo(const Json::Value& reply) {
  const Json::Value& d = member(reply, "data");
  ForceUpdateInfo info;
  info.id = readString(d, "id");
  info.versionCode = readInt(d, "versionCode");
  info.versionName = readString(d, "versionName");
  info.downloadUrl = readString(d, "downloadUrl");
  info.createBy = readString(d, "createBy");
  info.createTime = readString(d, "createTime");
  info.updateBy = readString(d, "updateBy");
  info.updateTime = readString(d, "updateTime");
  info.status = readInt(d, "status");
  info.versionSize = readInt(d, "versionSize");
  info.updateContent = readString(d, "updateContent");
  info.forceUpdate = readBool(d, "forceUpdate");
  info.channel = readString(d, "channel");
  info.isRenew = readBool(d, "isRenew");
  return info;
}

// Only a strictly higher version code counts as newer. With client 120 and reply 130, neither flag
// set, an automatic check does nothing and a manual one shows the upgrade. With 120 on both sides,
// a manual check answers that the client is current and an automatic one stays silent.
UpdateDecision decideUpdate(const ForceUpdateInfo& info, bool manual, std::int64_t clientVersionCode) {
  if (info.versionCode > clientVersionCode) {
    // A person who asked is told of an optional version too, with the window that offers it.
    return info.forceUpdate || info.isRenew || manual ? UpdateDecision::kShowUpgrade : UpdateDecision::kNothing;
  }
  return manual ? UpdateDecision::kAlreadyLatest : UpdateDecision::kNothing;
}

// The order of the reply decides between elements, and the picture wins only within one element.
// For an empty element, then a notice, then a picture, the result is the notice.
PopupDecision decidePopup(const Json::Value& reply) {
  const Json::Value& data = member(reply, "data");
  PopupDecision decision;
  // Data that is missing or not an array gives kNone, the same as a list with nothing to show.
  if (!data.isArray()) return decision;
  for (const Json::Value& element : data) {
    kavo::debug("size ={}", data.size());
    // A fresh entry for each element keeps the name or code of a skipped one out of the result.
    PopupDecision entry;
    entry.name = readString(element, "name");
    entry.popContent = readString(element, "popContent");
    entry.pcPopImgUrl = readString(element, "pcPopImgUrl");
    entry.floatBtnImgUrl = readString(element, "floatBtnImgUrl");
    entry.activityCode = readString(element, "activityCode");
    if (!entry.pcPopImgUrl.empty()) {
      entry.kind = PopupDecision::kActivity;
      return entry;
    }
    if (!entry.popContent.empty()) {
      entry.kind = PopupDecision::kNotice;
      return entry;
    }
  }
  return decision;
}

// The two answers differ in shape: a failure carries "code" and "msg", a success carries the
// fields directly and has no "code".
std::pair<bool, std::string> getTokenAnswer(const UserInfo& user, const std::string& terminalType) {
  Json::Value answer(Json::objectValue);
  if (user.userId <= 0 || user.token.empty()) {
    answer["code"] = -1;
    answer["msg"] = "用户信息不存在";
    return {false, jsonToString(answer)};
  }
  const AppEnvironment& env = AppEnvironment::instance();
  // The cast selects JsonCpp's 64-bit integer type, so a large id keeps its full width.
  answer["userId"] = Json::Int64(user.userId);
  answer["token"] = user.token;
  answer["pcVersion"] = Json::UInt(AppEnvironment::versionCode());
  answer["clientType"] = "pc";
  answer["channel"] = env.channel();
  answer["supplierType"] = 0;
  answer["terminalType"] = terminalType;
  return {true, jsonToString(answer)};
}
