/*
 * Keeps an index of model files in one SQLite table and answers searches and filter counts from a
 * sorted copy of it in memory. A scan walks the folders, compares what it finds with the stored
 * stamps, reads just the new or changed models on several threads, writes them in batches and
 * finally drops what is gone. Two locks divide the work: mutex_ guards the copy in memory and
 * db_->lock() the connection. Where both are held, mutex_ is taken first, so no code may ask for
 * mutex_ while it holds the connection. Hashes are stored with the size and time they were
 * computed for, and count only while both still match.
 */
#include "frontend/models/model_catalog_file.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/io/file_io.h"
#include "base/io/random_access_file.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/models/model_kind_names.h"
#include "frontend/services/sqlite_database.h"

namespace varnook::frontend {

namespace fs = std::filesystem;

// One model as held in memory: the entry handed out to callers, the stamp a scan compares, and the
// two texts that index() derives for searching and sorting.
struct ModelCatalogFile::Row {
  ModelEntry entry;
  ModelFileStamp stamp;
  // The size and time the hash was computed for.
  std::int64_t hashSize = -1;
  // Like hashSize, -1 stands for no hash, which is also the column's default in the table.
  std::int64_t hashModifiedMs = -1;
  // The line breaks keep a search word from matching across two fields, since queryWords splits on
  // them and no word can contain one.
  std::string haystack;  // the searched texts, lower case, one a line
  std::string sortKey;
};

namespace {

// An existing table is left as it is by CREATE TABLE IF NOT EXISTS. A column added here is
// therefore missing from an index made earlier, and the probe in open() then refuses that file.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS models ("
    " path TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, root TEXT NOT NULL, relative_folder TEXT NOT NULL,"
    " file_name TEXT NOT NULL, size INTEGER NOT NULL, modified INTEGER NOT NULL, sidecars TEXT NOT NULL,"
    " preview TEXT NOT NULL, model_name TEXT NOT NULL, version_name TEXT NOT NULL, base_model TEXT NOT NULL,"
    " trigger_words TEXT NOT NULL, description TEXT NOT NULL, source_url TEXT NOT NULL,"
    " training_base_model TEXT NOT NULL, resolution TEXT NOT NULL, top_tags TEXT NOT NULL, family TEXT NOT NULL,"
    " notes TEXT NOT NULL, sha256 TEXT NOT NULL DEFAULT '', hash_size INTEGER NOT NULL DEFAULT -1,"
    " hash_modified INTEGER NOT NULL DEFAULT -1);";

// The order is a contract: rowFrom reads these by position from 0, bindRow binds them by position
// from 1, and the insert in scan() has one placeholder for each of the 23. A change here has to be
// made in all of them and in kSchema.
constexpr const char* kColumns =
    "path, kind, root, relative_folder, file_name, size, modified, sidecars, preview, model_name, version_name,"
    " base_model, trigger_words, description, source_url, training_base_model, resolution, top_tags, family, notes,"
    " sha256, hash_size, hash_modified";

constexpr int kBusyMs = 2000;
// New and changed models read, then written, per batch: progress and Stop
// go at this pace.
constexpr std::size_t kBatch = 512;
// Caps both the thread count that scan() settles on and the helpers inParallel starts.
constexpr unsigned kMaxThreads = 16;
// Notes kept in one scan's report.
constexpr std::size_t kMaxReportNotes = 200;
// The hash reads the file in pieces of this size.
constexpr std::size_t kHashChunk = 1024 * 1024;

std::string lastError(SqliteConnection& db) { return sqliteErrorText(db.handle(), "model index is not open"); }

// Judged by the wording of SQLite's messages, such as "file is not a database" or "database disk
// image is malformed". Errors that say nothing about the content, such as a locked file, must not
// match, because open() moves a matching file aside.
bool damagedFileError(const std::string& error) {
  return error.find("not a database") != std::string::npos || error.find("malformed") != std::string::npos ||
         error.find("corrupt") != std::string::npos;
}

// Lists kept a line apiece (the readers keep newlines out of each item).
std::string joinLines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += '\n';
    out += item;
  }
  return out;
}

// The inverse of joinLines. Empty text gives no items instead of one empty item, so a model
// without trigger words comes back without any. "a\nb" gives "a" at 0 to 1 and "b" at 2 to 3;
// start then becomes 4, past the size of 3, and the loop ends.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// One tag a line, the name and its count parted by a tab; tagsFrom reads the same form back.
std::string tagsText(const std::vector<ModelTag>& tags) {
  std::string out;
  for (const ModelTag& tag : tags) {
    if (!out.empty()) out += '\n';
    out += tag.tag + '\t' + std::to_string(tag.count);
  }
  return out;
}

std::vector<ModelTag> tagsFrom(const std::string& text) {
  std::vector<ModelTag> tags;
  for (const std::string& line : splitLines(text)) {
    // Searched from the end, so a tab inside the tag's own name stays part of the name.
    const auto tab = line.rfind('\t');
    if (tab == std::string::npos) continue;
    int count = 0;
    // std::stoi throws on text that is no number and on one too large for an int; such a line is
    // skipped and the other tags are kept.
    try {
      count = std::stoi(line.substr(tab + 1));
    } catch (const std::exception&) {
      continue;
    }
    tags.push_back({line.substr(0, tab), count});
  }
  return tags;
}

