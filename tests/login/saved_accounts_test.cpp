// The saved-accounts database: order, limit, replace, delete, masking, and the file's mode.
#include <sys/stat.h>

#include <fstream>

#include "core/app_environment.h"
#include "login/user_db.h"
#include "login_fixture.h"

namespace login_test {
namespace {

// Fixture for the database tests. Stored state is reset before each test, so the rows a test
// inserts are the ones it counts. load() reports a failed read through EXPECT_TRUE and still
// returns the list, so a caller needs its own size check before indexing.
class SavedAccounts : public ::testing::Test {
 protected:
  void SetUp() override { resetStoredState(); }
  std::vector<UserInfo> load() {
    std::vector<UserInfo> list;
    EXPECT_TRUE(UserDB::instance().loadAccounts(list));
    return list;
  }
};

UserInfo account(std::int64_t id, const std::string& phone, const std::string& password) {
  UserInfo user;
  user.userId = id;
  user.mobilePhone = phone;
  user.password = password;
  user.channel = "pc";
  return user;
}

TEST_F(SavedAccounts, NewestLoginFirstAtMostTenAndDeletingBringsTheNextIn) {
  // Ids 100 to 111 get the dates 1 to 12 December, so a higher id is a newer login. The newest ten
  // are 111 down to 102, which leaves 101 and 100 stored but not listed.
  for (int i = 0; i < 12; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2026-12-%02d 10:00:00", i + 1);
    insertAccountRow(100 + i, "138000000" + std::to_string(10 + i), "digest", date);
  }
  auto list = load();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().userId, 111);
  EXPECT_EQ(list.back().userId, 102);
  // Entry 3 is id 108. Eleven rows remain after the delete, so the limit of ten now reaches down
  // to 101.
  UserDB::instance().deleteAccount(list[3].mobilePhone);
  list = load();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.back().userId, 101);
}

TEST_F(SavedAccounts, ALaterLoginOfTheSameUserReplacesItsRowAndMovesItToTheTop) {
  // The date in 2000 puts user 7 below user 8 until the save. The save also changes the phone, so
  // ending with two rows shows that the user id, not the phone, decides which row is replaced.
  insertAccountRow(7, "13800000007", "old", "2000-01-01 00:00:00");
  insertAccountRow(8, "13800000008", "x", "2026-01-01 00:00:00");
  ASSERT_TRUE(UserDB::instance().saveAccount(account(7, "13900000007", "0123456789abcdef0123456789abcdef")));
  auto list = load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].userId, 7);
  EXPECT_EQ(list[0].mobilePhone, "13900000007");
  EXPECT_EQ(list[0].password, "0123456789abcdef0123456789abcdef");
}

TEST_F(SavedAccounts, DeletingAPhoneRemovesEveryUserWithIt) {
  insertAccountRow(1, "13800000001", "a", "2026-01-01 00:00:00");
  // Users 1 and 2 share a phone: the phone is no unique key, and a delete by phone takes both
  // rows.
  insertAccountRow(2, "13800000001", "b", "2026-01-02 00:00:00");
  insertAccountRow(3, "13800000003", "c", "2026-01-03 00:00:00");
  UserDB::instance().deleteAccount("13800000001");
  auto list = load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].userId, 3);
}

TEST_F(SavedAccounts, RowsWithNullTextsReadAsEmpty) {
  insertAccountRow(4, "13800000004", "p", "2026-01-01 00:00:00");
  UserInfo user = account(5, "", "");
  ASSERT_TRUE(UserDB::instance().saveAccount(user));
  EXPECT_EQ(load().size(), 2u);
}

TEST_F(SavedAccounts, FileIsPlainSqliteKeptToItsOwner) {
  const auto path = AppEnvironment::instance().dataDir() / "app.db";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also holds; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path, std::ios::binary);
  // An SQLite file starts with this text and a zero byte; reading 15 bytes leaves the zero out of
  // the comparison.
  std::string magic(15, '\0');
  in.read(magic.data(), 15);
  EXPECT_EQ(magic, "SQLite format 3");
}

TEST(MaskPhoneForLog, Table) {
  struct Case {
    const char* phone;
    const char* masked;
  } cases[] = {
      {"", "empty"},
      {"13812345678", "138********"},
      {"+8613812345678", "masked"},
      {"8613812345678", "masked"},
      {"1381234567", "masked"},
      {"138123456789", "masked"},
      {"1381234567a", "masked"},
  };
  // Only exactly eleven digits keep their first three, as 138 and eight stars. Ten or twelve
  // digits, a country code or a letter give "masked", with no digit shown, and an empty phone
  // gives "empty".
  for (const auto& c : cases) EXPECT_EQ(UserDB::maskPhoneForLog(c.phone), c.masked) << c.phone;
}

}  // namespace
}  // namespace login_test
