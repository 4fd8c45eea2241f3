/*
 * Keeps a SQLite database of images and of the folders they were found in, and answers searches
 * and counts over it. Image rows are written to `images` alone, and the triggers in the schema
 * carry the change on to the full-text table. A search is first turned into one SQL statement with
 * an ordered list of values, which searchEach binds, steps through and hands on row by row. The
 * methods share one connection and hold its lock while they use it. Folder names pass through the
 * same trimming before they are stored or compared, so that rows, stamps and removals agree on the
 * spelling.
 */
#include "frontend/library/library_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"
#include "frontend/services/sqlite_database.h"

namespace varnook::frontend {

namespace {

// The full-text table mirrors the searchable columns of `images` (external
// content), kept in step by triggers. lora_names holds the LoRA names one per
// line, in lower case.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS folders (path TEXT PRIMARY KEY NOT NULL);"
    // Things done once in the life of an index (the default folders added).
    "CREATE TABLE IF NOT EXISTS done_once (name TEXT PRIMARY KEY NOT NULL);"
    "CREATE TABLE IF NOT EXISTS images ("
    " id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, folder TEXT NOT NULL, name TEXT NOT NULL,"
    " size INTEGER NOT NULL, modified INTEGER NOT NULL, width INTEGER, height INTEGER,"
    " source TEXT NOT NULL, positive TEXT NOT NULL, negative TEXT NOT NULL, checkpoint TEXT NOT NULL,"
    " loras TEXT NOT NULL, lora_names TEXT NOT NULL, seed INTEGER, steps INTEGER, cfg REAL,"
    " sampler TEXT NOT NULL, scheduler TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS images_folder ON images(folder);"
    "CREATE INDEX IF NOT EXISTS images_modified ON images(modified);"
    "CREATE INDEX IF NOT EXISTS images_seed ON images(seed);"
    "CREATE INDEX IF NOT EXISTS images_source ON images(source, modified);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS images_text USING fts5("
    " positive, negative, checkpoint, lora_names, name, content='images', content_rowid='id',"
    " tokenize='unicode61 remove_diacritics 2');"
    "CREATE TRIGGER IF NOT EXISTS images_text_insert AFTER INSERT ON images BEGIN"
    " INSERT INTO images_text(rowid, positive, negative, checkpoint, lora_names, name)"
    " VALUES (new.id, new.positive, new.negative, new.checkpoint, new.lora_names, new.name); END;"
    "CREATE TRIGGER IF NOT EXISTS images_text_delete AFTER DELETE ON images BEGIN"
    " INSERT INTO images_text(images_text, rowid, positive, negative, checkpoint, lora_names, name)"
    " VALUES ('delete', old.id, old.positive, old.negative, old.checkpoint, old.lora_names, old.name); END;"
    "CREATE TRIGGER IF NOT EXISTS images_text_update AFTER UPDATE ON images BEGIN"
    " INSERT INTO images_text(images_text, rowid, positive, negative, checkpoint, lora_names, name)"
    " VALUES ('delete', old.id, old.positive, old.negative, old.checkpoint, old.lora_names, old.name);"
    " INSERT INTO images_text(rowid, positive, negative, checkpoint, lora_names, name)"
    " VALUES (new.id, new.positive, new.negative, new.checkpoint, new.lora_names, new.name); END;";

constexpr int kBusyMs = 2000;

// rowImage reads these by position, so a column added, dropped or moved here has to change there
// and in the shorter list below as well. The `i.` prefix needs the table to be named `images i` in
// the statement.
constexpr const char* kColumns =
    "i.path, i.folder, i.name, i.size, i.modified, i.width, i.height, i.source, i.positive, i.negative,"
    " i.checkpoint, i.loras, i.seed, i.steps, i.cfg, i.sampler, i.scheduler";
// The same places, the prompts and LoRAs left out.
constexpr const char* kColumnsWithoutPrompts =
    "i.path, i.folder, i.name, i.size, i.modified, i.width, i.height, i.source, '', '',"
    " i.checkpoint, '[]', i.seed, i.steps, i.cfg, i.sampler, i.scheduler";

// Callers build this text in the return expression, before the statement and the transaction are
// destroyed and while the lock is still held, so it describes the call that failed.
std::string lastError(SqliteConnection& db) { return sqliteErrorText(db.handle(), "library index is not open"); }

// Gives a folder one spelling: "D:\pics\\" and "D:\pics" both become "D:\pics". Folder columns are
// compared as exact text, so a folder stored or looked up without this step would miss its rows.
std::string trimmedFolder(std::string folder) {
  folder = text::trim(folder);
  // A root keeps its separator: "/" is stopped by the size test, and "C:\" by the test for three
  // characters with a colon second. "C:\\\" loses characters until it is "C:\" and stops there.
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') &&
         !(folder.size() == 3 && folder[1] == ':')) {
    folder.pop_back();
  }
  return folder;
}

// [{name, strength}], as stored and as the CLI prints it.
Json lorasJson(const std::vector<LibraryLora>& loras) {
  Json list = Json::array();
  for (const LibraryLora& lora : loras) {
    list.push_back(Json{{"name", lora.name}, {"strength", lora.strength ? Json(*lora.strength) : Json(nullptr)}});
  }
  return list;
}

// "Foo" and "Bar" give "foo\nbar\n". The line break keeps neighbours apart, so a search for part
// of a name does not match across the end of one and the start of the next.
std::string loraNames(const std::vector<LibraryLora>& loras) {
  std::string names;
  for (const LibraryLora& lora : loras) names += text::toLower(lora.name) + "\n";
  return names;
}

// Reads back what lorasJson wrote, and is lenient about it: text that is not a JSON array gives an
// empty list, and an item that is not an object is passed over, so one odd row does not fail a
// whole search.
std::vector<LibraryLora> lorasFrom(const std::string& text) {
  std::vector<LibraryLora> loras;
  const Json list = parseJsonOrDiscarded(text);
  if (!list.is_array()) return loras;
  for (const Json& item : list) {
    if (!item.is_object()) continue;
    LibraryLora lora;
    lora.name = jsonText(item, "name");
    // A null strength, as lorasJson writes for a missing one, is no number and leaves the field
    // unset rather than 0.
    if (const auto strength = jsonFiniteNumber(jsonMember(item, "strength"))) lora.strength = *strength;
    loras.push_back(std::move(lora));
  }
  return loras;
}

// Call it only after step() has returned SQLITE_ROW, on a statement that selects one of the two
// column lists above. Width, height, seed, steps and cfg may be NULL in the table and then stay
// unset, which keeps "not known" apart from 0.
LibraryImage rowImage(SqliteStatement& row) {
  LibraryImage image;
  image.path = row.column(0).value_or("");
  image.folder = row.column(1).value_or("");
  image.name = row.column(2).value_or("");
  image.size = row.columnInt64(3).value_or(0);
  image.modifiedMs = row.columnInt64(4).value_or(0);
  if (const auto w = row.columnInt64(5)) image.width = static_cast<int>(*w);
  if (const auto h = row.columnInt64(6)) image.height = static_cast<int>(*h);
  image.source = row.column(7).value_or("none");
  image.positive = row.column(8).value_or("");
  image.negative = row.column(9).value_or("");
  image.checkpoint = row.column(10).value_or("");
  image.loras = lorasFrom(row.column(11).value_or("[]"));
  image.seed = row.columnInt64(12);
  image.steps = row.columnInt64(13);
  image.cfg = row.columnDouble(14);
  image.sampler = row.column(15).value_or("");
  image.scheduler = row.column(16).value_or("");
  return image;
}

// A value bound to one '?' of the search statement.
struct Bound {
  // Tells which of the three fields below holds the value; the other two keep their defaults and
  // are not read.
  enum class Kind { Text, Integer, Real } kind;
  std::string text;
  std::int64_t integer = 0;
  double real = 0;
};

// The search statement: fixed SQL fragments only, every value the user typed
// bound as a parameter (and reaching the full-text index as quoted phrases).
struct SearchSql {
  // The n-th '?' in `sql` takes the n-th entry of `values`, so a fragment and its values have to
  // be appended together and in the same order. Nothing checks the pairing before the statement is
  // bound.
  std::string sql;
  std::vector<Bound> values;
  void text(std::string value) { values.push_back({Bound::Kind::Text, std::move(value)}); }
  void integer(std::int64_t value) { values.push_back({Bound::Kind::Integer, {}, value}); }
  void real(double value) { values.push_back({Bound::Kind::Real, {}, 0, value}); }
};

// Builds the statement by appending one condition for each filter the query has set, all joined
// with AND. Nothing here touches the database, so it runs before the lock is taken.
SearchSql searchSql(const LibraryQuery& query, std::size_t limit, const char* columns) {
  SearchSql s;
  s.sql = std::string("SELECT ") + columns + " FROM images i";
  // Words alone (no filter with an index of its own): walking the images in
  // time order and stopping at the limit beats sorting every match of a
  // common word (7 ms against 55 ms at 100,000 images); a rare word costs
  // one walk (9 ms).
  const bool anyWords = std::any_of(query.words.begin(), query.words.end(), hasWordCharacter) ||
                        std::any_of(query.prefixes.begin(), query.prefixes.end(), hasWordCharacter) ||
                        std::any_of(query.negative.begin(), query.negative.end(), hasWordCharacter);
  // A source or a seed has an index of its own that narrows the rows better, and an order by name
  // gains nothing from a walk in time order. INDEXED BY is a demand and not a hint: SQLite refuses
  // the statement if it cannot use that index, so images_modified must stay in the schema.
  if (anyWords && !query.source && !query.seed && query.sort != LibrarySort::Name) {
    s.sql += " INDEXED BY images_modified";
  }
  // The constant condition lets each later fragment start with AND, whichever comes first. A query
  // with no filters selects every image, up to the limit.
  s.sql += " WHERE 1";
  // Words look in everything but the negative prompt, which neg: is for.
  std::string match;
  for (const std::string& word : query.words) {
    // The same test as in `anyWords`, so the index is forced only when a MATCH follows. A word
    // that fails it puts no condition on the search.
    if (!hasWordCharacter(word)) continue;
    // Two words, cat and hat, become two column-limited phrases joined with AND. Each may be found
    // in a different column, so cat in the prompt and hat in the file name is a match.
    match += (match.empty() ? "" : " AND ") + std::string("{positive checkpoint lora_names name} : ") + ftsPhrase(word);
  }
  for (const std::string& word : query.prefixes) {
    if (!hasWordCharacter(word)) continue;
    // The phrase in quotes and then the index's own prefix mark.
    match += (match.empty() ? "" : " AND ") + std::string("{positive checkpoint lora_names name} : ") + ftsPhrase(word) +
             " *";
  }
  for (const std::string& word : query.negative) {
    if (!hasWordCharacter(word)) continue;
    match += (match.empty() ? "" : " AND ") + std::string("negative : ") + ftsPhrase(word);
  }
  if (!match.empty()) {
    // The terms collected above travel as one MATCH expression in one parameter. The rowid of the
    // full-text table is images.id, as content_rowid says, which is why the two can be compared.
    s.sql += " AND i.id IN (SELECT rowid FROM images_text WHERE images_text MATCH ?)";
    s.text(match);
  }
  {
    std::string any;
    // Joined with OR, so one excluded word is enough to drop an image. This is a subquery of its
    // own because NOT in FTS5 needs a term on its left, and a search may consist of excluded words
    // alone. The negative prompt is not looked at here either.
    for (const std::string& word : query.excluded) {
      if (!hasWordCharacter(word)) continue;
      any += (any.empty() ? "" : " OR ") + std::string("{positive checkpoint lora_names name} : ") + ftsPhrase(word);
    }
    if (!any.empty()) {
      s.sql += " AND i.id NOT IN (SELECT rowid FROM images_text WHERE images_text MATCH ?)";
      s.text(any);
    }
  }
  // Part of a name, in any case (the query holds them in lower case; the
  // LoRA names are stored so).
  const std::pair<const std::vector<std::string>*, const char*> parts[] = {
      {&query.models, " AND instr(lower(i.checkpoint), ?) > 0"},
      {&query.loras, " AND instr(i.lora_names, ?) > 0"},
      {&query.samplers, " AND instr(lower(i.sampler), ?) > 0"},
      {&query.folders, " AND instr(lower(i.folder), ?) > 0"},
  };
  // Each value adds its own condition, so several values of one kind must all be found: two model
  // words have to appear in the same checkpoint name, while two LoRA words may come from two
  // different LoRAs of the image.
  for (const auto& [values, condition] : parts) {
    for (const std::string& value : *values) {
      s.sql += condition;
      s.text(text::toLower(value));
    }
  }
  // A NULL column makes a comparison neither true nor false, and WHERE drops the row. Images
  // without a known seed are therefore left out here, and the same goes for steps, cfg and size
  // below.
  if (query.seed) {
    s.sql += " AND i.seed = ?";
    s.integer(*query.seed);
  }
  // Both ends are included, so a range of 20 to 30 finds 20 and 30, and equal ends ask for a
  // single number.
  if (query.steps) {
    s.sql += " AND i.steps BETWEEN ? AND ?";
    s.integer(query.steps->low);
    s.integer(query.steps->high);
  }
  if (query.cfg) {
    // CFG is written with a decimal or two; 7 finds 7.0 but not 7.5.
    s.sql += " AND i.cfg BETWEEN ? AND ?";
    // Both ends are widened a little because decimals such as 7.1 have no exact binary form. A
    // range of 7 to 7 is searched as 6.999999 to 7.000001.
    s.real(query.cfg->low - 1e-6);
    s.real(query.cfg->high + 1e-6);
  }
  if (query.size) {
    s.sql += " AND i.width = ? AND i.height = ?";
    s.integer(query.size->first);
    s.integer(query.size->second);
  }
  if (query.source) {
    s.sql += " AND i.source = ?";
    s.text(*query.source);
  }
  // The start is included and the end below is not: with 1000 and 2000, an image stamped 1000 is
  // found and one stamped 2000 is not. Ranges laid end to end thus never show an image twice.
  if (query.afterMs) {
    s.sql += " AND i.modified >= ?";
    s.integer(*query.afterMs);
  }
  if (query.beforeMs) {
    s.sql += " AND i.modified < ?";
    s.integer(*query.beforeMs);
  }
  switch (query.sort) {
    case LibrarySort::Newest:
      // The id breaks ties: the time indexes hold it, so no sort is needed.
      s.sql += " ORDER BY i.modified DESC, i.id DESC";
      break;
    case LibrarySort::Oldest:
      s.sql += " ORDER BY i.modified ASC, i.id ASC";
      break;
    case LibrarySort::Name:
      // NOCASE ignores case for ASCII letters only. Files of the same name in different folders
      // are then ordered by path, which is unique, so the order is the same on each run.
      s.sql += " ORDER BY i.name COLLATE NOCASE, i.path";
      break;
  }
  s.sql += " LIMIT ?";
  // SQLite takes a negative LIMIT as no limit, and the largest std::size_t would turn into -1 in
  // the cast. Capping it first keeps the number positive. A limit of 0 gives no rows.
  s.integer(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
  return s;
}

// Recognises damage by the wording of SQLite's messages, such as "file is not a database" and
// "database disk image is malformed". It decides whether open() moves the user's file away, so
// passing errors like "database is locked" must not match.
bool damagedFileError(const std::string& error) {
  return error.find("not a database") != std::string::npos || error.find("malformed") != std::string::npos ||
         error.find("corrupt") != std::string::npos;
}

}  // namespace

Json libraryImageJson(const LibraryImage& image) {
  const auto optionalInt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"path", image.path},
              {"source", image.source},
              {"positive", image.positive},
              {"negative", image.negative},
              {"checkpoint", image.checkpoint},
              {"loras", lorasJson(image.loras)},
              {"seed", optionalInt(image.seed)},
              {"steps", optionalInt(image.steps)},
              {"cfg", optionalInt(image.cfg)},
              {"sampler", image.sampler},
              {"width", optionalInt(image.width)},
              {"height", optionalInt(image.height)},
              {"time", image.modifiedMs}};
}

