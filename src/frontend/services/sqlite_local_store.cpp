#include <sqlite3.h>

#include "frontend/services/local_store.h"
#include "frontend/services/sqlite_database.h"

namespace varnook::frontend {

struct SqliteLocalStore::Db {
  sqlite3* handle = nullptr;
};

namespace {

std::string lastError(sqlite3* db) { return sqliteErrorText(db, "local store is not open"); }

}  // namespace

SqliteLocalStore::SqliteLocalStore(const std::filesystem::path& file) {
  // One connection serves the whole process, so our own reads and writes
  // never wait on each other; only a second running copy of the application
  // could hold the file, and then a short wait is all we allow the UI thread.
  // With WAL, synchronous=NORMAL loses nothing when the app crashes and skips
  // an fsync per write.
  auto opened = openSqliteDatabase(file, 100,
                                   "PRAGMA journal_mode=WAL;"
                                   "PRAGMA synchronous=NORMAL;"
                                   "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);");
  if (!opened) {
    openError_ = opened.error();
    return;
  }
  db_ = new Db{opened.value()};
}

SqliteLocalStore::~SqliteLocalStore() {
  if (db_) sqlite3_close(db_->handle);
  delete db_;
}

Result<std::optional<std::string>> SqliteLocalStore::get(const std::string& key) const {
  using R = Result<std::optional<std::string>>;
  std::lock_guard lock(mutex_);
  if (!db_) return R::failure(openError_);
  SqliteStatement stmt(db_->handle, "SELECT value FROM entries WHERE key = ?1");
  if (!stmt.ok()) return R::failure(lastError(db_->handle));
  stmt.bindText(1, key);
  const int rc = stmt.step();
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return R::failure(lastError(db_->handle));
  return std::optional<std::string>{stmt.column(0).value_or(std::string())};
}

Status SqliteLocalStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (!db_) return Status::failure(openError_);
  SqliteStatement stmt(db_->handle, "INSERT INTO entries (key, value) VALUES (?1, ?2) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt.ok()) return Status::failure(lastError(db_->handle));
  stmt.bindText(1, key);
  stmt.bindText(2, value);
  if (stmt.step() != SQLITE_DONE) return Status::failure(lastError(db_->handle));
  return okStatus();
}

Status SqliteLocalStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!db_) return Status::failure(openError_);
  SqliteStatement stmt(db_->handle, "DELETE FROM entries WHERE key = ?1");
  if (!stmt.ok()) return Status::failure(lastError(db_->handle));
  stmt.bindText(1, key);
  if (stmt.step() != SQLITE_DONE) return Status::failure(lastError(db_->handle));
  return okStatus();
}

std::unique_ptr<LocalStore> openApplicationLocalStore(const std::optional<std::filesystem::path>& appDataFolder) {
  return std::make_unique<SqliteLocalStore>(applicationDatabaseFile(appDataFolder));
}

}  // namespace varnook::frontend
