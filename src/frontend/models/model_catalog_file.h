#pragma once

// The model catalogue kept in a database file of its own (models.sqlite3 in
// the application's folder, beside the image library's). Every entry is
// held in memory as well: a search walks the entries, the file only keeps
// them between runs. A rescan reads only the models whose size or time, or
// whose preview or information file, changed; hashes are kept with the
// size and time they were computed for.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "frontend/models/model_catalog.h"
#include "frontend/models/model_catalog_scan.h"

namespace varnook::frontend {

class SqliteConnection;

class ModelCatalogFile final : public ModelCatalog {
 public:
  // Opens or creates the file and loads its entries. A file that is not a
  // usable index is moved aside (its name + ".damaged-<time>", told through
  // `keptCopy`) and a new one is made: the catalogue is rebuilt by a scan.
  static Result<std::unique_ptr<ModelCatalogFile>> open(const std::filesystem::path& file,
                                                         std::string* keptCopy = nullptr);
  ~ModelCatalogFile() override;
  ModelCatalogFile(const ModelCatalogFile&) = delete;
  ModelCatalogFile& operator=(const ModelCatalogFile&) = delete;

  ModelScanReport scan(const std::vector<ModelFolder>& folders,
                       const std::function<void(const ModelScanProgress&)>& progress, StopSignal& stop) override;
  std::vector<ModelEntry> search(const ModelQuery& query) const override;
  std::optional<ModelEntry> entry(const std::string& path) const override;
  Result<std::string> hash(const std::string& path, const std::function<void(const ModelHashProgress&)>& progress,
                           StopSignal& stop) override;
  std::vector<ModelFacet> baseModels() const override;
  std::vector<ModelFacet> folders() const override;

  std::size_t size() const;
  // Readers for the scan's new and changed files; 0: one per core.
  void setReaderThreads(unsigned threads) { readerThreads_ = threads; }

  struct Row;

 private:
  explicit ModelCatalogFile(std::shared_ptr<SqliteConnection> db);
  // Called with mutex_ held.
  void ensureLoaded() const;
  void reindexPaths() const;

  std::shared_ptr<SqliteConnection> db_;
  unsigned readerThreads_ = 0;
  std::mutex scanning_;       // one scan at a time
  mutable std::mutex mutex_;  // the rows below
  mutable bool loaded_ = false;
  mutable std::vector<Row> rows_;  // sorted by name for the search
  mutable std::unordered_map<std::string, std::size_t> byPath_;
};

// ModelCatalogFile::open, as the interface the browser holds.
Result<std::unique_ptr<ModelCatalog>> openModelCatalog(const std::filesystem::path& file,
                                                       std::string* keptCopy = nullptr);

// A catalogue that opens `file` at its first use (on the task runner, where
// every call comes from), so that the window's start-up touches no file. When
// the file cannot be opened, every call says so: a scan with a note, a hash
// with the error, the searches with nothing.
std::shared_ptr<ModelCatalog> openModelCatalogWhenUsed(std::filesystem::path file);

// models.sqlite3 in the application's folder below `appDataFolder`, or an
// empty path without one.
std::filesystem::path modelCatalogFile(const std::optional<std::filesystem::path>& appDataFolder);

// The base model shown for an entry and used by the filter: the information
// file's, else the header's training base model.
std::string shownBaseModel(const ModelEntry& entry);

// The JSON object `varnook-cli models search` prints for an entry.
Json modelEntryJson(const ModelEntry& entry);

// The SHA-256 (lower-case hex) of a file, read in bounded pieces; stops on
// `stop`, fails when the file goes away or shrinks while it is read.
Result<std::string> sha256OfFile(const std::filesystem::path& file,
                                 const std::function<void(const ModelHashProgress&)>& progress, StopSignal& stop);

struct ModelHashAllProgress {
  int filesDone = 0;
  int filesTotal = 0;
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  std::string current;
};

struct ModelHashAllReport {
  int hashed = 0;
  int failed = 0;
  bool stopped = false;
  std::vector<std::string> notes;  // one per file that failed, bounded
};

// Hashes every catalogued model that has no hash yet, smallest first (the
// LoRAs a user looks up most are the small ones). A straight-line job for
// the task runner.
ModelHashAllReport hashUnhashedModels(ModelCatalog& catalog,
                                      const std::function<void(const ModelHashAllProgress&)>& progress,
                                      StopSignal& stop);

}  // namespace varnook::frontend
