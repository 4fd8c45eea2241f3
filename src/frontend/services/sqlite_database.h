#pragma once

// The small layer over SQLite that our two database files share: opening a
// file with its schema, prepared statements and transactions.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace varnook::frontend {

// SQLite's text for the last failure on `db`, or `closedText` without one.
std::string sqliteErrorText(sqlite3* db, const char* closedText);

// Opens (or creates) `file` for reading and writing, sets the busy time-out
// and runs `schemaSql`, which also proves that the file is a database. The
// caller owns the handle and closes it with sqlite3_close.
Result<sqlite3*> openSqliteDatabase(const std::filesystem::path& file, int busyTimeoutMs, const char* schemaSql);

// The one database file of the application in its data folder (created as
// needed), or an empty path when there is no data folder.
std::filesystem::path applicationDatabaseFile(const std::optional<std::filesystem::path>& appDataFolder);

// A prepared statement, finalised when it goes out of scope.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return ok_; }
  sqlite3_stmt* get() { return stmt_; }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  void bindText(int index, const std::string& text);
  // Bound without a copy: `bytes` must outlive the step.
  void bindBlob(int index, const std::string& bytes);
  void bindNull(int index);
  // A column's bytes, or nothing for NULL.
  std::optional<std::string> column(int index);

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// One immediate transaction; rolled back unless committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(sqlite3* db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  bool ok() const { return ok_; }
  bool commit();

 private:
  sqlite3* db_;
  bool ok_ = false;
  bool committed_ = false;
};

}  // namespace varnook::frontend
