#include <sqlite3.h>

#include "base/app_identity.h"
#include "base/io/file_io.h"
#include "frontend/generation/history/recent_history.h"

namespace varnook::frontend {

struct SqliteRecentHistoryStore::Db {
  sqlite3* handle = nullptr;
};

namespace {

std::string lastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "recent history store is not open"; }

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() { return stmt_; }
  void bindText(int index, const std::string& text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  // The image bytes are bound without a copy; they outlive the step.
  void bindBlob(int index, const std::string& bytes) {
    sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  }
  void bindNull(int index) { sqlite3_bind_null(stmt_, index); }
  std::optional<std::string> column(int index) {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return std::string(data ? data : "", static_cast<std::size_t>(size));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// One transaction; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { ok_ = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
  ~Transaction() {
    if (ok_ && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool ok() const { return ok_; }
  bool commit() {
    committed_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return committed_;
  }

 private:
  sqlite3* db_;
  bool ok_ = false;
  bool committed_ = false;
};

// A row: the entry's JSON without the image's data URL (and without the
// copies of it in `images`), plus the image split into header and bytes.
struct Row {
  std::string entryJson;
  std::optional<DecodedDataUrl> image;
};

Row rowOf(const HistoryEntry& entry) {
  Row row;
  Json j = entry;
  row.image = decodeDataUrl(entry.image.dataUrl);
  if (row.image) {
    j["image"].erase("dataUrl");
    if (Json* images = j.contains("images") ? &j["images"] : nullptr) {
      for (Json& item : *images) {
        if (item.is_object() && jsonText(item, "dataUrl") == entry.image.dataUrl) item.erase("dataUrl");
      }
    }
  }
  row.entryJson = dumpJson(j);
  return row;
}

std::optional<HistoryEntry> entryOf(const std::string& entryJson, const std::optional<std::string>& header,
                                    const std::optional<std::string>& bytes) {
  Json j = parseJsonOrDiscarded(entryJson);
  if (!j.is_object()) return std::nullopt;
  if (header && bytes) {
    const std::string dataUrl = encodeDataUrl({*header, *bytes});
    auto fill = [&](Json& image) {
      if (image.is_object() && !image.contains("dataUrl")) image["dataUrl"] = dataUrl;
    };
    if (j.contains("image")) fill(j["image"]);
    if (j.contains("images") && j["images"].is_array()) {
      for (Json& item : j["images"]) fill(item);
    }
  }
  return historyEntryFromJson(j);
}

}  // namespace

SqliteRecentHistoryStore::SqliteRecentHistoryStore(const std::filesystem::path& file) {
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
  // The local store has the same file open on its own connection.
  sqlite3_busy_timeout(handle, 2000);
  char* message = nullptr;
  // `seq` orders the rows: a higher one is newer. Secure delete is off for
  // this connection: some SQLite builds turn it on, and zeroing the oldest
  // entry's 3 MB image on every add would double what an add writes.
  const int rc = sqlite3_exec(handle,
                              "PRAGMA journal_mode=WAL;"
                              "PRAGMA secure_delete=OFF;"
                              "CREATE TABLE IF NOT EXISTS recent_history ("
                              " seq INTEGER PRIMARY KEY,"
                              " id TEXT NOT NULL UNIQUE,"
                              " entry TEXT NOT NULL,"
                              " image_header TEXT,"
                              " image BLOB);",
                              nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    openError_ = message ? message : lastError(handle);
    sqlite3_free(message);
    sqlite3_close(handle);
    return;
  }
  db_ = new Db{handle};
}

SqliteRecentHistoryStore::~SqliteRecentHistoryStore() {
  if (db_) sqlite3_close(db_->handle);
  delete db_;
}

Result<std::vector<HistoryEntry>> SqliteRecentHistoryStore::load() const {
  using R = Result<std::vector<HistoryEntry>>;
  std::lock_guard lock(mutex_);
  if (!db_) return R::failure(openError_);
  Statement stmt(db_->handle,
                 "SELECT entry, image_header, image FROM recent_history ORDER BY seq DESC LIMIT 50");
  if (!stmt.ok()) return R::failure(lastError(db_->handle));
  std::vector<HistoryEntry> entries;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const auto json = stmt.column(0);
    if (!json) continue;
    if (auto entry = entryOf(*json, stmt.column(1), stmt.column(2))) entries.push_back(std::move(*entry));
  }
  if (rc != SQLITE_DONE) return R::failure(lastError(db_->handle));
  return entries;
}

Status SqliteRecentHistoryStore::add(const std::vector<HistoryEntry>& entries) {
  std::lock_guard lock(mutex_);
  if (!db_) return Status::failure(openError_);
  sqlite3* db = db_->handle;
  Transaction tx(db);
  if (!tx.ok()) return Status::failure(lastError(db));
  Statement remove(db, "DELETE FROM recent_history WHERE id = ?1");
  Statement insert(db, "INSERT INTO recent_history (id, entry, image_header, image) VALUES (?1, ?2, ?3, ?4)");
  Statement trim(db,
                 "DELETE FROM recent_history WHERE seq NOT IN "
                 "(SELECT seq FROM recent_history ORDER BY seq DESC LIMIT 50)");
  if (!remove.ok() || !insert.ok() || !trim.ok()) return Status::failure(lastError(db));
  // Oldest first, so the first entry of the list gets the highest seq; an
  // entry that is already stored moves to the front.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const Row row = rowOf(*it);
    remove.bindText(1, it->id);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return Status::failure(lastError(db));
    sqlite3_reset(remove.get());
    insert.bindText(1, it->id);
    insert.bindText(2, row.entryJson);
    if (row.image) {
      insert.bindText(3, row.image->header);
      insert.bindBlob(4, row.image->bytes);
    } else {
      insert.bindNull(3);
      insert.bindNull(4);
    }
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return Status::failure(lastError(db));
    sqlite3_reset(insert.get());
    sqlite3_clear_bindings(insert.get());
  }
  if (sqlite3_step(trim.get()) != SQLITE_DONE) return Status::failure(lastError(db));
  if (!tx.commit()) return Status::failure(lastError(db));
  return okStatus();
}

Status SqliteRecentHistoryStore::clear() {
  std::lock_guard lock(mutex_);
  if (!db_) return Status::failure(openError_);
  if (sqlite3_exec(db_->handle, "DELETE FROM recent_history", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::failure(lastError(db_->handle));
  }
  return okStatus();
}

std::unique_ptr<RecentHistoryStore> openApplicationRecentHistory(
    const std::optional<std::filesystem::path>& appDataFolder) {
  if (!appDataFolder) return std::make_unique<SqliteRecentHistoryStore>(std::filesystem::path());
  const auto folder = *appDataFolder / kAppIdentifier;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::make_unique<SqliteRecentHistoryStore>(folder / "local_store.sqlite3");
}

}  // namespace varnook::frontend
