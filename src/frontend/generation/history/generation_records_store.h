#pragma once

#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frontend/generation/history/generation_record.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/local_store.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

// Where the records live when there is no core (and where a load falls back
// to when the core's file cannot be read).
inline constexpr const char* kGenerationRecordsLocalStoreKey = "varnook.generationMetadataRecords.v1";

struct GenerationRecordsLoad {
  std::vector<GenerationRecord> records;
  std::string storageKind;  // "app_data_json" or "local_storage"
  std::string path;         // the records file; empty without the core or when the core could not name it
  // The file exists but could not be read as records: it must be copied
  // aside before anything is written over it.
  bool fileNeedsKeeping = false;
  // Why the file was passed over, for the developer console only.
  std::optional<std::string> consoleWarning;
};

// The records from the replies of read_generation_history_records and
// generation_history_records_path. A file that cannot be read, or whose text
// is not JSON, is passed over for the local-store copy; only a local-store
// copy that is not JSON is an error.
Result<GenerationRecordsLoad> generationRecordsFromReplies(const CommandReply& readReply, const CommandReply& pathReply,
                                                           const LocalStore& store, std::string_view nowIso,
                                                           Random& random);
// Without the core: the local-store copy only.
Result<GenerationRecordsLoad> generationRecordsFromLocalStore(const LocalStore& store, std::string_view nowIso,
                                                              Random& random);
// Blocking (tasks, the CLI); `core` may be null (no desktop core).
Result<GenerationRecordsLoad> loadGenerationRecords(CoreClient* core, const LocalStore& store,
                                                    std::string_view nowIso, Random& random);

// What a writer knows about the records file between saves.
struct RecordsFileState {
  // Unknown until a load (or the first save) has looked at the file.
  std::optional<bool> needsKeeping;
  std::string path;
};
RecordsFileState recordsFileStateOf(const GenerationRecordsLoad& load);

struct RecordsSaveOutcome {
  Status status = okStatus();
  std::size_t newRecordCount = 0;
  std::optional<std::string> keptCopyPath;
  // Diagnostic log lines in order: the kept copy, then saved / path, or the
  // warning.
  std::vector<std::string> logLines;
  RecordsFileState fileState;  // after this save
};

// Writes {version 1, first 500 records, updatedAt now}: through the core when
// there is one, else to the local store. A damaged file is first copied
// aside (preserve_generation_history_records); if that fails nothing is
// written, so a damaged file is never lost. Blocking: call it from a task.
RecordsSaveOutcome saveGenerationRecords(CoreClient* core, LocalStore& store, RecordsFileState fileState,
                                         const std::vector<GenerationRecord>& records, std::size_t newRecordCount,
                                         std::string_view nowIso);

// The one writer of the records. Lives on the UI thread; each save runs as a
// task, and only one at a time: a save asked for while one is running waits,
// and of several waiting lists only the latest is written (it holds the
// others' records, since each list is the merge of everything so far). So
// an older list can never land after a newer one, whatever order the core
// runs its commands in.
class GenerationRecordsWriter : public QObject {
  Q_OBJECT

 public:
  GenerationRecordsWriter(TaskRunner& runner, std::shared_ptr<CoreClient> core, std::shared_ptr<LocalStore> store,
                          std::shared_ptr<Clock> clock, QObject* parent = nullptr);

  // What the start-up load found out about the file.
  void setLoaded(const GenerationRecordsLoad& load);
  void save(std::vector<GenerationRecord> records, std::size_t newRecordCount);

  // A write is running or waiting for the one before it.
  bool busy() const { return running_ || pending_.has_value(); }
  const RecordsFileState& fileState() const { return fileState_; }

  // Called on the UI thread after every write (not for lists that a later
  // one replaced; their new records are counted in the later outcome).
  std::function<void(const RecordsSaveOutcome&)> onSaved;

 private:
  void startNext();

  TaskRunner& runner_;
  std::shared_ptr<CoreClient> core_;
  std::shared_ptr<LocalStore> store_;
  std::shared_ptr<Clock> clock_;
  RecordsFileState fileState_;
  std::optional<std::vector<GenerationRecord>> pending_;
  std::size_t pendingNewCount_ = 0;
  bool running_ = false;
};

}  // namespace varnook::frontend