LibraryIndex::LibraryIndex(std::shared_ptr<SqliteConnection> db) : db_(std::move(db)) {}

LibraryIndex::~LibraryIndex() = default;

// A damaged file is renamed, and then a second open with the same schema makes an empty index
// under the old name. Any other error leaves the file where it is and is returned.
Result<std::unique_ptr<LibraryIndex>> LibraryIndex::open(const std::filesystem::path& file, std::string* keptCopy) {
  using Opened = Result<std::unique_ptr<LibraryIndex>>;
  auto opened = SqliteConnection::open(file, kBusyMs, kSchema);
  if (!opened && damagedFileError(opened.error())) {
    // Kept for whoever wants to look at it; the index itself is rebuilt.
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::filesystem::path aside = file;
    // The suffix goes after the whole name, so "library.sqlite3" becomes
    // "library.sqlite3.damaged-" and the seconds since 1970, which keeps copies from different
    // times apart.
    aside += ".damaged-" + std::to_string(stamp);
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    if (ec) return Opened::failure("ライブラリの索引が壊れていて、退避もできませんでした: " + ec.message());
    // SQLite finds these two by the database's name, so left in place they would be taken for the
    // new file's journal. Either may be absent, and the result of removing them is not looked at.
    for (const char* suffix : {"-wal", "-shm"}) {
      std::filesystem::path journal = file;
      journal += suffix;
      std::filesystem::remove(journal, ec);
    }
    // Set before the second attempt, so the caller learns where the old file went even when that
    // attempt fails too. It is left untouched when nothing was moved.
    if (keptCopy) *keptCopy = io::pathToUtf8(aside);
    opened = SqliteConnection::open(file, kBusyMs, kSchema);
  }
  if (!opened) return Opened::failure("ライブラリの索引を開けませんでした: " + opened.error());
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  return std::unique_ptr<LibraryIndex>(new LibraryIndex(opened.value()));
}

