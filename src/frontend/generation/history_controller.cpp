/*
 * Connects history storage to the screen: it loads the recent entries and the generation records,
 * has new records saved, finds the record behind an image and carries out restores. Lists and
 * previews go to the GenerationController, messages to the notices. What a restore or a seed
 * request does is worked out by free functions that return an outcome; the methods here only apply
 * it. candidate_ holds the match on offer, and changed() follows when it is set or cleared.
 */
#include "frontend/generation/history_controller.h"

#include <chrono>

namespace varnook::frontend {

namespace {

std::int64_t nowMillis(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

HistoryController::HistoryController(HistoryServices services, HistoryInputs inputs, QObject* parent)
    : QObject(parent), services_(std::move(services)), inputs_(std::move(inputs)) {
  writer_ = std::make_unique<GenerationRecordsWriter>(*services_.tasks, services_.core, services_.store,
                                                      services_.clock);
  connect(services_.generation, &GenerationController::recordsAdded, this,
          [this](const std::vector<GenerationRecord>& added) {
            // The writer gets the whole current list plus the number of new records, not just the
            // new ones.
            writer_->save(services_.generation->output().records, added.size());
          });
  writer_->onSaved = [this](const RecordsSaveOutcome& outcome) {
    for (const std::string& line : outcome.logLines) services_.notices->appendDiagnosticLog(line);
    // A failed save is logged as well, and recordsSaved() is still emitted, so listeners cannot
    // take the signal as proof of success.
    if (!outcome.status) {
      services_.notices->appendDiagnosticLog(
          "generation metadata save warning: " +
          (outcome.status.error().empty() ? std::string("unknown") : outcome.status.error()));
    }
    // The writer starts the next write after this returns.
    emit recordsSaved();
  };
}

// The two tasks are independent and may finish in either order, so neither result handler relies
// on the other.
void HistoryController::load() {
  // Both loads read files (the records through the core, the recent history
  // with its images from the store): tasks, never the UI thread.
  if (services_.history) {
    services_.tasks->run<std::vector<HistoryEntry>>(
        this,
        [history = services_.history, store = services_.store](TaskControl&) {
          (void)migrateRecentHistory(*store, *history);
          // Migration comes first so that entries moved from the old key are part of this load;
          // when it fails, the stored list is still read.
          return loadRecentHistory(*history);
        },
        [this](const TaskResult<std::vector<HistoryEntry>>& result) {
          if (result.ok()) services_.generation->setRecentHistory(*result.value);
        });
  }
  services_.tasks->run<Result<GenerationRecordsLoad>>(
      this,
      [core = services_.core, store = services_.store, clock = services_.clock,
       random = services_.random](TaskControl&) {
        return loadGenerationRecords(core.get(), *store, isoUtcMillis(clock->now()), *random);
      },
      [this](const TaskResult<Result<GenerationRecordsLoad>>& result) {
        // Two layers can fail: the task itself, or the load inside a task that ran. Either way the
        // records on screen stay and the writer is not given a load.
        if (!result.ok() || !*result.value) {
          std::string why = result.ok() ? result.value->error() : result.error;
          services_.notices->appendDiagnosticLog("generation metadata load warning: " +
                                                 (why.empty() ? std::string("unknown") : why));
          return;
        }
        const GenerationRecordsLoad& load = **result.value;
        writer_->setLoaded(load);
        // Records a run added meanwhile stay in front of the loaded ones.
        services_.generation->setRecords(mergeGenerationRecords(load.records, services_.generation->output().records));
        recordsPath_ = load.path;
        recordsStorage_ = load.storageKind;
        services_.notices->appendDiagnosticLog("generation metadata loaded: " + std::to_string(load.records.size()));
        services_.notices->appendDiagnosticLog("generation metadata storage: " +
                                               (load.path.empty() ? load.storageKind : load.path));
      });
}

// Saved records win over recent entries, and the text beside the record in the candidate tells
// which of the two matched.
std::optional<GenerationRestoreCandidate> HistoryController::findRecordFor(const std::string& imageName,
                                                                           const std::string& sourcePath) const {
  services_.notices->appendDiagnosticLog("generation metadata lookup: " + imageName);
  const GenerationOutputState& output = services_.generation->output();
  if (auto found = findGenerationRecord(output.records, imageName, sourcePath)) {
    return GenerationRestoreCandidate{std::move(*found), "internal_json"};
  }
  // Records only: the entries (with their images) are not copied.
  const std::string now = isoUtcMillis(services_.clock->now());
  std::vector<GenerationRecord> derived;
  // An entry that yields no record is skipped; the derived records serve this lookup only and are
  // not saved.
  for (const HistoryEntry& entry : output.recent) {
    if (auto record = buildGenerationRecord(entry, now, *services_.random)) derived.push_back(std::move(*record));
  }
  if (auto fromHistory = findGenerationRecord(derived, imageName, sourcePath)) {
    return GenerationRestoreCandidate{std::move(*fromHistory), "recent_history"};
  }
  return std::nullopt;
}

void HistoryController::offerRestore(GenerationRestoreCandidate candidate) {
  // Copied out first, because the move below may leave candidate.record empty.
  const std::string recordId = candidate.record.id;
  candidate_ = std::move(candidate);
  services_.notices->appendDiagnosticLog("generation metadata matched: " + recordId);
  services_.notices->showToast("生成情報を検出しました。復元方法を選択できます。");
  emit changed();
}

void HistoryController::setRestoreCandidate(std::optional<GenerationRestoreCandidate> candidate) {
  candidate_ = std::move(candidate);
  emit changed();
}

void HistoryController::analyzeInstead() {
  // Clears the offer first, so changed() goes out before analysisRequested() and directly
  // connected listeners find no candidate.
  setRestoreCandidate(std::nullopt);
  emit analysisRequested();
}

void HistoryController::finishRestore(const RestoreOutcome& outcome) {
  // Goes out before the candidate is dropped and before the toast, so directly connected slots
  // have run by the time the result is announced.
  emit restoreRequested(outcome);
  if (outcome.clearRestoreCandidate) candidate_.reset();
  for (const std::string& line : outcome.logLines) services_.notices->appendDiagnosticLog(line);
  if (!outcome.toast.empty()) services_.notices->showToast(outcome.toast, outcome.toastTone);
  emit changed();
}

void HistoryController::restoreFromRecord(RestoreScope scope, const GenerationRecord& record) {
  // The outcome is complete before finishRestore can reset candidate_, so `record` may be the
  // candidate's own. The frontend:: prefix is needed, since the member of the same name hides the
  // free function.
  finishRestore(frontend::restoreFromRecord(scope, record, inputs_.current()));
}

void HistoryController::restoreFromHistoryEntry(const HistoryEntry& entry, RestoreScope scope, bool randomSeed,
                                                const std::string& logLabel) {
  const ModelNameOptions names = inputs_.modelNames();
  finishRestore(frontend::restoreFromHistoryEntry(entry, scope, randomSeed, logLabel, inputs_.current(),
                                                  names.checkpointNames, names.vaeNames));
}

// Only the preview changes: no settings are restored, candidate_ stays and changed() is not
// emitted.
void HistoryController::showHistoryEntry(const HistoryEntry& entry) {
  const ShowHistoryOutcome outcome = frontend::showHistoryEntry(entry);
  services_.generation->showPreview(outcome.preview);
  for (const std::string& line : outcome.logLines) services_.notices->appendDiagnosticLog(line);
  services_.notices->showToast(outcome.toast, outcome.toastTone);
}

void HistoryController::useSeed(std::optional<double> seed) {
  const UseSeedOutcome outcome = frontend::useSeed(seed, nowMillis(*services_.clock));
  // Without a usable seed there is no request to apply; the log lines and the toast still go out.
  if (outcome.request) services_.generation->applySeedRequest(outcome.request->seed);
  for (const std::string& line : outcome.logLines) services_.notices->appendDiagnosticLog(line);
  services_.notices->showToast(outcome.toast, outcome.toastTone);
}

void HistoryController::clearHistory() {
  // The history service may be null, as in load(); the list on screen is emptied in either case,
  // and the generation records stay.
  if (services_.history) (void)clearRecentHistory(*services_.history);
  services_.generation->setRecentHistory({});
  services_.notices->appendDiagnosticLog("history cleared");
  services_.notices->showToast("軽量履歴をクリアしました。", ToastTone::Warning);
}

void HistoryController::openOutputPath(const std::string& label, const std::string& path) {
  if (path.empty()) {
    services_.notices->showToast(label + "はまだ保存されていません。", ToastTone::Warning);
    return;
  }
  // `label` is captured by value because the reply can arrive after this method has returned.
  services_.core->call("open_path", Json{{"path", path}}, this, [this, label](const CommandReply& reply) {
    if (reply.isError()) {
      services_.notices->showToast(reply.errorMessage().empty() ? label + "を開けませんでした。" : reply.errorMessage(),
                                   ToastTone::Danger);
      return;
    }
    services_.notices->showToast(label + "を開きました。");
  });
}

}  // namespace varnook::frontend