// Plain ASCII is lowered by hand, and text::toLower is called only when some byte is 0x80 or
// above. The haystack and the query both go through here, which is what makes their comparison
// ignore case.
std::string lowered(std::string_view s) {
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return text::toLower(s);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Derives the search text and sort key from the entry. It has to run again whenever one of the
// fields used here changes, or searches go on matching the old text; the hash is not among them.
void index(ModelCatalogFile::Row& row) {
  const ModelEntry& e = row.entry;
  std::string all = e.fileName + '\n' + e.relativeFolder + '\n' + e.modelName + '\n' + e.versionName + '\n' +
                    e.baseModel + '\n' + e.trainingBaseModel + '\n' + e.family;
  for (const std::string& word : e.triggerWords) all += '\n' + word;
  for (const ModelTag& tag : e.topTags) all += '\n' + tag.tag;
  row.haystack = lowered(all);
  row.sortKey = lowered(e.fileName);
}

// The path settles equal file names, so the order does not depend on how the rows arrived and a
// limited search cuts at the same place each time.
bool sortedBefore(const ModelCatalogFile::Row& a, const ModelCatalogFile::Row& b) {
  if (a.sortKey != b.sortKey) return a.sortKey < b.sortKey;
  return a.entry.path < b.entry.path;
}

// Builds a row from a query that selected kColumns, in that order. NULL columns fall back to empty
// text, 0 or -1, and an unknown kind is taken as a checkpoint.
ModelCatalogFile::Row rowFrom(SqliteStatement& s) {
  ModelCatalogFile::Row row;
  ModelEntry& e = row.entry;
  e.path = s.column(0).value_or("");
  e.kind = kModelKindNames.parse(s.column(1).value_or("")).value_or(ModelKind::Checkpoint);
  e.root = s.column(2).value_or("");
  e.relativeFolder = s.column(3).value_or("");
  e.fileName = s.column(4).value_or("");
  // Not stored, but put together from two columns: "styles" and "ink.safetensors" give
  // "styles/ink.safetensors".
  e.comfyName = e.relativeFolder.empty() ? e.fileName : e.relativeFolder + "/" + e.fileName;
  e.size = s.columnInt64(5).value_or(0);
  e.modifiedMs = s.columnInt64(6).value_or(0);
  // Size and time are stored once and serve both the entry and the stamp; only the sidecars part
  // has a column of its own.
  row.stamp = {e.size, e.modifiedMs, s.column(7).value_or("")};
  e.previewPath = s.column(8).value_or("");
  e.modelName = s.column(9).value_or("");
  e.versionName = s.column(10).value_or("");
  e.baseModel = s.column(11).value_or("");
  e.triggerWords = splitLines(s.column(12).value_or(""));
  e.description = s.column(13).value_or("");
  e.sourceUrl = s.column(14).value_or("");
  e.trainingBaseModel = s.column(15).value_or("");
  e.resolution = s.column(16).value_or("");
  e.topTags = tagsFrom(s.column(17).value_or(""));
  e.family = s.column(18).value_or("");
  e.notes = splitLines(s.column(19).value_or(""));
  e.sha256 = s.column(20).value_or("");
  row.hashSize = s.columnInt64(21).value_or(-1);
  row.hashModifiedMs = s.columnInt64(22).value_or(-1);
  index(row);
  return row;
}

// Parameters count from 1, so each number is one higher than the column rowFrom reads for the same
// field.
void bindRow(SqliteStatement& s, const ModelCatalogFile::Row& row) {
  const ModelEntry& e = row.entry;
  s.bindText(1, e.path);
  s.bindText(2, kModelKindNames.name(e.kind));
  s.bindText(3, e.root);
  s.bindText(4, e.relativeFolder);
  s.bindText(5, e.fileName);
  s.bindInt64(6, e.size);
  s.bindInt64(7, e.modifiedMs);
  s.bindText(8, row.stamp.sidecars);
  s.bindText(9, e.previewPath);
  s.bindText(10, e.modelName);
  s.bindText(11, e.versionName);
  s.bindText(12, e.baseModel);
  s.bindText(13, joinLines(e.triggerWords));
  s.bindText(14, e.description);
  s.bindText(15, e.sourceUrl);
  s.bindText(16, e.trainingBaseModel);
  s.bindText(17, e.resolution);
  s.bindText(18, tagsText(e.topTags));
  s.bindText(19, e.family);
  // Notes are one line each.
  std::vector<std::string> notes = e.notes;
  // A line break left inside a note would turn it into two notes when splitLines reads the column
  // back.
  for (std::string& note : notes) std::replace(note.begin(), note.end(), '\n', ' ');
  s.bindText(20, joinLines(notes));
  s.bindText(21, e.sha256);
  s.bindInt64(22, row.hashSize);
  s.bindInt64(23, row.hashModifiedMs);
}

// The same look as the scan's, so that a hash's stamp compares with the scan's.
std::optional<std::pair<std::int64_t, std::int64_t>> stampNow(const fs::path& file) {
  return modelFileSizeAndTime(file);
}

// Most frequent first. Equal counts are ordered by value, since the map's own order is unspecified
// and the filter lists could otherwise change places between calls.
std::vector<ModelFacet> facets(const std::unordered_map<std::string, int>& counts) {
  std::vector<ModelFacet> out;
  out.reserve(counts.size());
  for (const auto& [value, count] : counts) out.push_back({value, count});
  std::sort(out.begin(), out.end(), [](const ModelFacet& a, const ModelFacet& b) {
    return a.count != b.count ? a.count > b.count : a.value < b.value;
  });
  return out;
}

// Notes past the limit are dropped silently, so a scan with thousands of faulty files still gives
// a bounded report.
void note(ModelScanReport& report, std::string text) {
  if (report.notes.size() < kMaxReportNotes) report.notes.push_back(std::move(text));
}

}  // namespace

