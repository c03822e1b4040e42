/*
 * Keeps the login history in one SQLite table behind a mutex. The constructor opens the file and
 * creates the table; a failure there does not throw but is remembered in openFailure_, which a
 * later saveAccount reports as the cause. Statements are prepared, bound, stepped and finalized
 * while the lock is held. After a failed prepare the later calls on the empty statement only
 * return an error, so no method needs an early exit.
 */
#include "login/user_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <system_error>

#include "core/app_environment.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"

namespace {

// The primary key on id is what lets INSERT OR REPLACE overwrite a user's earlier row.
// loadAccounts reads columns by position (0 id, 1 phone, 2 passwd), so the order of these three
// must stay.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS app_user(id bigint primary key, phone varchar(11), passwd varchar(128), "
    "channel varchar(10), login_date datetime);",
};
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

bool stepSucceeded(int rc) { return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE; }

std::string textOrEmpty(const char* text) { return text ? text : ""; }

// The cause of a failed SQLite call as the windows tell it; the file-system errno where SQLite
// only says that the disk answered with an error.
WriteFailure failureOf(int rc, int systemErrno) {
  // The low byte is the primary result code; extended codes put detail above it.
  // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY, so it maps to kLocked.
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return WriteFailure::kNone;
    case SQLITE_FULL: return WriteFailure::kFull;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: return WriteFailure::kReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return WriteFailure::kLocked;
    default: break;
  }
  const WriteFailure fromSystem = writeFailureOfErrno(systemErrno);
  // The call has already failed here, so an errno that names no cause becomes kOther; kNone would
  // read as success.
  return fromSystem == WriteFailure::kNone ? WriteFailure::kOther : fromSystem;
}

}  // namespace

UserDB& UserDB::instance() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static UserDB db(AppEnvironment::instance().dataDir() / "app.db");
  return db;
}

UserDB::UserDB(std::filesystem::path file) : path_(file.string()) { open(); }

UserDB::~UserDB() {
  std::lock_guard<std::mutex> guard(lock_);
  db_.close();
}

bool UserDB::open() {
  std::lock_guard<std::mutex> guard(lock_);
  std::error_code ec;
  // Asked before the open, because SQLITE_OPEN_CREATE would make the file and the answer would
  // then be true. It serves the log line only.
  const bool existed = std::filesystem::exists(path_, ec);
  int rc = db_.open(path_, kOpenFlags) ? SQLITE_OK : SQLITE_CANTOPEN;
  if (rc == SQLITE_OK) {
    // The rows hold password digests: keep the file to its owner.
    ::chmod(path_.c_str(), 0600);
    for (const char* statement : kSchema) {
      const int schemaRc = db_.exec(statement);
      // Keeps the first error while the remaining statements still run.
      if (rc == SQLITE_OK) rc = schemaRc;
    }
  }
  const bool ok = rc == SQLITE_OK;
  // A full or read-only folder at start shows only when the first account is saved: keep why.
  openFailure_ = failureOf(rc, db_.systemErrno());
  kavo::info("Account source event=db-open source=local-app-db existed={} ok={}", existed, ok);
  return ok;
}

bool UserDB::saveAccount(const UserInfo& user, WriteFailure* why) {
  std::lock_guard<std::mutex> guard(lock_);
  ndb::SQLiteStatement statement;
  const int prepared = db_.prepare(statement, " INSERT OR REPLACE INTO app_user (id,phone,passwd,channel,login_date) VALUES (?, ?, ?, ?, ?);");
  // Held in a named local because bindText does not copy: the date's characters must stay alive
  // until the step.
  const std::string date = utils::wideToUtf8(utils::formatDateTime(utils::getTimeInSeconds()));
  statement.bindInt64(1, user.userId);
  statement.bindText(2, user.mobilePhone.c_str(), static_cast<int>(user.mobilePhone.size()));
  statement.bindText(3, user.password.c_str(), static_cast<int>(user.password.size()));
  statement.bindText(4, user.channel.c_str(), static_cast<int>(user.channel.size()));
  statement.bindText(5, date.c_str(), static_cast<int>(date.size()));
  // A failed prepare passes its own code on; stepping the empty statement would replace it with
  // SQLITE_MISUSE and lose the cause.
  const int rc = prepared == SQLITE_OK ? statement.step() : prepared;
  const bool ok = stepSucceeded(rc);
  WriteFailure failure = WriteFailure::kNone;
  if (!ok) {
    // Without a connection or a table the cause is the one the open met.
    failure = prepared != SQLITE_OK && openFailure_ != WriteFailure::kNone ? openFailure_
                                                                            : failureOf(rc, db_.systemErrno());
  }
  kavo::info("Account source event=history-write target=local-app-db account={} ok={}",
             maskPhoneForLog(user.mobilePhone), ok);
  if (!ok) kavo::error("Account source write failed rc={} reason={}", rc, writeFailureName(failure));
  statement.finalize();
  if (why) *why = failure;
  return ok;
}

bool UserDB::loadAccounts(std::vector<UserInfo>& list) {
  // Emptied first, so a failed query does not leave the caller with old rows.
  list.clear();
  std::lock_guard<std::mutex> guard(lock_);
  ndb::SQLiteStatement statement;
  db_.prepare(statement, "SELECT * FROM app_user ORDER BY login_date DESC LIMIT 10");
  // Without a prepared statement this returns SQLITE_MISUSE: the loop is skipped and the result is
  // false.
  int rc = statement.step();
  while (rc == SQLITE_ROW) {
    UserInfo user;
    user.userId = statement.columnInt64(0);
    user.mobilePhone = textOrEmpty(statement.columnText(1));
    user.password = textOrEmpty(statement.columnText(2));
    list.push_back(std::move(user));
    // Reads the phone from the list, since user has just been moved from.
    kavo::info("Account source event=history-row source=local-app-db row={} account={}", list.size(),
               maskPhoneForLog(list.back().mobilePhone));
    rc = statement.step();
  }
  statement.finalize();
  // An error midway gives false, with the rows read before it still in list.
  return stepSucceeded(rc);
}

void UserDB::deleteAccount(const std::string& phone) {
  std::lock_guard<std::mutex> guard(lock_);
  ndb::SQLiteStatement statement;
  db_.prepare(statement, "DELETE FROM app_user WHERE phone=?");
  statement.bindText(1, phone.c_str(), static_cast<int>(phone.size()));
  statement.step();
  statement.finalize();
}

// Keeps the first three digits of an 11-digit number: "12345678901" becomes "123********". Other
// input gives a fixed word, so no part of it reaches the log.
std::string UserDB::maskPhoneForLog(const std::string& phone) {
  if (phone.empty()) return "empty";
  if (phone.size() != 11) return "masked";
  for (char c : phone) {
    if (c < '0' || c > '9') return "masked";
  }
  return phone.substr(0, 3) + "********";
}
