#pragma once
// A thin wrapper over one SQLite connection and one prepared statement. No key is ever set on
// the connection: the database is plain SQLite.
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace ndb {

class SQLiteStatement;

class SQLiteDB {
 public:
  SQLiteDB() = default;
  virtual ~SQLiteDB();
  SQLiteDB(const SQLiteDB&) = delete;
  SQLiteDB& operator=(const SQLiteDB&) = delete;

  // Interrupts and closes any open connection, then opens the UTF-8 path with the flags.
  bool open(const std::string& path, int flags);
  bool close();
  bool isOpen() const { return db_ != nullptr; }
  // The errno of the file-system call behind the last failed call; 0 without a connection.
  int systemErrno() const;
  // SQLITE_MISUSE without a connection or text; length -1 reads up to the terminator.
  int prepare(SQLiteStatement& statement, const char* sql, int length = -1);
  using RowCallback = int (*)(void* context, int columns, char** values, char** names);
  int exec(const char* sql, RowCallback rowCallback = nullptr, void* context = nullptr);

 private:
  sqlite3* db_ = nullptr;
};

class SQLiteStatement {
 public:
  SQLiteStatement() = default;
  virtual ~SQLiteStatement();
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  // Text is bound without a copy: it must live until the step.
  int bindInt64(int index, long long value);
  int bindText(int index, const char* text, int length);
  int step();
  long long columnInt64(int index);
  // nullptr without a handle or for NULL.
  const char* columnText(int index);
  int finalize();
  bool isDone() const { return done_; }

 private:
  friend class SQLiteDB;
  bool done_ = true;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace ndb
