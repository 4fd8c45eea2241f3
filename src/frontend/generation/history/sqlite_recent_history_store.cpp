/*
 * Stores recent history in one SQLite table, with the picture's bytes in a BLOB column and the
 * remainder of the entry as JSON. On the way in, add() passes each entry through rowOf, which
 * takes the picture out of the JSON; on the way out, load() passes each row through entryOf, which
 * puts it back. The two must agree on one marker: an image without a `dataUrl` key takes the row's
 * picture. Operations hold the connection's lock, since another store may share it, and fail with
 * openError_ while db_ is null.
 */
#include <sqlite3.h>

#include "frontend/generation/history/recent_history.h"
#include "frontend/services/sqlite_database.h"

namespace varnook::frontend {

namespace {

// `seq` orders the rows: a higher one is newer.
constexpr const char* kHistorySchema =
    "CREATE TABLE IF NOT EXISTS recent_history ("
    " seq INTEGER PRIMARY KEY,"
    " id TEXT NOT NULL UNIQUE,"
    " entry TEXT NOT NULL,"
    " image_header TEXT,"
    " image BLOB);";

std::string lastError(sqlite3* db) { return sqliteErrorText(db, "recent history store is not open"); }

// A row: the entry's JSON without the image's data URL (and without the
// copies of it in `images`), plus the image split into header and bytes.
// The bytes are the entry's own (shared): nothing is encoded or copied.
struct Row {
  std::string entryJson;
  std::string imageHeader;
  SharedBytes imageBytes;  // null: the image, if any, stays in the JSON as text
};

// With main picture A and `images` [A, B], `moved` is [true, false]: the first item loses its
// `dataUrl`, B keeps its own in the JSON, and the row's BLOB holds A once.
Row rowOf(const HistoryEntry& entry) {
  Row row;
  const ImageBytes& picture = entry.image.picture;
  if (!picture.bytes()) {
    row.entryJson = dumpJson(Json(entry));
    return row;
  }
  HistoryEntry bare = entry;
  bare.image.picture = {};
  std::vector<bool> moved;
  if (bare.images) {
    for (GeneratedImage& item : *bare.images) {
      moved.push_back(item.picture == picture);
      if (moved.back()) item.picture = {};
    }
  }
  Json j = bare;
  // The key is erased rather than left empty, because entryOf tests for its absence.
  j["image"].erase("dataUrl");
  for (std::size_t i = 0; i < moved.size(); ++i) {
    if (moved[i]) j["images"][i].erase("dataUrl");
  }
  row.entryJson = dumpJson(j);
  row.imageHeader = picture.header();
  row.imageBytes = picture.bytes();
  return row;
}

// The row's picture goes to the image and to every image of `images` whose
// JSON has no data URL of its own.
std::optional<HistoryEntry> entryOf(const std::string& entryJson, const std::optional<std::string>& header,
                                    std::optional<std::string> bytes) {
  Json j = parseJsonOrDiscarded(entryJson);
  if (!j.is_object()) return std::nullopt;
  std::optional<HistoryEntry> entry = historyEntryFromJson(j);
  // Rows written without separate bytes have NULL in both columns; their picture, if any, came
  // from the JSON text.
  if (!entry || !header || !bytes) return entry;
  const ImageBytes picture = ImageBytes::fromParts(*header, shareBytes(std::move(*bytes)));
  auto lacksPicture = [](const Json& image) { return image.is_object() && !image.contains("dataUrl"); };
  if (lacksPicture(j["image"])) entry->image.picture = picture;
  if (entry->images) {
    // `kept` follows positions in entry->images, where items that are not objects have no place:
    // for [object, 7, object] the second object is index 1, not 2.
    std::size_t kept = 0;
    for (const Json& item : j["images"]) {
      if (!item.is_object()) continue;
      if (lacksPicture(item)) (*entry->images)[kept].picture = picture;
      ++kept;
    }
  }
  return entry;
}

}  // namespace

SqliteRecentHistoryStore::SqliteRecentHistoryStore(const std::filesystem::path& file) {
  auto opened = SqliteConnection::open(file, kApplicationDatabaseBusyMs,
                                       (std::string(kApplicationDatabasePragmas) + kHistorySchema).c_str());
  if (!opened) {
    openError_ = opened.error();
    return;
  }
  db_ = opened.value();
}

SqliteRecentHistoryStore::SqliteRecentHistoryStore(std::shared_ptr<SqliteConnection> connection,
                                                   std::string openError)
    : openError_(std::move(openError)) {
  if (!connection) return;
  if (Status made = connection->exec(kHistorySchema); !made) {
    openError_ = made.error();
    return;
  }
  db_ = std::move(connection);
}

SqliteRecentHistoryStore::~SqliteRecentHistoryStore() = default;

Result<std::vector<HistoryEntry>> SqliteRecentHistoryStore::load() const {
  using R = Result<std::vector<HistoryEntry>>;
  if (!db_) return R::failure(openError_);
  const auto held = db_->lock();
  SqliteStatement stmt(db_->handle(),
                 "SELECT entry, image_header, image FROM recent_history ORDER BY seq DESC LIMIT 50");
  if (!stmt.ok()) return R::failure(lastError(db_->handle()));
  std::vector<HistoryEntry> entries;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    const auto json = stmt.column(0);
    if (!json) continue;
    // A row that does not yield an entry is skipped but still counts toward the 50, so fewer can
    // come back.
    if (auto entry = entryOf(*json, stmt.column(1), stmt.column(2))) entries.push_back(std::move(*entry));
  }
  // Ending on anything but SQLITE_DONE is a read error; the entries read so far are dropped rather
  // than passed off as the full list.
  if (rc != SQLITE_DONE) return R::failure(lastError(db_->handle()));
  return entries;
}

