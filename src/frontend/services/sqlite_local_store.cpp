#include <sqlite3.h>

#include "base/app_identity.h"
#include "base/io/file_io.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

struct SqliteLocalStore::Db {
  sqlite3* handle = nullptr;
};

namespace {

std::string lastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "local store is not open"; }

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return ok_; }
  sqlite3_stmt* get() { return stmt_; }
  void bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

}  // namespace

SqliteLocalStore::SqliteLocalStore(const std::filesystem::path& file) {
  if (file.empty()) {
    openError_ = "the application data folder is not available";
    return;
  }
  sqlite3* handle = nullptr;
  const std::string name = io::pathToUtf8(file);
  if (sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    openError_ = lastError(handle);
    sqlite3_close(handle);
    return;
  }
  // One connection serves the whole process, so our own reads and writes
  // never wait on each other; only a second running copy of the application
  // could hold the file, and then a short wait is all we allow the UI thread.
  sqlite3_busy_timeout(handle, 100);
  char* message = nullptr;
  // The schema statement also proves that the file is a database.
  const int rc = sqlite3_exec(handle,
                              "PRAGMA journal_mode=WAL;"
                              // With WAL, NORMAL loses nothing when the app crashes and
                              // skips an fsync per write.
                              "PRAGMA synchronous=NORMAL;"
                              "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);",
                              nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    openError_ = message ? message : lastError(handle);
    sqlite3_free(message);
    sqlite3_close(handle);
    return;
  }
  db_ = new Db{handle};
}

SqliteLocalStore::~SqliteLocalStore() {
  if (db_) sqlite3_close(db_->handle);
  delete db_;
}

Result<std::optional<std::string>> SqliteLocalStore::get(const std::string& key) const {
  using R = Result<std::optional<std::string>>;
  std::lock_guard lock(mutex_);
  if (!db_) return R::failure(openError_);
  Statement stmt(db_->handle, "SELECT value FROM entries WHERE key = ?1");
  if (!stmt.ok()) return R::failure(lastError(db_->handle));
  stmt.bind(1, key);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return R::failure(lastError(db_->handle));
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt.get(), 0));
  const int size = sqlite3_column_bytes(stmt.get(), 0);
  return std::optional<std::string>{std::string(data ? data : "", static_cast<std::size_t>(size))};
}

Status SqliteLocalStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (!db_) return Status::failure(openError_);
  Statement stmt(db_->handle, "INSERT INTO entries (key, value) VALUES (?1, ?2) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt.ok()) return Status::failure(lastError(db_->handle));
  stmt.bind(1, key);
  stmt.bind(2, value);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) return Status::failure(lastError(db_->handle));
  return okStatus();
}

Status SqliteLocalStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!db_) return Status::failure(openError_);
  Statement stmt(db_->handle, "DELETE FROM entries WHERE key = ?1");
  if (!stmt.ok()) return Status::failure(lastError(db_->handle));
  stmt.bind(1, key);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) return Status::failure(lastError(db_->handle));
  return okStatus();
}

std::unique_ptr<LocalStore> openApplicationLocalStore(const std::optional<std::filesystem::path>& appDataFolder) {
  if (!appDataFolder) return std::make_unique<SqliteLocalStore>(std::filesystem::path());
  const auto folder = *appDataFolder / kAppIdentifier;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::make_unique<SqliteLocalStore>(folder / "local_store.sqlite3");
}

}  // namespace varnook::frontend