// Records the folder only; its images come in through put(). Adding a folder that is already there
// succeeds and changes nothing, while one that is empty after trimming is refused.
Status LibraryIndex::addFolder(const std::string& folder) {
  const std::string path = trimmedFolder(folder);
  if (path.empty()) return Status::failure("フォルダを指定してください。");
  const auto held = db_->lock();
  SqliteStatement insert(db_->handle(), "INSERT OR IGNORE INTO folders (path) VALUES (?1)");
  if (!insert.ok()) return Status::failure(lastError(*db_));
  insert.bindText(1, path);
  if (insert.step() != SQLITE_DONE) return Status::failure(lastError(*db_));
  return okStatus();
}

// The check, the folders and the mark share one transaction, so the mark is not committed without
// the folders it stands for.
Status LibraryIndex::addDefaultFoldersOnce(const std::vector<std::string>& defaults) {
  const auto held = db_->lock();
  SqliteTransaction transaction(db_->handle());
  if (!transaction.ok()) return Status::failure(lastError(*db_));
  SqliteStatement done(db_->handle(), "SELECT 1 FROM done_once WHERE name = 'default_folders'");
  if (!done.ok()) return Status::failure(lastError(*db_));
  const int seen = done.step();
  // The mark was set by an earlier call, and nothing has been written yet, so there is nothing to
  // commit.
  if (seen == SQLITE_ROW) return okStatus();
  if (seen != SQLITE_DONE) return Status::failure(lastError(*db_));
  // An index that already has folders keeps them as they are: the user (or an
  // earlier start) chose them.
  SqliteStatement any(db_->handle(), "SELECT 1 FROM folders LIMIT 1");
  if (!any.ok()) return Status::failure(lastError(*db_));
  const int hasFolders = any.step();
  if (hasFolders != SQLITE_ROW && hasFolders != SQLITE_DONE) return Status::failure(lastError(*db_));
  // SQLITE_DONE on the first step means that the table has no row at all.
  if (hasFolders == SQLITE_DONE) {
    for (const std::string& folder : defaults) {
      const std::string path = trimmedFolder(folder);
      // A blank default is passed over, where addFolder would report it as an error; one bad entry
      // does not cost the others.
      if (path.empty()) continue;
      SqliteStatement insert(db_->handle(), "INSERT OR IGNORE INTO folders (path) VALUES (?1)");
      if (!insert.ok()) return Status::failure(lastError(*db_));
      insert.bindText(1, path);
      if (insert.step() != SQLITE_DONE) return Status::failure(lastError(*db_));
    }
  }
  // Written whether or not defaults were added. Without it, an index that already had folders
  // would be given the defaults once the user had removed them all.
  SqliteStatement mark(db_->handle(), "INSERT OR IGNORE INTO done_once (name) VALUES ('default_folders')");
  if (!mark.ok() || mark.step() != SQLITE_DONE) return Status::failure(lastError(*db_));
  if (!transaction.commit()) return Status::failure(lastError(*db_));
  return okStatus();
}

