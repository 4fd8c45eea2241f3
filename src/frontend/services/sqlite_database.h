#pragma once

// The small layer over SQLite that our two database files share: opening a
// file with its schema, prepared statements and transactions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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

// One open database shared by every store that uses the file in this
// process: one handle behind one lock, so the process's own writers queue
// for each other instead of failing after SQLite's busy time-out (two
// connections did: a settings write lost to a history write of a few MB).
class SqliteConnection {
 public:
  // Opens as openSqliteDatabase does.
  static Result<std::shared_ptr<SqliteConnection>> open(const std::filesystem::path& file, int busyTimeoutMs,
                                                        const char* schemaSql);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Hold the lock for as long as the handle is used.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  sqlite3* handle() const { return handle_; }
  // Runs `sql` (a store's own tables) under the lock.
  Status exec(const char* sql);

 private:
  explicit SqliteConnection(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_;
  std::mutex mutex_;
};

// The settings every connection to the application's file uses. With WAL,
// synchronous=NORMAL loses nothing when the app crashes and skips an fsync
// per write. Secure delete is off: some SQLite builds turn it on, and zeroing
// the oldest history entry's 3 MB image on every add would double what an
// add writes.
inline constexpr const char* kApplicationDatabasePragmas =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA secure_delete=OFF;";
// How long a write waits for another running copy of the application; our
// own writers wait on the lock instead.
inline constexpr int kApplicationDatabaseBusyMs = 1000;

// A file of the application's own folder below the user's application-data
// folder (the folder is created as needed), or an empty path without one.
std::filesystem::path applicationFile(const std::optional<std::filesystem::path>& appDataFolder, const char* name);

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
  void bindInt64(int index, std::int64_t value);
  void bindDouble(int index, double value);
  // A column's bytes, or nothing for NULL.
  std::optional<std::string> column(int index);
  std::optional<std::int64_t> columnInt64(int index);
  std::optional<double> columnDouble(int index);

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