// The entry's own base model, else the one it was trained on. The filter and the counts in
// baseModels() both use it, so a value offered in the list finds the models counted for it.
std::string shownBaseModel(const ModelEntry& entry) {
  return entry.baseModel.empty() ? entry.trainingBaseModel : entry.baseModel;
}

namespace {

// The query's words, lower case, each to be found somewhere.
std::vector<std::string> queryWords(const std::string& query) {
  std::vector<std::string> words;
  const std::string lower = lowered(query);
  std::size_t start = 0;
  while (start < lower.size()) {
    const std::size_t end = std::min(lower.find_first_of(" \t\n\r", start), lower.size());
    if (end > start) words.push_back(lower.substr(start, end - start));
    start = end + 1;
  }
  // U+3000 (the ideographic space) is three bytes: split on it as well.
  std::vector<std::string> out;
  for (const std::string& word : words) {
    std::size_t at = 0;
    while (at <= word.size()) {
      // In "anime", U+3000, "ink" the space is found at byte 5, which gives "anime"; the search
      // goes on at 8 and gives "ink". When none is left, next is the word's size and the step of 3
      // ends the loop.
      const std::size_t next = std::min(word.find("\u3000", at), word.size());
      if (next > at) out.push_back(word.substr(at, next - at));
      at = next + 3;
    }
  }
  return out;
}

// A filter that is not set lets everything pass; those that are set must all hold.
bool passesFilters(const ModelEntry& e, const ModelQuery& q) {
  if (q.kind && e.kind != *q.kind) return false;
  if (!q.baseModel.empty() && shownBaseModel(e) != q.baseModel) return false;
  if (!q.folder.empty()) {
    // The folder itself or anything below it. The character after the prefix has to be a slash, so
    // "sdxl" takes "sdxl/styles" but not "sdxl-old", where it is a hyphen.
    const bool inside = e.relativeFolder == q.folder ||
                        (e.relativeFolder.size() > q.folder.size() && e.relativeFolder.rfind(q.folder, 0) == 0 &&
                         (e.relativeFolder[q.folder.size()] == '/' || q.folder.back() == '/'));
    if (!inside) return false;
  }
  // The left side is true for a model without a preview. With true wanted, an empty path gives
  // true == true and is refused; with false wanted, it gives true == false and passes.
  if (q.hasPreview && e.previewPath.empty() == *q.hasPreview) return false;
  if (!q.family.empty() && e.family != q.family) return false;
  return true;
}

// Every word has to occur, in whichever field and order; no words at all match every row.
bool hasWords(const std::string& haystack, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (haystack.find(word) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

// The keys differ from the field names in places: "name" is the file name, "folder" the relative
// folder and "time" the modification time in milliseconds. Renaming one changes the output for
// whoever reads this JSON.
Json modelEntryJson(const ModelEntry& e) {
  Json tags = Json::array();
  for (const ModelTag& tag : e.topTags) tags.push_back(Json{{"tag", tag.tag}, {"count", tag.count}});
  return Json{{"kind", kModelKindNames.name(e.kind)},
              {"name", e.fileName},
              {"comfyName", e.comfyName},
              {"folder", e.relativeFolder},
              {"root", e.root},
              {"path", e.path},
              {"size", e.size},
              {"time", e.modifiedMs},
              {"preview", e.previewPath},
              {"modelName", e.modelName},
              {"versionName", e.versionName},
              {"baseModel", e.baseModel},
              {"triggerWords", e.triggerWords},
              {"description", e.description},
              {"sourceUrl", e.sourceUrl},
              {"trainingBaseModel", e.trainingBaseModel},
              {"resolution", e.resolution},
              {"topTags", tags},
              {"family", e.family},
              {"sha256", e.sha256},
              {"shortHash", e.shortHash()},
              {"notes", e.notes}};
}

ModelCatalogFile::ModelCatalogFile(std::shared_ptr<SqliteConnection> db) : db_(std::move(db)) {}

// Defined here because destroying the rows needs the complete Row, which only this file declares.
ModelCatalogFile::~ModelCatalogFile() = default;

// Opens the index, and starts a new one when the content of the file is damaged. Any other failure
// is returned with the file left in place. keptCopy may be null; it is written only when a damaged
// file was set aside.
Result<std::unique_ptr<ModelCatalogFile>> ModelCatalogFile::open(const fs::path& file, std::string* keptCopy) {
  using Opened = Result<std::unique_ptr<ModelCatalogFile>>;
  auto opened = SqliteConnection::open(file, kBusyMs, kSchema);
  if (!opened && damagedFileError(opened.error())) {
    // Kept for whoever wants to look at it; the catalogue itself is rebuilt by a scan.
    const auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path aside = file;
    aside += ".damaged-" + std::to_string(stamp);
    std::error_code ec;
    // Without a successful rename the second open would meet the same damaged file, so a failure
    // ends here.
    fs::rename(file, aside, ec);
    if (ec) return Opened::failure("モデルの索引が壊れていて、退避もできませんでした: " + ec.message());
    // SQLite keeps its write-ahead log beside the database under the same name. Leftovers from the
    // damaged file must not be taken for those of the new one. Removing a file that does not exist
    // is no error, and the result is not looked at.
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::path journal = file;
      journal += suffix;
      fs::remove(journal, ec);
    }
    if (keptCopy) *keptCopy = io::pathToUtf8(aside);
    opened = SqliteConnection::open(file, kBusyMs, kSchema);
  }
  if (!opened) return Opened::failure("モデルの索引を開けませんでした: " + opened.error());
  // A file whose rows cannot be read is no index either: found now, not at the first search.
  std::unique_ptr<ModelCatalogFile> catalog(new ModelCatalogFile(opened.value()));
  {
    const auto held = catalog->db_->lock();
    // Prepared but never stepped: this is enough to find a missing table or column, and costs
    // nothing on a large index.
    SqliteStatement probe(catalog->db_->handle(), (std::string("SELECT ") + kColumns + " FROM models LIMIT 1").c_str());
    if (!probe.ok()) return Opened::failure("モデルの索引を読めませんでした: " + lastError(*catalog->db_));
  }
  return catalog;
}

// The entries are read from the file at the first look (a scan alone, as
// the command line runs it, needs the stamps only).
void ModelCatalogFile::ensureLoaded() const {
  if (loaded_) return;
  std::vector<Row> rows;
  {
    const auto held = db_->lock();
    const std::string sql = std::string("SELECT ") + kColumns + " FROM models";
    SqliteStatement query(db_->handle(), sql.c_str());
    if (query.ok()) {
      while (query.step() == SQLITE_ROW) rows.push_back(rowFrom(query));
    }
  }
  std::sort(rows.begin(), rows.end(), sortedBefore);
  rows_ = std::move(rows);
  reindexPaths();
  loaded_ = true;
}

// byPath_ holds positions in rows_, so it has to be rebuilt after every sort or replacement of the
// rows; an old position would point at another model.
void ModelCatalogFile::reindexPaths() const {
  byPath_.clear();
  byPath_.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) byPath_.emplace(rows_[i].entry.path, i);
}

std::size_t ModelCatalogFile::size() const {
  std::lock_guard lock(mutex_);
  ensureLoaded();
  return rows_.size();
}

namespace {

// What the scan compares a model with, and the hash it may keep.
struct Known {
  ModelKind kind = ModelKind::Checkpoint;
  std::string root;
  ModelFileStamp stamp;
  std::string sha256;
  std::int64_t hashSize = -1;
  std::int64_t hashModifiedMs = -1;
  bool seen = false;  // found by this scan
};

// Runs `work(i)` for every i below `count` on up to `threads` threads (this
// one among them), each taking the next index.
void inParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  // Also guards the subtraction below: a count of 0 would make the unsigned number of helpers wrap
  // round. For the same reason threads must be at least 1, which the clamp in scan() sees to.
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    // The atomic increment hands each index to exactly one thread, so slow items do not hold up a
    // fixed share of the others.
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> helpers;
  // The calling thread works too, hence one helper fewer: 3 items on 8 threads start 2 helpers.
  const unsigned extra = std::min<unsigned>(threads, static_cast<unsigned>(std::min<std::size_t>(count, kMaxThreads))) - 1;
  for (unsigned i = 0; i < extra; ++i) helpers.emplace_back(run);
  run();
  for (std::thread& helper : helpers) helper.join();
}

// Gives a folder the absolute form that scan() looks up among the stored roots. Trailing slashes
// go, so "/models/loras//" becomes "/models/loras", but "/" and a drive such as "C:/" keep theirs,
// because "C:" alone means something else on Windows.
std::string absoluteRoot(const std::string& folder) {
  std::string root = text::trim(folder);
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\') && !(root.size() == 3 && root[1] == ':')) {
    root.pop_back();
  }
  std::error_code ec;
  const fs::path made = fs::absolute(io::pathFromUtf8(root), ec);
  const std::string absolute = io::pathToUtf8(ec ? io::pathFromUtf8(root) : made.lexically_normal());
#ifdef _WIN32
  return text::withForwardSlashes(absolute);
#else
  return absolute;
#endif
}

}  // namespace