// The schema ties the two tables together by text alone, with no foreign key, so both deletes have
// to be made here. The folder is matched exactly: images recorded under another library folder
// inside this one keep their rows. A folder the index does not know removes nothing and is a
// success.
Status LibraryIndex::removeFolder(const std::string& folder) {
  const std::string path = trimmedFolder(folder);
  const auto held = db_->lock();
  SqliteTransaction transaction(db_->handle());
  if (!transaction.ok()) return Status::failure(lastError(*db_));
  for (const char* sql : {"DELETE FROM images WHERE folder = ?1", "DELETE FROM folders WHERE path = ?1"}) {
    SqliteStatement statement(db_->handle(), sql);
    if (!statement.ok()) return Status::failure(lastError(*db_));
    statement.bindText(1, path);
    if (statement.step() != SQLITE_DONE) return Status::failure(lastError(*db_));
  }
  if (!transaction.commit()) return Status::failure(lastError(*db_));
  return okStatus();
}

Result<std::vector<std::string>> LibraryIndex::folders() {
  using Folders = Result<std::vector<std::string>>;
  const auto held = db_->lock();
  SqliteStatement query(db_->handle(), "SELECT path FROM folders ORDER BY path");
  if (!query.ok()) return Folders::failure(lastError(*db_));
  std::vector<std::string> out;
  int rc = SQLITE_ROW;
  while ((rc = query.step()) == SQLITE_ROW) out.push_back(query.column(0).value_or(""));
  // A loop that ends with anything but SQLITE_DONE was cut short, and the partial list is dropped
  // rather than passed off as the full one.
  if (rc != SQLITE_DONE) return Folders::failure(lastError(*db_));
  return out;
}

