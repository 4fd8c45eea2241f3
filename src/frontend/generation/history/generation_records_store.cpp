/*
 * Loads the generation records from the core's file, or from the local store when that file is
 * unusable, and writes them back while carrying what is known about the file from one save to the
 * next. On a load, the core's replies are judged by readFileText, whose result either fills the
 * load or sends it to the local-store copy. recordsFileStateOf reduces a load to what the writer
 * must remember; without setLoaded, the first save through the core reads the file itself.
 * GenerationRecordsWriter hands that state to a task running saveGenerationRecords and takes the
 * updated state back when the task ends.
 */
#include "frontend/generation/history/generation_records_store.h"

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

constexpr const char* kAppDataJson = "app_data_json";
constexpr const char* kLocalStorage = "local_storage";

// `[]` and `{"records":[]}` pass, though they hold no records; `{"records":{}}` and a bare number
// do not. An empty list is a proper document and needs no copy kept.
bool hasRecordList(const Json& document) {
  return document.is_array() || jsonMember(document, "records").is_array();
}

// Whether the records file must be copied aside before it is written over:
// it could not be read (not UTF-8, say), is not JSON, or is JSON without a
// record list. Blank text is simply "nothing yet".
bool fileNeedsKeeping(const CommandReply& readReply) {
  if (readReply.isError()) return true;
  if (text::trim(readReply.value()).empty()) return false;
  const Json document = parseJsonOrDiscarded(readReply.value());
  return document.is_discarded() || !hasRecordList(document);
}

// Two separate answers: whether the text can be used, and whether the file must be copied before a
// write. Both can be yes, as for `{"a":1}`, which reads as an empty list yet must be kept.
// `warning` is filled only when `records` stays unset.
struct FileReading {
  std::optional<std::vector<GenerationRecord>> records;  // set when the file's text is usable
  bool needsKeeping = false;
  std::string warning;
};

// Must reach the same verdict on keeping as fileNeedsKeeping, which decides for a save that no
// load came before.
FileReading readFileText(const CommandReply& readReply, std::string_view nowIso, Random& random) {
  FileReading reading;
  if (readReply.isError()) {
    reading.needsKeeping = true;
    reading.warning = readReply.errorMessage();
    return reading;
  }
  if (text::trim(readReply.value()).empty()) {
    // An engaged but empty list, not an unset one: a blank file counts as read, so the caller does
    // not turn to the local store.
    reading.records.emplace();
    return reading;
  }
  const Json document = parseJsonOrDiscarded(readReply.value());
  if (document.is_discarded()) {
    reading.needsKeeping = true;
    reading.warning = "generation_history.json is not valid JSON";
    return reading;
  }
  // JSON without a record list reads as no records, but is still kept
  // before it is written over.
  reading.needsKeeping = !hasRecordList(document);
  reading.records = recordsFromDocument(document, nowIso, random).records;
  return reading;
}

std::string errorOr(const std::string& message) { return message.empty() ? "unknown" : message; }

}  // namespace

Result<GenerationRecordsLoad> generationRecordsFromLocalStore(const LocalStore& store, std::string_view nowIso,
                                                              Random& random) {
  using R = Result<GenerationRecordsLoad>;
  GenerationRecordsLoad load;
  load.storageKind = kLocalStorage;
  const std::optional<std::string> stored = store.value(kGenerationRecordsLocalStoreKey);
  // A key that was never stored is a successful load with no records, not an error.
  if (!stored) return load;
  auto records = parseRecordsDocument(*stored, nowIso, random);
  if (!records) return R::failure(records.error());
  load.records = std::move(records).value();
  return load;
}

Result<GenerationRecordsLoad> generationRecordsFromReplies(const CommandReply& readReply, const CommandReply& pathReply,
                                                           const LocalStore& store, std::string_view nowIso,
                                                           Random& random) {
  FileReading reading = readFileText(readReply, nowIso, random);
  const std::string path = pathReply.isText() ? pathReply.value() : std::string();
  // Tests whether the list is set, not whether it has entries. A readable file with no records
  // therefore still wins over older records in the local store.
  if (reading.records) {
    GenerationRecordsLoad load;
    load.records = std::move(*reading.records);
    load.storageKind = kAppDataJson;
    load.path = path;
    load.fileNeedsKeeping = reading.needsKeeping;
    if (reading.needsKeeping) load.consoleWarning = "generation_history.json holds no record list";
    return load;
  }
  // Reached only when the read failed or the text was not JSON, so `reading.needsKeeping` is true
  // from here on. Carrying it into the load makes the next save copy the file aside, even though
  // the records came from elsewhere.
  auto fallback = generationRecordsFromLocalStore(store, nowIso, random);
  if (!fallback) return fallback;
  GenerationRecordsLoad load = std::move(fallback).value();
  load.path = path;
  load.fileNeedsKeeping = reading.needsKeeping;
  load.consoleWarning = "generation metadata file skipped: " + reading.warning;
  return load;
}

Result<GenerationRecordsLoad> loadGenerationRecords(CoreClient* core, const LocalStore& store,
                                                    std::string_view nowIso, Random& random) {
  if (!core) return generationRecordsFromLocalStore(store, nowIso, random);
  // Both commands are issued before either reply is waited for, so the path request does not have
  // to wait for the read to finish.
  auto readReply = core->invoke("read_generation_history_records");
  auto pathReply = core->invoke("generation_history_records_path");
  return generationRecordsFromReplies(readReply.get(), pathReply.get(), store, nowIso, random);
}

