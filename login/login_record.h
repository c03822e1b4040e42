#pragma once
// What every way of logging in does with the server's answer and the stored auto-login state.
#include <json/json.h>

#include <string>

#include "core/user_info.h"
#include "core/write_failure.h"

class StorageManager;
class UserDB;

// The MD5 hex that the login request sends for a typed password; "" for an empty text.
std::string passwordDigest(const std::string& typed);

// Fills the session record from the reply's data, in the reply's member order; password and
// channel come from the client.
void fillUserFromLogin(UserInfo& user, const Json::Value& data, const std::string& password,
                       const std::string& channel);

// Writes the visible user fields, the token and the auto-login flag, and records the account.
// Every write is tried; the first that could not reach the disk gives the cause returned, which
// the window the person logged in from says (the session itself goes on).
WriteFailure storeLogin(const UserInfo& user, bool autoLogin, StorageManager& storage, UserDB& db);

// "autoLogin" is 1, "userId" above 0 and "token" not empty.
bool hasCompleteAutoLoginState(StorageManager& storage);
bool hasCompleteAutoLoginState();
// "autoLogin" 0, "userId" 0, "token" "", and the session user's id and token cleared.
void clearAutoLoginState(StorageManager& storage, UserInfo* sessionUser);
// The same for the process's settings and session user; UI thread.
void clearAutoLoginState();
void saveAutoLoginFlag(bool ticked);