Result<std::map<std::string, LibraryFileStamp>> LibraryIndex::stamps(const std::string& folder) {
  using Stamps = Result<std::map<std::string, LibraryFileStamp>>;
  const auto held = db_->lock();
  SqliteStatement query(db_->handle(), "SELECT path, size, modified FROM images WHERE folder = ?1");
  if (!query.ok()) return Stamps::failure(lastError(*db_));
  // put() stores the trimmed form, so the name has to be trimmed here too. A folder without rows
  // gives an empty map, not a failure.
  query.bindText(1, trimmedFolder(folder));
  std::map<std::string, LibraryFileStamp> out;
  int rc = SQLITE_ROW;
  while ((rc = query.step()) == SQLITE_ROW) {
    out.emplace(query.column(0).value_or(""),
                LibraryFileStamp{query.columnInt64(1).value_or(0), query.columnInt64(2).value_or(0)});
  }
  if (rc != SQLITE_DONE) return Stamps::failure(lastError(*db_));
  return out;
}

// If a path appears twice in the list, the later entry wins through the conflict clause. The
// folder of an image is not checked against `folders`; rows of an unlisted folder can be searched
// but are missing from the folder counts in stats(). A row that fails ends the call before the
// commit.
Status LibraryIndex::put(const std::vector<LibraryImage>& images) {
  if (images.empty()) return okStatus();
  const auto held = db_->lock();
  SqliteTransaction transaction(db_->handle());
  if (!transaction.ok()) return Status::failure(lastError(*db_));
  // An update keeps the row (and its id), so the triggers replace its text.
  SqliteStatement upsert(db_->handle(),
                         "INSERT INTO images (path, folder, name, size, modified, width, height, source, positive,"
                         " negative, checkpoint, loras, lora_names, seed, steps, cfg, sampler, scheduler)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)"
                         " ON CONFLICT(path) DO UPDATE SET folder = excluded.folder, name = excluded.name,"
                         " size = excluded.size, modified = excluded.modified, width = excluded.width,"
                         " height = excluded.height, source = excluded.source, positive = excluded.positive,"
                         " negative = excluded.negative, checkpoint = excluded.checkpoint, loras = excluded.loras,"
                         " lora_names = excluded.lora_names, seed = excluded.seed, steps = excluded.steps,"
                         " cfg = excluded.cfg, sampler = excluded.sampler, scheduler = excluded.scheduler");
  if (!upsert.ok()) return Status::failure(lastError(*db_));
  for (const LibraryImage& image : images) {
    // One prepared statement serves all the images. SQLite refuses new bindings on a statement
    // that has been stepped and not reset, so this comes first.
    sqlite3_reset(upsert.get());
    // A reset keeps the old bindings. Without this line an image with no seed that follows one
    // with seed 42 would be stored with 42, because the optional values below are bound only when
    // they are set.
    sqlite3_clear_bindings(upsert.get());
    upsert.bindText(1, image.path);
    upsert.bindText(2, trimmedFolder(image.folder));
    upsert.bindText(3, image.name);
    upsert.bindInt64(4, image.size);
    upsert.bindInt64(5, image.modifiedMs);
    // A parameter left unbound is stored as NULL, which rowImage reads back as unset.
    if (image.width) upsert.bindInt64(6, *image.width);
    if (image.height) upsert.bindInt64(7, *image.height);
    upsert.bindText(8, image.source);
    upsert.bindText(9, image.positive);
    upsert.bindText(10, image.negative);
    upsert.bindText(11, image.checkpoint);
    // The LoRAs are stored twice from the same list: as JSON with spelling and strengths kept, for
    // reading back, and as lower-case names, for searching. The two must be written together.
    upsert.bindText(12, dumpJson(lorasJson(image.loras)));
    upsert.bindText(13, loraNames(image.loras));
    if (image.seed) upsert.bindInt64(14, *image.seed);
    if (image.steps) upsert.bindInt64(15, *image.steps);
    if (image.cfg) upsert.bindDouble(16, *image.cfg);
    upsert.bindText(17, image.sampler);
    upsert.bindText(18, image.scheduler);
    if (upsert.step() != SQLITE_DONE) return Status::failure(lastError(*db_));
  }
  if (!transaction.commit()) return Status::failure(lastError(*db_));
  return okStatus();
}