Status SqliteRecentHistoryStore::add(const std::vector<HistoryEntry>& entries) {
  if (!db_) return Status::failure(openError_);
  const auto held = db_->lock();
  sqlite3* db = db_->handle();
  SqliteTransaction tx(db);
  if (!tx.ok()) return Status::failure(lastError(db));
  SqliteStatement remove(db, "DELETE FROM recent_history WHERE id = ?1");
  SqliteStatement insert(db, "INSERT INTO recent_history (id, entry, image_header, image) VALUES (?1, ?2, ?3, ?4)");
  SqliteStatement trim(db,
                 "DELETE FROM recent_history WHERE seq NOT IN "
                 "(SELECT seq FROM recent_history ORDER BY seq DESC LIMIT 50)");
  if (!remove.ok() || !insert.ok() || !trim.ok()) return Status::failure(lastError(db));
  // Oldest first, so the first entry of the list gets the highest seq; an
  // entry that is already stored moves to the front.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // With a, b, c stored as seq 1, 2, 3, adding [d, b] deletes b, inserts it again as 4, then d
    // as 5, so load() gives d, b, c, a.
    const Row row = rowOf(*it);
    // The old row must go before the insert, because `id` is UNIQUE.
    remove.bindText(1, it->id);
    if (remove.step() != SQLITE_DONE) return Status::failure(lastError(db));
    sqlite3_reset(remove.get());
    insert.bindText(1, it->id);
    insert.bindText(2, row.entryJson);
    if (row.imageBytes) {
      insert.bindText(3, row.imageHeader);
      insert.bindBlob(4, *row.imageBytes);
    } else {
      insert.bindNull(3);
      insert.bindNull(4);
    }
    if (insert.step() != SQLITE_DONE) return Status::failure(lastError(db));
    // SQLite needs a reset before a statement can be bound and stepped again, and a reset keeps
    // the old bindings, so those are cleared separately.
    sqlite3_reset(insert.get());
    sqlite3_clear_bindings(insert.get());
  }
  // Trimming after the inserts lets the new rows count toward the 50, and the single commit covers
  // both steps.
  if (trim.step() != SQLITE_DONE) return Status::failure(lastError(db));
  if (!tx.commit()) return Status::failure(lastError(db));
  return okStatus();
}

Status SqliteRecentHistoryStore::clear() {
  if (!db_) return Status::failure(openError_);
  const auto held = db_->lock();
  if (sqlite3_exec(db_->handle(), "DELETE FROM recent_history", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::failure(lastError(db_->handle()));
  }
  return okStatus();
}

std::unique_ptr<RecentHistoryStore> openApplicationRecentHistory(
    const std::optional<std::filesystem::path>& appDataFolder) {
  return std::make_unique<SqliteRecentHistoryStore>(applicationDatabaseFile(appDataFolder));
}

// Both stores get the same connection, or both get null with the same error text.
ApplicationStores openApplicationStores(const std::optional<std::filesystem::path>& appDataFolder) {
  auto opened = openApplicationDatabase(appDataFolder);
  std::shared_ptr<SqliteConnection> connection = opened ? opened.value() : nullptr;
  const std::string error = opened ? std::string() : opened.error();
  return {std::make_unique<SqliteLocalStore>(connection, error),
          std::make_unique<SqliteRecentHistoryStore>(connection, error)};
}

}  // namespace varnook::frontend
