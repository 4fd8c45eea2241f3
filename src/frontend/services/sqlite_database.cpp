/*
 * Wraps the SQLite C API so that handles, statements and transactions are released by destructors
 * and failures come back as results carrying SQLite's text. A connection opens its file through
 * openSqliteDatabase and then owns the handle. Callers take its lock, prepare a statement on the
 * handle, check ok(), bind from index 1, step, and read columns from index 0. Error text belongs
 * to the handle's latest call, so it has to be read before the lock is let go.
 */
#include "frontend/services/sqlite_database.h"

#include <sqlite3.h>

#include "base/app_identity.h"
#include "base/io/file_io.h"

namespace varnook::frontend {

std::string sqliteErrorText(sqlite3* db, const char* closedText) { return db ? sqlite3_errmsg(db) : closedText; }

Result<sqlite3*> openSqliteDatabase(const std::filesystem::path& file, int busyTimeoutMs, const char* schemaSql) {
  using Opened = Result<sqlite3*>;
  // SQLite takes an empty name as a request for a private temporary database, so without this
  // check the open would succeed and the data would vanish on close.
  if (file.empty()) return Opened::failure("the application data folder is not available");
  sqlite3* handle = nullptr;
  const std::string name = io::pathToUtf8(file);
  if (sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the error text and must be closed.
    // The text is copied first because closing frees it; a null handle means SQLite could not
    // allocate one, and closing null does nothing.
    std::string error = handle ? sqlite3_errmsg(handle) : "out of memory";
    sqlite3_close(handle);
    return Opened::failure(std::move(error));
  }
  sqlite3_busy_timeout(handle, busyTimeoutMs);
  char* message = nullptr;
  // SQLite reads the file lazily, so a file that is not a database is typically noticed here and
  // not at the open above.
  if (sqlite3_exec(handle, schemaSql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(handle);
    sqlite3_free(message);
    sqlite3_close(handle);
    return Opened::failure(std::move(error));
  }
  return handle;
}

Result<std::shared_ptr<SqliteConnection>> SqliteConnection::open(const std::filesystem::path& file,
                                                                 int busyTimeoutMs, const char* schemaSql) {
  using Opened = Result<std::shared_ptr<SqliteConnection>>;
  auto handle = openSqliteDatabase(file, busyTimeoutMs, schemaSql);
  if (!handle) return Opened::failure(handle.error());
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<SqliteConnection>(new SqliteConnection(handle.value()));
}

// Every statement on the handle must be finalised by now: sqlite3_close refuses with SQLITE_BUSY
// while one remains.
SqliteConnection::~SqliteConnection() { sqlite3_close(handle_); }

Status SqliteConnection::exec(const char* sql) {
  // The mutex is not recursive, so a caller already holding lock() must not call exec.
  const auto held = lock();
  char* message = nullptr;
  if (sqlite3_exec(handle_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(handle_);
    sqlite3_free(message);
    return Status::failure(std::move(error));
  }
  return okStatus();
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) {
  ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

int SqliteStatement::step() { return sqlite3_step(stmt_); }

void SqliteStatement::bindText(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be passed, unlike with
  // bindBlob.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteStatement::bindBlob(int index, const std::string& bytes) {
  sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
}

void SqliteStatement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }

void SqliteStatement::bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void SqliteStatement::bindDouble(int index, double value) { sqlite3_bind_double(stmt_, index, value); }

std::optional<std::int64_t> SqliteStatement::columnInt64(int index) {
  // SQLite converts NULL to 0 when read as a number; the type check keeps it apart from a stored
  // 0.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, index);
}

std::optional<double> SqliteStatement::columnDouble(int index) {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt_, index);
}

std::optional<std::string> SqliteStatement::column(int index) {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  // The pointer is fetched before the size, since fetching it may convert the value and change its
  // length. A zero-length blob gives a null pointer, which becomes an empty string and not
  // nullopt.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

SqliteTransaction::SqliteTransaction(sqlite3* db) : db_(db) {
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through the transaction.
  ok_ = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteTransaction::~SqliteTransaction() {
  if (ok_ && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteTransaction::commit() {
  // A failed COMMIT leaves committed_ false, so the destructor still rolls back.
  committed_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  return committed_;
}

std::filesystem::path applicationFile(const std::optional<std::filesystem::path>& appDataFolder, const char* name) {
  if (!appDataFolder) return {};
  const auto folder = *appDataFolder / kAppIdentifier;
  // The error code keeps create_directories from throwing. The path is returned even if the folder
  // could not be made, and the failure then shows when the file is opened.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / name;
}

std::filesystem::path applicationDatabaseFile(const std::optional<std::filesystem::path>& appDataFolder) {
  return applicationFile(appDataFolder, "local_store.sqlite3");
}

}  // namespace varnook::frontend