ModelScanReport ModelCatalogFile::scan(const std::vector<ModelFolder>& folders,
                                       const std::function<void(const ModelScanProgress&)>& progress,
                                       StopSignal& stop) {
  // Held for the whole scan, so two scans never overlap. It is separate from mutex_, which is
  // taken only briefly at the start and the end, so searches go on answering from the loaded rows
  // meanwhile.
  std::lock_guard scanning(scanning_);
  ModelScanReport report;
  const unsigned cores = static_cast<unsigned>(std::max(1, QThread::idealThreadCount()));
  // A readerThreads_ of 0 means one thread per core. The result stays within 1 to 16, so 24 cores
  // give 16.
  const unsigned threads = std::clamp(readerThreads_ ? readerThreads_ : cores, 1u, kMaxThreads);

  // What the index knows: from the entries when they are loaded, else the
  // stamps alone from the file, read while the folders are walked.
  std::unordered_map<std::string, Known> known;
  bool fromRows = false;
  {
    std::lock_guard lock(mutex_);
    if (loaded_) {
      fromRows = true;
      known.reserve(rows_.size());
      for (const Row& row : rows_) {
        known.emplace(row.entry.path, Known{row.entry.kind, row.entry.root, row.stamp, row.entry.sha256, row.hashSize,
                                            row.hashModifiedMs, false});
      }
    }
  }
  const auto readKnown = [this, &known] {
    const auto held = db_->lock();
    SqliteStatement query(db_->handle(),
                          "SELECT path, kind, root, size, modified, sidecars, sha256, hash_size, hash_modified FROM models");
    if (!query.ok()) return;
    while (query.step() == SQLITE_ROW) {
      Known k;
      k.kind = kModelKindNames.parse(query.column(1).value_or("")).value_or(ModelKind::Checkpoint);
      k.root = query.column(2).value_or("");
      k.stamp = {query.columnInt64(3).value_or(0), query.columnInt64(4).value_or(0), query.column(5).value_or("")};
      k.sha256 = query.column(6).value_or("");
      k.hashSize = query.columnInt64(7).value_or(-1);
      k.hashModifiedMs = query.columnInt64(8).value_or(-1);
      known.emplace(query.column(0).value_or(""), std::move(k));
    }
  };
  // Declared after known and readKnown, which the thread uses: locals are destroyed in reverse
  // order, so the join comes before either of them goes away.
  std::jthread reading;  // joined on every way out
  if (!fromRows) reading = std::jthread(readKnown);
  ModelWalkLimits limits;
  limits.threads = threads;
  ModelWalk walk = walkModelFolders(folders, progress, stop, limits);
  // From here on known is read by this thread and the helpers, so the loading has to be complete;
  // a half-filled map would make known models look new.
  if (reading.joinable()) reading.join();
  for (std::string& text : walk.notes) note(report, std::move(text));
  report.stopped = walk.stopped;

  std::vector<std::size_t> toRead;
  // A stopped walk skips the comparison altogether, so nothing is read or written after it.
  for (std::size_t i = 0; i < walk.models.size() && !report.stopped; ++i) {
    const WalkedModel& model = walk.models[i];
    const auto it = known.find(model.path);
    if (it != known.end()) it->second.seen = true;
    // Kind and root count as well as the stamp: a file whose folder is now listed under another
    // kind has to be written again although its bytes are the same.
    if (it != known.end() && it->second.stamp == model.stamp && it->second.kind == model.kind &&
        it->second.root == model.root) {
      ++report.unchanged;
    } else {
      toRead.push_back(i);
    }
  }

  // New and changed models are read on the readers and written a batch at a time.
  std::vector<Row> written;
  written.reserve(toRead.size());
  ModelScanProgress p;
  p.foldersDone = walk.foldersDone;
  p.filesSeen = static_cast<int>(walk.models.size());
  bool writeFailed = false;
  for (std::size_t start = 0; start < toRead.size() && !writeFailed; start += kBatch) {
    if (stop.stopRequested()) {
      report.stopped = true;
      break;
    }
    // 1300 models to read make batches of 512, 512 and 276.
    const std::size_t count = std::min(kBatch, toRead.size() - start);
    std::vector<Row> batch(count);
    // char and not bool, because std::vector<bool> packs its values into shared bytes, and the
    // threads below set neighbouring elements at the same time.
    std::vector<char> vanished(count, 0);
    // Each call writes only its own elements of batch and vanished, and only looks things up in
    // known, so the helpers need no lock.
    inParallel(count, threads, [&](std::size_t i) {
      const std::size_t at = toRead[start + i];
      const WalkedModel& model = walk.models[at];
      // Gone since the walk: not read, and not kept.
      if (!modelFileSizeAndTime(io::pathFromUtf8(model.path))) {
        vanished[i] = 1;
        return;
      }
      Row& row = batch[i];
      row.entry = readModelEntry(model, model.stamp);
      row.stamp = model.stamp;
      // A hash computed for these very bytes stays.
      const auto it = known.find(model.path);
      // The sidecars are left out of this test on purpose of the stamp's size and time: when only
      // a sidecar changed, the model is read again but its hash is carried over.
      if (it != known.end() && !it->second.sha256.empty() && it->second.hashSize == row.stamp.size &&
          it->second.hashModifiedMs == row.stamp.modifiedMs) {
        row.entry.sha256 = it->second.sha256;
        row.hashSize = it->second.hashSize;
        row.hashModifiedMs = it->second.hashModifiedMs;
      }
      index(row);
    });
    {
      // One transaction for the whole batch, with the connection held only for the writing and not
      // for the slower reading above.
      const auto held = db_->lock();
      SqliteTransaction transaction(db_->handle());
      const std::string sql = std::string("INSERT OR REPLACE INTO models (") + kColumns +
                              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17,"
                              " ?18, ?19, ?20, ?21, ?22, ?23)";
      SqliteStatement upsert(db_->handle(), sql.c_str());
      bool ok = transaction.ok() && upsert.ok();
      for (std::size_t i = 0; i < count && ok; ++i) {
        if (vanished[i]) continue;
        const Row& row = batch[i];
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        sqlite3_reset(upsert.get());
        sqlite3_clear_bindings(upsert.get());
        bindRow(upsert, row);
        ok = upsert.step() == SQLITE_DONE;
      }
      if (!ok || !transaction.commit()) {
        note(report, "モデルの索引に書き込めませんでした: " + lastError(*db_));
        writeFailed = true;
        // Leaves the loop over the batches before this one is counted or added to written, so the
        // report and the rows in memory cover committed batches only.
        break;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (vanished[i]) {
        // Unmarked again, so that the removal below treats it like a model the walk did not find.
        if (const auto it = known.find(walk.models[toRead[start + i]].path); it != known.end()) it->second.seen = false;
        continue;
      }
      Row& row = batch[i];
      (known.count(row.entry.path) ? report.changed : report.added)++;
      for (const std::string& text : row.entry.notes) note(report, row.entry.path + ": " + text);
      written.push_back(std::move(row));
    }
    p.filesRead += static_cast<int>(count - static_cast<std::size_t>(std::count(vanished.begin(), vanished.end(), 1)));
    p.current = walk.models[toRead[start + count - 1]].path;
    if (progress) progress(p);
  }

  // What is no longer found: below a folder listed to the end, or below a
  // folder that is no longer scanned at all. A folder that could not be
  // listed (a share that is offline) keeps its models.
  const bool finished = !report.stopped && !writeFailed;
  std::unordered_set<std::string> complete(walk.completeRoots.begin(), walk.completeRoots.end());
  std::unordered_set<std::string> scannedRoots;
  for (const ModelFolder& folder : folders) scannedRoots.insert(absoluteRoot(folder.path));
  std::unordered_set<std::string> gone;
  if (finished) {
    for (const auto& [path, k] : known) {
      // With "D:/loras" scanned but offline, the root is not complete yet is still among the
      // scanned ones, so its models stay. Once that folder is taken off the list, the second test
      // holds and they go.
      if (!k.seen && (complete.count(k.root) || !scannedRoots.count(k.root))) gone.insert(path);
    }
  }
  if (!gone.empty()) {
    const auto held = db_->lock();
    SqliteTransaction transaction(db_->handle());
    SqliteStatement erase(db_->handle(), "DELETE FROM models WHERE path = ?1");
    bool ok = transaction.ok() && erase.ok();
    for (const std::string& path : gone) {
      if (!ok) break;
      sqlite3_reset(erase.get());
      erase.bindText(1, path);
      ok = erase.step() == SQLITE_DONE;
    }
    if (ok && transaction.commit()) {
      report.removed = static_cast<int>(gone.size());
    } else {
      note(report, "消えたモデルを索引から外せませんでした: " + lastError(*db_));
      // The rows are still in the file, so they must not be taken out of the total or the rows in
      // memory either.
      gone.clear();
    }
  }
  // Changed models are already part of known: 100 known, 5 added and 3 gone make 102.
  report.total = static_cast<int>(known.size() + static_cast<std::size_t>(report.added) - gone.size());

  // Loaded entries follow the file; unloaded ones are read from it when first looked at.
  std::lock_guard lock(mutex_);
  // Asks loaded_ again instead of relying on fromRows, as a search may have loaded the rows during
  // the scan. Those may already include some written batches, which is why replaced takes the
  // earlier copy of each path out first.
  if (loaded_ && (!written.empty() || !gone.empty())) {
    std::vector<Row> rows;
    rows.reserve(rows_.size() + written.size());
    std::unordered_set<std::string> replaced;
    for (const Row& row : written) replaced.insert(row.entry.path);
    for (Row& row : rows_) {
      if (!gone.count(row.entry.path) && !replaced.count(row.entry.path)) rows.push_back(std::move(row));
    }
    for (Row& row : written) rows.push_back(std::move(row));
    std::sort(rows.begin(), rows.end(), sortedBefore);
    rows_ = std::move(rows);
    reindexPaths();
  }
  return report;
}

// Goes through the rows in their sorted order, so a limit keeps the first ones by file name. A
// limit of 0 or less means no limit.
std::vector<ModelEntry> ModelCatalogFile::search(const ModelQuery& query) const {
  const std::vector<std::string> words = queryWords(query.text);
  const std::size_t limit = query.limit > 0 ? static_cast<std::size_t>(query.limit) : SIZE_MAX;
  std::vector<ModelEntry> out;
  std::lock_guard lock(mutex_);
  ensureLoaded();
  for (const Row& row : rows_) {
    if (out.size() >= limit) break;
    if (!passesFilters(row.entry, query) || !hasWords(row.haystack, words)) continue;
    out.push_back(row.entry);
  }
  return out;
}

std::optional<ModelEntry> ModelCatalogFile::entry(const std::string& path) const {
  std::lock_guard lock(mutex_);
  ensureLoaded();
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return std::nullopt;
  return rows_[it->second].entry;
}

// Returns the stored hash when size and time still match, else reads the file and stores the
// result for a catalogued path. A path that is not in the index gets its hash too, but nothing is
// kept.
Result<std::string> ModelCatalogFile::hash(const std::string& path,
                                           const std::function<void(const ModelHashProgress&)>& progress,
                                           StopSignal& stop) {
  using Hashed = Result<std::string>;
  const fs::path file = io::pathFromUtf8(path);
  const auto before = stampNow(file);
  if (!before) return Hashed::failure("ファイルが見つかりません（移動または削除されたかもしれません）: " + path);
  // The hash kept for this path, and the size and time it was computed for.
  bool catalogued = false;
  {
    const auto held = db_->lock();
    SqliteStatement kept(db_->handle(), "SELECT sha256, hash_size, hash_modified FROM models WHERE path = ?1");
    if (kept.ok()) {
      kept.bindText(1, path);
      if (kept.step() == SQLITE_ROW) {
        catalogued = true;
        const std::string sha = kept.column(0).value_or("");
        if (!sha.empty() && kept.columnInt64(1).value_or(-1) == before->first &&
            kept.columnInt64(2).value_or(-1) == before->second) {
          return sha;
        }
      }
    }
  }
  // Neither lock is held here, so searches and a scan can go on while a large file is read.
  Hashed computed = sha256OfFile(file, progress, stop);
  if (!computed) return computed;
  const auto afterHash = stampNow(file);
  if (!afterHash) return Hashed::failure("ハッシュの計算中にファイルがなくなりました: " + path);
  // A file written to during the reading could give a hash that mixes old and new bytes; it is
  // refused here, before it could be stored under a stamp.
  if (*afterHash != *before) return Hashed::failure("ハッシュの計算中にファイルが変わりました。もう一度お試しください: " + path);
  if (!catalogued) return computed;

  {
    const auto held = db_->lock();
    SqliteStatement update(db_->handle(),
                           "UPDATE models SET sha256 = ?1, hash_size = ?2, hash_modified = ?3 WHERE path = ?4");
    if (update.ok()) {
      update.bindText(1, *computed);
      update.bindInt64(2, before->first);
      update.bindInt64(3, before->second);
      update.bindText(4, path);
      // A hash that could not be kept is still the right answer now.
      update.step();
    }
  }
  // Taken only after the connection's lock was released in the block above, which keeps to the
  // order ensureLoaded sets.
  std::lock_guard lock(mutex_);
  if (loaded_) {
    const auto it = byPath_.find(path);
    if (it != byPath_.end()) {
      // Changed in place: the hash is part of neither the search text nor the sort key, so no new
      // index or sort is needed.
      Row& row = rows_[it->second];
      row.entry.sha256 = *computed;
      row.hashSize = before->first;
      row.hashModifiedMs = before->second;
    }
  }
  return computed;
}

std::vector<ModelFacet> ModelCatalogFile::baseModels() const {
  std::unordered_map<std::string, int> counts;
  std::lock_guard lock(mutex_);
  ensureLoaded();
  for (const Row& row : rows_) {
    const std::string base = shownBaseModel(row.entry);
    if (!base.empty()) ++counts[base];
  }
  return facets(counts);
}

// Counts the models directly in each folder, without those in its sub-folders; models at the top
// of a root have no relative folder and are left out.
std::vector<ModelFacet> ModelCatalogFile::folders() const {
  std::unordered_map<std::string, int> counts;
  std::lock_guard lock(mutex_);
  ensureLoaded();
  for (const Row& row : rows_) {
    if (!row.entry.relativeFolder.empty()) ++counts[row.entry.relativeFolder];
  }
  return facets(counts);
}

Result<std::unique_ptr<ModelCatalog>> openModelCatalog(const fs::path& file, std::string* keptCopy) {
  auto opened = ModelCatalogFile::open(file, keptCopy);
  if (!opened) return Result<std::unique_ptr<ModelCatalog>>::failure(opened.error());
  return std::unique_ptr<ModelCatalog>(std::move(opened).value());
}

namespace {

// Puts off opening the index until the first call that needs it, then passes every call on. If the
// opening failed, scan() reports the reason as a note and hash() as its failure, while the other
// calls give empty results.
class CatalogOpenedWhenUsed final : public ModelCatalog {
 public:
  explicit CatalogOpenedWhenUsed(fs::path file) : file_(std::move(file)) {}

  ModelScanReport scan(const std::vector<ModelFolder>& folders,
                       const std::function<void(const ModelScanProgress&)>& progress, StopSignal& stop) override {
    if (ModelCatalog* c = opened()) return c->scan(folders, progress, stop);
    ModelScanReport report;
    report.notes.push_back(error());
    return report;
  }
  std::vector<ModelEntry> search(const ModelQuery& query) const override {
    const ModelCatalog* c = opened();
    return c ? c->search(query) : std::vector<ModelEntry>{};
  }
  std::optional<ModelEntry> entry(const std::string& path) const override {
    const ModelCatalog* c = opened();
    return c ? c->entry(path) : std::nullopt;
  }
  Result<std::string> hash(const std::string& path, const std::function<void(const ModelHashProgress&)>& progress,
                           StopSignal& stop) override {
    if (ModelCatalog* c = opened()) return c->hash(path, progress, stop);
    return Result<std::string>::failure(error());
  }
  std::vector<ModelFacet> baseModels() const override {
    const ModelCatalog* c = opened();
    return c ? c->baseModels() : std::vector<ModelFacet>{};
  }
  std::vector<ModelFacet> folders() const override {
    const ModelCatalog* c = opened();
    return c ? c->folders() : std::vector<ModelFacet>{};
  }

 private:
  // Opened once; a failure is kept, not tried again on every call.
  ModelCatalog* opened() const {
    // Callers that arrive together wait here until the first has finished opening. Since catalog_
    // and error_ are written only inside this call, they can be read after it without a lock.
    std::call_once(once_, [this] {
      if (file_.empty()) {
        error_ = "アプリのデータフォルダが見つからないため、モデルの索引を作れません。";
        return;
      }
      auto made = ModelCatalogFile::open(file_);
      if (made) {
        catalog_ = std::move(made).value();
      } else {
        error_ = made.error();
      }
    });
    return catalog_.get();
  }
  std::string error() const {
    // Makes sure the opening was attempted, as error_ is not filled in before that.
    opened();
    return error_;
  }

  fs::path file_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<ModelCatalogFile> catalog_;
  mutable std::string error_;
};

}  // namespace

std::shared_ptr<ModelCatalog> openModelCatalogWhenUsed(fs::path file) {
  return std::make_shared<CatalogOpenedWhenUsed>(std::move(file));
}

fs::path modelCatalogFile(const std::optional<fs::path>& appDataFolder) {
  return applicationFile(appDataFolder, "models.sqlite3");
}

// Hashes the file piece by piece, so memory use stays at one chunk whatever the size. Stop is
// looked at before each piece. The result is lower-case hex.
Result<std::string> sha256OfFile(const fs::path& file, const std::function<void(const ModelHashProgress&)>& progress,
                                 StopSignal& stop) {
  using Hashed = Result<std::string>;
  auto opened = io::RandomAccessFile::open(file);
  if (!opened) return Hashed::failure("ファイルを開けませんでした: " + io::pathToUtf8(file) + ": " + opened.error());
  QCryptographicHash sha(QCryptographicHash::Sha256);
  // The size is taken once: bytes added later are not read, and a file that got shorter makes
  // readAt fail. An empty file skips the loop and gives the SHA-256 of no data.
  const std::uint64_t total = opened->size();
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kHashChunk, std::max<std::uint64_t>(total, 1))),
                     '\0');
  ModelHashProgress p{0, static_cast<std::int64_t>(total)};
  for (std::uint64_t at = 0; at < total;) {
    if (stop.stopRequested()) return Hashed::failure("ハッシュの計算を止めました。");
    // A file of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - at));
    if (!opened->readAt(at, buffer.data(), length)) {
      return Hashed::failure("ハッシュの計算中にファイルを読めなくなりました（移動、削除、または短くなった）: " +
                             io::pathToUtf8(file));
    }
    sha.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(length)));
    at += length;
    p.done = static_cast<std::int64_t>(at);
    if (progress) progress(p);
  }
  return sha.result().toHex().toStdString();
}

