/*
 * Keeps key/value strings in the entries table of a SQLite file, either on a connection of its own
 * or on one shared with other stores. Both constructors set db_ only once the table exists;
 * otherwise openError_ holds the reason and each later call fails with it. Every operation takes
 * the connection's lock, prepares one statement, binds, steps and turns SQLite's code into a
 * result.
 */
#include <sqlite3.h>

#include "frontend/services/local_store.h"
#include "frontend/services/sqlite_database.h"

namespace varnook::frontend {

namespace {

constexpr const char* kEntriesSchema =
    "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";

std::string lastError(sqlite3* db) { return sqliteErrorText(db, "local store is not open"); }

}  // namespace

SqliteLocalStore::SqliteLocalStore(const std::filesystem::path& file) {
  auto opened = SqliteConnection::open(file, kApplicationDatabaseBusyMs,
                                       (std::string(kApplicationDatabasePragmas) + kEntriesSchema).c_str());
  if (!opened) {
    openError_ = opened.error();
    return;
  }
  db_ = opened.value();
}

SqliteLocalStore::SqliteLocalStore(std::shared_ptr<SqliteConnection> connection, std::string openError)
    : openError_(std::move(openError)) {
  // Without a connection the caller's openError is kept as the reason that later calls report.
  if (!connection) return;
  if (Status made = connection->exec(kEntriesSchema); !made) {
    openError_ = made.error();
    return;
  }
  db_ = std::move(connection);
}

SqliteLocalStore::~SqliteLocalStore() = default;

Result<std::optional<std::string>> SqliteLocalStore::get(const std::string& key) const {
  using R = Result<std::optional<std::string>>;
  if (!db_) return R::failure(openError_);
  // Declared before the statement, so it is destroyed after it: the statement is finalised and any
  // error text copied while the lock is still held.
  const auto held = db_->lock();
  SqliteStatement stmt(db_->handle(), "SELECT value FROM entries WHERE key = ?1");
  if (!stmt.ok()) return R::failure(lastError(db_->handle()));
  stmt.bindText(1, key);
  const int rc = stmt.step();
  // No row is a success holding an empty optional, so callers can tell an absent key from a failed
  // read and from a stored empty string.
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return R::failure(lastError(db_->handle()));
  return std::optional<std::string>{stmt.column(0).value_or(std::string())};
}

Status SqliteLocalStore::set(const std::string& key, const std::string& value) {
  if (!db_) return Status::failure(openError_);
  const auto held = db_->lock();
  // The upsert replaces the value of an existing key in one statement: setting "a" to "1" and then
  // "2" leaves one row with "2".
  SqliteStatement stmt(db_->handle(), "INSERT INTO entries (key, value) VALUES (?1, ?2) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt.ok()) return Status::failure(lastError(db_->handle()));
  stmt.bindText(1, key);
  stmt.bindText(2, value);
  if (stmt.step() != SQLITE_DONE) return Status::failure(lastError(db_->handle()));
  return okStatus();
}

Status SqliteLocalStore::remove(const std::string& key) {
  if (!db_) return Status::failure(openError_);
  const auto held = db_->lock();
  SqliteStatement stmt(db_->handle(), "DELETE FROM entries WHERE key = ?1");
  if (!stmt.ok()) return Status::failure(lastError(db_->handle()));
  stmt.bindText(1, key);
  // Deleting a key that isn't there also ends in SQLITE_DONE, so it counts as success.
  if (stmt.step() != SQLITE_DONE) return Status::failure(lastError(db_->handle()));
  return okStatus();
}

std::unique_ptr<LocalStore> openApplicationLocalStore(const std::optional<std::filesystem::path>& appDataFolder) {
  // A store is returned even when the open fails; the error surfaces on its first use.
  return std::make_unique<SqliteLocalStore>(applicationDatabaseFile(appDataFolder));
}

Result<std::shared_ptr<SqliteConnection>> openApplicationDatabase(
    const std::optional<std::filesystem::path>& appDataFolder) {
  return SqliteConnection::open(applicationDatabaseFile(appDataFolder), kApplicationDatabaseBusyMs,
                                kApplicationDatabasePragmas);
}

}  // namespace varnook::frontend
