#pragma once
// The replies of the account requests the main window sends at start: the user record, the
// forced-update check and the server's popups, and the token handed to its embedded pages.
// Decoding runs on the request's worker; what follows from it is decided here and carried out
// by the main window on the UI thread.
#include <cstdint>
#include <string>
#include <utility>

#include <json/json.h>

#include "core/user_info.h"
#include "shell/pc_version_info.h"

// The user fields of a "/user/getUserInfo" reply, every one overwritten (missing: empty or 0),
// except userId and token, which a reply without them leaves as the session has them.
UserInfo decodeUserInfo(const Json::Value& reply, const UserInfo& session);

// Stores a decoded user record into the session's. The API manager's workers read the user id
// and token of the session while requests are under way, so those two are written only when
// the reply changes them.
void applyUserInfo(UserInfo& session, const UserInfo& reply);

using ForceUpdateInfo = PcVersionInfo;
ForceUpdateInfo decodeForceUpdateInfo(const Json::Value& reply);

enum class UpdateDecision { kNothing, kShowUpgrade, kAlreadyLatest };
UpdateDecision decideUpdate(const ForceUpdateInfo& info, bool manual, std::int64_t clientVersionCode);

// The first popup of the reply that shows something: an activity picture, else a notice.
struct PopupDecision {
  enum Kind { kNone, kActivity, kNotice } kind = kNone;
  std::string name;
  std::string popContent;
  std::string pcPopImgUrl;
  std::string floatBtnImgUrl;
  std::string activityCode;
};
PopupDecision decidePopup(const Json::Value& reply);

// The getToken answer of the page bridge: success flag and compact JSON text. terminalType is
// "win" for the common and activation browsers, "Win" for the cloud-space browser.
std::pair<bool, std::string> getTokenAnswer(const UserInfo& user, const std::string& terminalType);