// Hashes the models that have no hash yet, one after the other through the catalogue, which stores
// each result. What was finished before a stop is therefore kept, and the next run goes on with
// the rest.
ModelHashAllReport hashUnhashedModels(ModelCatalog& catalog,
                                      const std::function<void(const ModelHashAllProgress&)>& progress,
                                      StopSignal& stop) {
  ModelHashAllReport report;
  ModelQuery all;
  all.limit = INT_MAX;
  std::vector<ModelEntry> todo;
  for (ModelEntry& e : catalog.search(all)) {
    if (e.sha256.empty()) todo.push_back(std::move(e));
  }
  // Smallest first, so a run that is stopped early has finished as many models as it could.
  std::stable_sort(todo.begin(), todo.end(), [](const ModelEntry& a, const ModelEntry& b) { return a.size < b.size; });
  ModelHashAllProgress p;
  p.filesTotal = static_cast<int>(todo.size());
  for (const ModelEntry& e : todo) p.bytesTotal += e.size;
  for (const ModelEntry& e : todo) {
    if (stop.stopRequested()) {
      report.stopped = true;
      break;
    }
    p.current = e.path;
    const std::int64_t base = p.bytesDone;
    Result<std::string> hashed = catalog.hash(
        e.path,
        [&](const ModelHashProgress& h) {
          // h.done counts within one file, so the bytes of the files before it are added: with 300
          // done before, 50 bytes into the next file show 350.
          p.bytesDone = base + h.done;
          if (progress) progress(p);
        },
        stop);
    if (hashed) {
      ++report.hashed;
    } else if (stop.stopRequested()) {
      report.stopped = true;
      break;
    } else {
      ++report.failed;
      if (report.notes.size() < kMaxReportNotes) report.notes.push_back(hashed.error());
    }
    // Set to the file's full size whatever was reported, since a stored hash comes back without
    // progress calls and a failed file may end halfway. The total is thus reached even when some
    // files fail.
    p.bytesDone = base + e.size;
    ++p.filesDone;
    if (progress) progress(p);
  }
  return report;
}

}  // namespace varnook::frontend