// A path the index does not hold is no error; its DELETE simply matches nothing. The delete
// trigger takes the matching text out of the full-text table.
Status LibraryIndex::remove(const std::vector<std::string>& paths) {
  if (paths.empty()) return okStatus();
  const auto held = db_->lock();
  SqliteTransaction transaction(db_->handle());
  if (!transaction.ok()) return Status::failure(lastError(*db_));
  SqliteStatement erase(db_->handle(), "DELETE FROM images WHERE path = ?1");
  if (!erase.ok()) return Status::failure(lastError(*db_));
  for (const std::string& path : paths) {
    // The single parameter is bound again on every turn, so unlike in put() no old value can
    // remain and the bindings need no clearing.
    sqlite3_reset(erase.get());
    erase.bindText(1, path);
    if (erase.step() != SQLITE_DONE) return Status::failure(lastError(*db_));
  }
  if (!transaction.commit()) return Status::failure(lastError(*db_));
  return okStatus();
}

Result<std::optional<LibraryImage>> LibraryIndex::image(const std::string& path) {
  using Found = Result<std::optional<LibraryImage>>;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM images i WHERE i.path = ?1";
  const auto held = db_->lock();
  SqliteStatement statement(db_->handle(), sql.c_str());
  if (!statement.ok()) return Found::failure(lastError(*db_));
  statement.bindText(1, path);
  const int rc = statement.step();
  // `path` is unique, so one step tells the whole answer: a row is the image, SQLITE_DONE is a
  // success with nothing in it, and anything else is a failure.
  if (rc == SQLITE_ROW) return std::optional<LibraryImage>(rowImage(statement));
  if (rc != SQLITE_DONE) return Found::failure(lastError(*db_));
  return std::optional<LibraryImage>();
}