RecordsFileState recordsFileStateOf(const GenerationRecordsLoad& load) {
  RecordsFileState state;
  state.path = load.path;
  // A load from the local store alone says nothing about a file.
  if (load.storageKind == kAppDataJson || load.fileNeedsKeeping || !load.path.empty()) {
    // Setting the value, even to false, tells the next save that the file has been looked at. Left
    // unset, it makes that save read the file first.
    state.needsKeeping = load.fileNeedsKeeping;
  }
  return state;
}

RecordsSaveOutcome saveGenerationRecords(CoreClient* core, LocalStore& store, RecordsFileState fileState,
                                         const std::vector<GenerationRecord>& records, std::size_t newRecordCount,
                                         std::string_view nowIso) {
  RecordsSaveOutcome outcome;
  outcome.newRecordCount = newRecordCount;
  // Captures `fileState` by reference, so a failure reports the state as far as the save got. If
  // the copy succeeds but the write fails, the next save does not copy again; if the copy fails,
  // the flag stays true and the next save retries it.
  auto fail = [&](const std::string& message) {
    outcome.status = Status::failure(errorOr(message));
    outcome.logLines.push_back("generation metadata save warning: " + errorOr(message));
    outcome.fileState = fileState;
    return outcome;
  };
  const std::string document = recordsDocumentText(records, nowIso);

  if (!core) {
    if (Status s = store.set(kGenerationRecordsLocalStoreKey, document); !s) return fail(s.error());
    outcome.logLines.push_back("generation metadata records saved: " + std::to_string(newRecordCount));
    outcome.fileState = fileState;
    return outcome;
  }

  if (!fileState.needsKeeping) {
    // Nobody has looked at the file yet in this run: look before writing.
    fileState.needsKeeping = fileNeedsKeeping(core->invokeAndWait("read_generation_history_records"));
  }
  // The path serves only the log line and the returned state; the write does not depend on it. If
  // the core cannot name it, the save goes on and the next one asks again.
  if (fileState.path.empty()) {
    const CommandReply pathReply = core->invokeAndWait("generation_history_records_path");
    if (pathReply.isText()) fileState.path = pathReply.value();
  }

  // The optional has a value by now, either from the caller or from the check above, so
  // dereferencing it is valid.
  if (*fileState.needsKeeping) {
    const CommandReply kept = core->invokeAndWait("preserve_generation_history_records");
    if (kept.isError()) return fail(kept.errorMessage());
    if (kept.isText()) {
      outcome.keptCopyPath = kept.value();
      outcome.logLines.push_back("generation metadata damaged file kept: " + kept.value());
    }
    // Cleared before the write, since the copy now exists whatever the write returns.
    fileState.needsKeeping = false;
  }

  const CommandReply written = core->invokeAndWait("write_generation_history_records", Json{{"json", document}});
  if (written.isError()) return fail(written.errorMessage());
  outcome.logLines.push_back("generation metadata records saved: " + std::to_string(newRecordCount));
  if (!fileState.path.empty()) outcome.logLines.push_back("generation metadata path: " + fileState.path);
  outcome.fileState = fileState;
  return outcome;
}

GenerationRecordsWriter::GenerationRecordsWriter(TaskRunner& runner, std::shared_ptr<CoreClient> core,
                                                 std::shared_ptr<LocalStore> store, std::shared_ptr<Clock> clock,
                                                 QObject* parent)
    : QObject(parent),
      runner_(runner),
      core_(std::move(core)),
      store_(std::move(store)),
      clock_(std::move(clock)) {}

void GenerationRecordsWriter::setLoaded(const GenerationRecordsLoad& load) { fileState_ = recordsFileStateOf(load); }

void GenerationRecordsWriter::save(std::vector<GenerationRecord> records, std::size_t newRecordCount) {
  pending_ = std::move(records);
  // Counts add up while lists replace each other. If saves with 2 and then 3 new records arrive
  // during a running write, one write follows with the latest list and a count of 5.
  pendingNewCount_ += newRecordCount;
  if (!running_) startNext();
}

void GenerationRecordsWriter::startNext() {
  if (!pending_) return;
  running_ = true;
  // Held by shared pointer so that copying the task's function does not copy the whole list.
  auto records = std::make_shared<std::vector<GenerationRecord>>(std::move(*pending_));
  pending_.reset();
  const std::size_t newCount = pendingNewCount_;
  pendingNewCount_ = 0;
  runner_.run<RecordsSaveOutcome>(
      this,
      [core = core_, store = store_, clock = clock_, state = fileState_, records, newCount](TaskControl&) {
        return saveGenerationRecords(core.get(), *store, state, *records, newCount, isoUtcMillis(clock->now()));
      },
      [this](const TaskResult<RecordsSaveOutcome>& result) {
        // Cleared before `onSaved`, so a save made from inside the callback can start at once. The
        // startNext below then finds nothing pending and returns.
        running_ = false;
        RecordsSaveOutcome outcome;
        if (result.value) {
          outcome = *result.value;
          fileState_ = outcome.fileState;
        } else {
          // No value means the task gave no outcome, so what happened to the file is unknown and
          // the earlier `fileState_` is kept for the next save.
          const std::string message = result.error.empty() ? "unknown" : result.error;
          outcome.status = Status::failure(message);
          outcome.logLines.push_back("generation metadata save warning: " + message);
          outcome.fileState = fileState_;
        }
        if (onSaved) onSaved(outcome);
        startNext();
      });
}

}  // namespace varnook::frontend
