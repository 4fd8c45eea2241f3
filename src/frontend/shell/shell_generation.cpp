// The shell's side of generation: it feeds the generation controller the
// inputs it derives from its state, takes back settings, logs, toasts and
// clip-missing failures, keeps the records file written, and restores
// prompts and settings from history entries and records.

#include <QMetaObject>
#include <chrono>

#include "frontend/comfy/connection_status.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

namespace {

std::int64_t nowMillis(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

void ShellController::changed() {
  pushGenerationEnvironment();
  pushExtractionEnvironment();
  emit stateChanged();
}

void ShellController::connectGeneration() {
  GenerationServices services;
  services.core = services_.core;
  services.clock = services_.clock;
  services.random = services_.random;
  services.tasks = services_.tasks;
  services.history = services_.history;
  services.progress = services_.progress;
  generation_ = std::make_unique<GenerationController>(services);
  if (services_.progress) {
    // The feed's lines come from its own thread; the log lives here.
    services_.progress->setDiagnosticHandler([this](const std::string& line) {
      QMetaObject::invokeMethod(this, [this, line] { appendDiagnosticLog(line); }, Qt::QueuedConnection);
    });
  }
  recordsWriter_ = std::make_unique<GenerationRecordsWriter>(*services_.tasks, services_.core, services_.store,
                                                             services_.clock);
  GenerationController* g = generation_.get();
  connect(g, &GenerationController::stateChanged, this, &ShellController::stateChanged);
  // A close that waits for the run: checked after the run has handed its
  // records to the writer.
  connect(g, &GenerationController::stateChanged, this, [this] {
    scheduleCloseCheck();
  });
  connect(g, &GenerationController::workflowLog, this,
          [this](int tone, const std::string& source, const std::string& message,
                 const std::optional<std::string>& detail) {
            WorkflowLogEntry entry;
            entry.tone = static_cast<LogTone>(tone);
            entry.source = source;
            entry.message = message;
            entry.detail = detail;
            appendWorkflowLog(std::move(entry));
          });
  connect(g, &GenerationController::workflowJsonChanged, this, [this](const std::string& json) {
    if (json.empty()) return;  // the panel's copy goes stale; the logs tab keeps the last one built
    state_.lastWorkflowJson = json;
    emit stateChanged();
  });
  connect(g, &GenerationController::diagnostic, this, [this](const std::string& line) { appendDiagnosticLog(line); });
  connect(g, &GenerationController::toast, this,
          [this](const std::string& message, int tone) { showToast(message, static_cast<ToastTone>(tone)); });
  connect(g, &GenerationController::settingsChanged, this, [this](const WorkflowSettings& settings) {
    savePersistedSettings(Json{{"workflow", Json(settings)}});
  });
  connect(g, &GenerationController::clipMissing, this,
          [this](const std::string& checkpoint, const std::string& rawError) {
            const ClipMissingUpdate update = recordClipMissingCheckpoint(
                *services_.store, checkpoint, rawError, isoUtcMillis(services_.clock->now()));
            state_.clipMissingRecords = update.records;
            appendDiagnosticLog("clip missing checkpoint recorded: " + checkpoint);
          });
  connect(g, &GenerationController::serverUnreachable, this, [this](const std::string& error) {
    // The green "connected" would be a lie now: the connection shows the
    // failure and Generate waits for a test that passes.
    state_.config = markConnectionLost(state_.config, error, isoUtcMillis(services_.clock->now()));
    appendDiagnosticLog("connection lost: " + error);
    saveConfiguration(state_.config, /*silent=*/true);
    changed();
  });
  connect(g, &GenerationController::recordsAdded, this, [this](const std::vector<GenerationRecord>& added) {
    recordsWriter_->save(generation_->output().records, added.size());
  });
  recordsWriter_->onSaved = [this](const RecordsSaveOutcome& outcome) {
    for (const std::string& line : outcome.logLines) appendDiagnosticLog(line);
    if (!outcome.status) {
      appendDiagnosticLog("generation metadata save warning: " +
                          (outcome.status.error().empty() ? std::string("unknown") : outcome.status.error()));
    }
    // The writer starts the next write after this returns.
    scheduleCloseCheck();
  };
}

void ShellController::pushGenerationEnvironment() {
  if (!generation_ || pushingEnvironment_) return;
  pushingEnvironment_ = true;
  GenerationEnvironment env;
  env.apiUrl = jsonText(state_.config, "comfyui_api_url");
  const Json& connection = jsonMember(state_.config, "connection");
  env.connectionStatus = connectionStateOf(connection);
  env.modelLibrary = jsonMember(state_.config, "model_library").is_object() ? state_.config["model_library"]
                                                                             : Json::object();
  env.modelNameOptions = state_.modelNameOptions;
  env.samplerOptions = state_.samplerOptions;
  env.mode = state_.activeMode;
  env.promptAddons = applyTickStates(buildPromptAddons(state_.activeMode, env.modelLibrary, state_.loraAddonOverrides,
                                                       state_.addonTickStates),
                                     state_.addonTickStates);
  const ComposedPrompts composed = composePrompts(state_.positivePrompt, state_.negativePrompt, env.promptAddons);
  env.positivePrompt = composed.positive;
  env.negativePrompt = composed.negative;
  env.availableNodes = connectionStatusFromJson(connection).available_nodes;
  env.clipMissingKeys = clipMissingCheckpointKeys(state_.clipMissingRecords);
  env.outputDirectory = outputFolder().directory;
  env.autosave = state_.autosave;
  env.blocklist = state_.blocklist;
  env.wildcardFolder = wildcardFolder();
  generation_->setEnvironment(std::move(env));
  pushingEnvironment_ = false;
}

void ShellController::loadGenerationHistory() {
  // Both loads read files (the records through the core, the recent history
  // with its images from the store): tasks, never the UI thread.
  if (services_.history) {
    services_.tasks->run<std::vector<HistoryEntry>>(
        this,
        [history = services_.history, store = services_.store](TaskControl&) {
          (void)migrateRecentHistory(*store, *history);
          return loadRecentHistory(*history);
        },
        [this](const TaskResult<std::vector<HistoryEntry>>& result) {
          if (result.ok()) generation_->setRecentHistory(*result.value);
        });
  }
  services_.tasks->run<Result<GenerationRecordsLoad>>(
      this,
      [core = services_.core, store = services_.store, clock = services_.clock,
       random = services_.random](TaskControl&) {
        return loadGenerationRecords(core.get(), *store, isoUtcMillis(clock->now()), *random);
      },
      [this](const TaskResult<Result<GenerationRecordsLoad>>& result) {
        if (!result.ok() || !*result.value) {
          std::string why = result.ok() ? result.value->error() : result.error;
          appendDiagnosticLog("generation metadata load warning: " + (why.empty() ? std::string("unknown") : why));
          return;
        }
        const GenerationRecordsLoad& load = **result.value;
        recordsWriter_->setLoaded(load);
        // Records a run added meanwhile stay in front of the loaded ones.
        generation_->setRecords(mergeGenerationRecords(load.records, generation_->output().records));
        state_.recordsPath = load.path;
        state_.recordsStorage = load.storageKind;
        appendDiagnosticLog("generation metadata loaded: " + std::to_string(load.records.size()));
        appendDiagnosticLog("generation metadata storage: " + (load.path.empty() ? load.storageKind : load.path));
      });
}

RestoreTarget ShellController::restoreTarget() const {
  RestoreTarget t;
  t.positivePrompt = state_.positivePrompt;
  t.negativePrompt = state_.negativePrompt;
  t.workflowSettings = generation_->panel().settings;
  t.modelLibrary = jsonMember(state_.config, "model_library").is_object() ? state_.config["model_library"]
                                                                           : Json::object();
  t.generationMode = state_.activeMode;
  t.loraAddonStates = state_.addonTickStates;
  t.blocklist = state_.blocklist;
  return t;
}

void ShellController::applyRestore(const RestoreOutcome& outcome) {
  const RestoreTarget& t = outcome.target;
  if (outcome.restored.prompts) {
    state_.positivePrompt = t.positivePrompt;
    state_.negativePrompt = t.negativePrompt;
  }
  if (outcome.restored.generationMode && t.generationMode != state_.activeMode) {
    state_.activeMode = t.generationMode;
    saveActiveGenerationMode(*services_.store, t.generationMode);
  }
  if (outcome.restored.addonStates) state_.addonTickStates = t.loraAddonStates;
  if (outcome.restored.blocklist) {
    state_.blocklist = t.blocklist;
    savePersistedSettings(Json{{"promptRefinement", {{"blocklist", t.blocklist}}}});
  }
  if (outcome.restored.modelLibrary || outcome.restored.workflowSettings) {
    if (outcome.restored.modelLibrary) state_.config["model_library"] = t.modelLibrary;
    ++state_.settingsResetToken;
    savePersistedSettings(Json{{"modelLibrary", modelLibrarySettingsFromConfig(state_.config)},
                               {"workflow", Json(t.workflowSettings)}});
    generation_->resetSettings(Json(t.workflowSettings));
  }
  if (outcome.clearRestoreCandidate) state_.restoreCandidate.reset();
  for (const std::string& line : outcome.logLines) appendDiagnosticLog(line);
  if (!outcome.toast.empty()) showToast(outcome.toast, outcome.toastTone);
  changed();
}

void ShellController::restoreFromRecord(RestoreScope scope, const GenerationRecord& record) {
  applyRestore(frontend::restoreFromRecord(scope, record, restoreTarget()));
}

void ShellController::restoreFromHistoryEntry(const HistoryEntry& entry, RestoreScope scope, bool randomSeed,
                                              const std::string& logLabel) {
  applyRestore(frontend::restoreFromHistoryEntry(entry, scope, randomSeed, logLabel, restoreTarget(),
                                                 state_.modelNameOptions.checkpointNames,
                                                 state_.modelNameOptions.vaeNames));
}

void ShellController::showHistoryEntry(const HistoryEntry& entry) {
  const ShowHistoryOutcome outcome = frontend::showHistoryEntry(entry);
  generation_->showPreview(outcome.preview);
  for (const std::string& line : outcome.logLines) appendDiagnosticLog(line);
  showToast(outcome.toast, outcome.toastTone);
}

void ShellController::useSeed(std::optional<double> seed) {
  const UseSeedOutcome outcome = frontend::useSeed(seed, nowMillis(*services_.clock));
  if (outcome.request) generation_->applySeedRequest(outcome.request->seed);
  for (const std::string& line : outcome.logLines) appendDiagnosticLog(line);
  showToast(outcome.toast, outcome.toastTone);
}

void ShellController::clearHistory() {
  if (services_.history) (void)clearRecentHistory(*services_.history);
  generation_->setRecentHistory({});
  appendDiagnosticLog("history cleared");
  showToast("軽量履歴をクリアしました。", ToastTone::Warning);
}

void ShellController::setRestoreCandidate(std::optional<GenerationRestoreCandidate> candidate) {
  state_.restoreCandidate = std::move(candidate);
  changed();
}

}  // namespace varnook::frontend