// Collects what searchEach hands out. If that fails partway, the images gathered so far are
// dropped and only the error is returned.
Result<std::vector<LibraryImage>> LibraryIndex::search(const LibraryQuery& query, std::size_t limit, Columns columns) {
  std::vector<LibraryImage> out;
  if (Status found = searchEach(query, limit, columns, [&](LibraryImage&& image) { out.push_back(std::move(image)); });
      !found) {
    return Result<std::vector<LibraryImage>>::failure(found.error());
  }
  return out;
}

Status LibraryIndex::searchEach(const LibraryQuery& query, std::size_t limit, Columns columns,
                                const std::function<void(LibraryImage&&)>& each) {
  using Found = Status;
  // The choice of columns affects only what is returned. Words are still looked up in the prompts
  // and LoRA names when those are left out of the rows.
  const SearchSql s = searchSql(query, limit, columns == Columns::All ? kColumns : kColumnsWithoutPrompts);
  const auto held = db_->lock();
  SqliteStatement statement(db_->handle(), s.sql.c_str());
  if (!statement.ok()) return Found::failure("検索できませんでした: " + lastError(*db_));
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    const Bound& value = s.values[i];
    // SQLite counts parameters from 1, the vector from 0.
    const int index = static_cast<int>(i + 1);
    switch (value.kind) {
      case Bound::Kind::Text:
        statement.bindText(index, value.text);
        break;
      case Bound::Kind::Integer:
        statement.bindInt64(index, value.integer);
        break;
      case Bound::Kind::Real:
        statement.bindDouble(index, value.real);
        break;
    }
  }
  int rc = SQLITE_ROW;
  while ((rc = statement.step()) == SQLITE_ROW) each(rowImage(statement));
  // Rows come one step at a time, so `each` may already have been given images when this failure
  // is returned. A caller that needs all or nothing has to discard them itself, as search() does.
  if (rc != SQLITE_DONE) return Found::failure("検索できませんでした: " + lastError(*db_));
  return okStatus();
}

