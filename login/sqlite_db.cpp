#include "login/sqlite_db.h"

#include <sqlite3.h>

namespace ndb {

SQLiteDB::~SQLiteDB() {
  if (db_) sqlite3_interrupt(db_);
  close();
}

bool SQLiteDB::open(const std::string& path, int flags) {
  if (db_) {
    sqlite3_interrupt(db_);
    close();
  }
  if (path.empty()) return false;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    close();
    return false;
  }
  return true;
}

bool SQLiteDB::close() {
  if (!db_) return true;
  // The handle is given up whatever the answer: close_v2 frees the connection itself once its
  // last statement goes, so keeping the pointer would only invite a second close.
  const int rc = sqlite3_close_v2(db_);
  db_ = nullptr;
  return rc == SQLITE_OK;
}

int SQLiteDB::systemErrno() const { return db_ ? sqlite3_system_errno(db_) : 0; }

int SQLiteDB::prepare(SQLiteStatement& statement, const char* sql, int length) {
  statement.finalize();
  if (!db_ || !sql) return SQLITE_MISUSE;
  int rc = sqlite3_prepare_v2(db_, sql, length, &statement.stmt_, nullptr);
  if (rc != SQLITE_OK && statement.stmt_) {
    sqlite3_finalize(statement.stmt_);
    statement.stmt_ = nullptr;
  }
  statement.done_ = false;
  return rc;
}

int SQLiteDB::exec(const char* sql, RowCallback rowCallback, void* context) {
  if (!db_ || !sql) return SQLITE_MISUSE;
  return sqlite3_exec(db_, sql, rowCallback, context, nullptr);
}

SQLiteStatement::~SQLiteStatement() { finalize(); }

int SQLiteStatement::bindInt64(int index, long long value) {
  return stmt_ ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_MISUSE;
}

int SQLiteStatement::bindText(int index, const char* text, int length) {
  return stmt_ ? sqlite3_bind_text(stmt_, index, text, length, SQLITE_STATIC) : SQLITE_MISUSE;
}

int SQLiteStatement::step() {
  if (!stmt_) return SQLITE_MISUSE;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) done_ = true;
  return rc;
}

long long SQLiteStatement::columnInt64(int index) { return stmt_ ? sqlite3_column_int64(stmt_, index) : 0; }

const char* SQLiteStatement::columnText(int index) {
  return stmt_ ? reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index)) : nullptr;
}

int SQLiteStatement::finalize() {
  if (!stmt_) {
    done_ = true;
    return SQLITE_OK;
  }
  // sqlite3_finalize destroys the statement even when it reports the error of the last step
  // (a full disk, a locked file): the handle is gone either way and must never be finalised twice.
  const int rc = sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  done_ = true;
  return rc;
}

}  // namespace ndb
