#pragma once
// The saved accounts: "app.db" in the data folder with the table app_user, one row per user
// id, read newest login first, at most ten. The password column holds only the MD5 hex that
// the login request sends, never the typed text. Each operation holds the lock from prepare to
// finalize; any thread.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/user_info.h"
#include "core/write_failure.h"
#include "login/sqlite_db.h"

class UserDB {
 public:
  // The process-wide database in AppEnvironment's data folder, opened on first use.
  static UserDB& instance();

  // A database over the given file; the folder must exist.
  explicit UserDB(std::filesystem::path file);
  virtual ~UserDB();

  bool open();
  // False when the row could not be written (a full or read-only folder, a database another
  // process holds locked); why, when given, gets the cause. The rows already saved stay.
  bool saveAccount(const UserInfo& user, WriteFailure* why = nullptr);
  // Empties list, then fills it with userId, mobilePhone and password of each row.
  bool loadAccounts(std::vector<UserInfo>& list);
  void deleteAccount(const std::string& phone);

  static std::string maskPhoneForLog(const std::string& phone);

 private:
  std::string path_;
  ndb::SQLiteDB db_;
  WriteFailure openFailure_ = WriteFailure::kNone;
  std::mutex lock_;
};