// The lock is held across all the queries, so no other user of this connection that takes it can
// change the rows between one count and the next.
Result<LibraryStats> LibraryIndex::stats(std::size_t top) {
  using Stats = Result<LibraryStats>;
  LibraryStats stats;
  const auto held = db_->lock();
  // Runs one query that gives a name and a number in each row. `limited` must be true only for SQL
  // that contains ?1, as there is otherwise no parameter to bind `top` to.
  const auto counts = [&](const char* sql, std::vector<LibraryCount>& into, bool limited) -> Status {
    SqliteStatement query(db_->handle(), sql);
    if (!query.ok()) return Status::failure(lastError(*db_));
    if (limited) query.bindInt64(1, static_cast<std::int64_t>(top));
    int rc = SQLITE_ROW;
    while ((rc = query.step()) == SQLITE_ROW) {
      into.push_back({query.column(0).value_or(""), query.columnInt64(1).value_or(0)});
    }
    if (rc != SQLITE_DONE) return Status::failure(lastError(*db_));
    return okStatus();
  };
  std::vector<LibraryCount> total;
  // The folder counts start from `folders` and not from `images`, so a folder with no images is
  // still listed, with 0. Only the checkpoints are cut to `top` in SQL, and images without a
  // checkpoint are left out there.
  for (const auto& [sql, into, limited] : std::initializer_list<std::tuple<const char*, std::vector<LibraryCount>*, bool>>{
           {"SELECT 'all', count(*) FROM images", &total, false},
           {"SELECT f.path, (SELECT count(*) FROM images i WHERE i.folder = f.path) FROM folders f ORDER BY f.path",
            &stats.folders, false},
           {"SELECT source, count(*) AS n FROM images GROUP BY source ORDER BY n DESC, source", &stats.sources, false},
           {"SELECT checkpoint, count(*) AS n FROM images WHERE checkpoint <> '' GROUP BY checkpoint"
            " ORDER BY n DESC, checkpoint LIMIT ?1",
            &stats.checkpoints, true}}) {
    if (Status s = counts(sql, *into, limited); !s) return Stats::failure(s.error());
  }
  stats.images = total.empty() ? 0 : total.front().count;
  // LoRAs: each image's list, counted by name.
  SqliteStatement loras(db_->handle(), "SELECT loras FROM images WHERE loras <> '[]'");
  if (!loras.ok()) return Stats::failure(lastError(*db_));
  std::map<std::string, std::int64_t> byName;
  int rc = SQLITE_ROW;
  while ((rc = loras.step()) == SQLITE_ROW) {
    // Names are counted as they are spelled in the stored JSON, so two spellings that differ in
    // case are separate entries, although a search treats them alike. A LoRA listed twice in one
    // image counts twice.
    for (const LibraryLora& lora : lorasFrom(loras.column(0).value_or("[]"))) ++byName[lora.name];
  }
  if (rc != SQLITE_DONE) return Stats::failure(lastError(*db_));
  for (const auto& [name, count] : byName) stats.loras.push_back({name, count});
  // The map hands the names over in order, and a stable sort keeps that order among equal counts:
  // a 2, b 5, c 2 becomes b, a, c. The checkpoints get the same order from their SQL.
  std::stable_sort(stats.loras.begin(), stats.loras.end(),
                   [](const LibraryCount& a, const LibraryCount& b) { return a.count > b.count; });
  // Cut only after sorting, since the most used names are not known before every row has been
  // counted.
  if (stats.loras.size() > top) stats.loras.resize(top);
  return stats;
}

std::filesystem::path libraryIndexFile(const std::optional<std::filesystem::path>& appDataFolder) {
  return applicationFile(appDataFolder, "library.sqlite3");
}

}  // namespace varnook::frontend
