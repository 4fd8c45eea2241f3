#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/common/notices_controller.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/generation/history/generation_records_store.h"
#include "frontend/generation/history/history_restore.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/local_store.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

struct HistoryServices {
  std::shared_ptr<CoreClient> core;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Random> random;
  std::shared_ptr<TaskRunner> tasks;
  // The recent generation history; none keeps it in memory only.
  std::shared_ptr<RecentHistoryStore> history;
  NoticesController* notices = nullptr;
  // Holds the records and the recent history this controller loads and restores from.
  GenerationController* generation = nullptr;
};

// What a restore reads from the other areas: the screen as it is (prompts,
// settings, model selection, mode, ticks, blocklist) and ComfyUI's model names.
struct HistoryInputs {
  std::function<RestoreTarget()> current = [] { return RestoreTarget{}; };
  std::function<ModelNameOptions()> modelNames = [] { return ModelNameOptions{}; };
};

// Generation records and the recent history: loaded at start, the records
// file written after every run, the record offered for the current image (the
// restore card), and restoring prompts and settings from a record or a
// history entry. A restore changes other areas: the controller announces it
// and the shell applies it.
class HistoryController : public QObject {
  Q_OBJECT

 public:
  HistoryController(HistoryServices services, HistoryInputs inputs, QObject* parent = nullptr);

  // The record offered for the current image, if any.
  const std::optional<GenerationRestoreCandidate>& restoreCandidate() const { return candidate_; }
  // Where the records are kept (a file path, or the storage kind when there is none).
  const std::string& recordsPath() const { return recordsPath_; }
  const std::string& recordsStorage() const { return recordsStorage_; }
  // A records write is running or waiting.
  bool recordsBusy() const { return writer_->busy(); }

  // The recent history and the generation records, read as tasks.
  void load();
  // Looks the image up among our records, then among the recent history.
  std::optional<GenerationRestoreCandidate> findRecordFor(const std::string& imageName,
                                                          const std::string& sourcePath) const;
  // Offers a found record on the restore card.
  void offerRestore(GenerationRestoreCandidate candidate);
  void setRestoreCandidate(std::optional<GenerationRestoreCandidate> candidate);
  // The restore card's "通常の画像解析を行う": the card goes, the image is analysed.
  void analyzeInstead();

  void restoreFromRecord(RestoreScope scope, const GenerationRecord& record);
  void restoreFromHistoryEntry(const HistoryEntry& entry, RestoreScope scope, bool randomSeed,
                               const std::string& logLabel = {});
  void showHistoryEntry(const HistoryEntry& entry);
  void useSeed(std::optional<double> seed);
  void clearHistory();
  // "保存先を開く", "画像を開く" and the cards' open buttons: `label` names
  // what is opened in the notices ("保存先", "画像").
  void openOutputPath(const std::string& label, const std::string& path);

 signals:
  void changed();
  // The shell sets the restored sections of `outcome.target` on the other areas.
  void restoreRequested(const RestoreOutcome& outcome);
  // The user chose to analyse the current image instead of restoring it.
  void analysisRequested();
  // A records write ended (a close may be waiting for it).
  void recordsSaved();

 private:
  void finishRestore(const RestoreOutcome& outcome);

  HistoryServices services_;
  HistoryInputs inputs_;
  std::unique_ptr<GenerationRecordsWriter> writer_;
  std::optional<GenerationRestoreCandidate> candidate_;
  std::string recordsPath_;
  std::string recordsStorage_;
};

}  // namespace varnook::frontend
