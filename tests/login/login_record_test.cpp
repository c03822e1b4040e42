// The login record: what a reply fills, what the settings keep, and the auto-login state.
#include <sys/stat.h>

#include "core/crypto_utils.h"
#include "core/storage_manager.h"
#include "login/login_record.h"
#include "login/user_db.h"
#include "login_fixture.h"

namespace login_test {
namespace {

// Derives from the plain gtest fixture, not LoginTest: these tests need the stores emptied but no
// UI thread, workers or service.
class LoginRecord : public ::testing::Test {
 protected:
  void SetUp() override { resetStoredState(); }
  StorageManager& storage() { return StorageManager::instance(); }
};

TEST_F(LoginRecord, ReplyFillsTheUserAndKeepsOnlyThePasswordDigest) {
  Json::Value data;
  // Above the largest signed 32-bit value, 2147483647: cut to 32 bits it would read -1294967295.
  // Other members come in unexpected types: a number and a bool must turn into text, and a balance
  // that is no number into 0.
  data["userId"] = Json::Int64(3000000001);
  data["token"] = "tok";
  data["mobilePhone"] = "13800000001";
  data["versionCode"] = 100000000;
  data["autoStopFlag"] = true;
  data["accountBalance"] = "not a number";
  data["couponNumber"] = 4;
  UserInfo user;
  fillUserFromLogin(user, data, passwordDigest("secret"), "pc");
  EXPECT_EQ(user.userId, 3000000001);
  EXPECT_EQ(user.versionCode, "100000000");
  EXPECT_EQ(user.autoStopFlag, "true");
  EXPECT_EQ(user.accountBalance, 0);
  EXPECT_EQ(user.password, Md5HexOfString("secret"));
  // No password gives no digest, not the MD5 of an empty text, so a login by SMS code sends and
  // stores an empty password.
  EXPECT_EQ(passwordDigest(""), "");

  storeLogin(user, true, storage(), UserDB::instance());
  // The whole id is kept: bit 31 set does not turn it negative for the next start.
  EXPECT_EQ(storage().getInt64("userId", 0), 3000000001);
  EXPECT_EQ(storage().getString("token", ""), "tok");
  EXPECT_EQ(storage().getInt("couponNumber", 0), 4);
  EXPECT_EQ(storage().getInt("autoLogin", 0), 1);
  EXPECT_TRUE(hasCompleteAutoLoginState(storage()));

  struct stat st {};
  ASSERT_EQ(::stat(storage().filePath().c_str(), &st), 0);
  // The mask drops the file type bits. The owner alone may read or write the file, because it
  // holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Ids past 32 bits survive the settings and the saved accounts; an id an older build stored
// with setInt still reads.
TEST_F(LoginRecord, UserIdsKeepAll64Bits) {
  // The first id needs 33 bits and would be cut to 705032705, the second is 2^31 + 1 and would
  // turn into -2147483647, the third fits an int.
  for (const std::int64_t id : {std::int64_t{5000000001}, std::int64_t{2147483649}, std::int64_t{10001}}) {
    resetStoredState();
    UserInfo user;
    user.userId = id;
    user.token = "tok";
    user.mobilePhone = "13800000009";
    user.accountBalance = id;
    storeLogin(user, true, storage(), UserDB::instance());
    EXPECT_EQ(storage().getInt64("userId", 0), id);
    EXPECT_EQ(storage().getInt64("accountBalance", 0), id);
    EXPECT_TRUE(hasCompleteAutoLoginState(storage())) << id;
    std::vector<UserInfo> accounts;
    ASSERT_TRUE(UserDB::instance().loadAccounts(accounts));
    ASSERT_FALSE(accounts.empty());
    EXPECT_EQ(accounts.front().userId, id);
  }
  storage().setInt("userId", 10002);
  EXPECT_EQ(storage().getInt64("userId", 0), 10002);
}

TEST_F(LoginRecord, AutoLoginStateIsCompleteOnlyWithFlagIdAndToken) {
  // The flag must be exactly 1 (2 fails too), the id above zero and the token not empty; each
  // failing case breaks one of these conditions.
  struct Case {
    int autoLogin;
    int userId;
    const char* token;
    bool complete;
  } cases[] = {
      {1, 10001, "tok", true}, {0, 10001, "tok", false}, {2, 10001, "tok", false},
      {1, 0, "tok", false},    {1, -5, "tok", false},    {1, 10001, "", false},
  };
  for (const auto& c : cases) {
    storage().setInt("autoLogin", c.autoLogin);
    storage().setInt("userId", c.userId);
    storage().setString("token", c.token);
    EXPECT_EQ(hasCompleteAutoLoginState(storage()), c.complete) << c.autoLogin << " " << c.userId << " " << c.token;
  }
  UserInfo user;
  user.userId = 9;
  user.token = "t";
  clearAutoLoginState(storage(), &user);
  // The default 5 differs from the expected 0, so a key that was merely deleted would fail here:
  // clearing has to write a zero.
  EXPECT_EQ(storage().getInt("autoLogin", 5), 0);
  EXPECT_EQ(storage().getInt("userId", 5), 0);
  EXPECT_EQ(storage().getString("token", ""), "");
  EXPECT_EQ(user.userId, 0);
  EXPECT_TRUE(user.token.empty());
}

}  // namespace
}  // namespace login_test
