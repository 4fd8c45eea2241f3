#include "frontend/shell/shell_controller.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/config/wildcard_folder.h"
#include "frontend/generation/model_classification.h"
#include "frontend/prompts/prompt_refinement.h"
#include "frontend/services/clipboard.h"

namespace varnook::frontend {

namespace {

std::int64_t millisNow(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

// Lines that only tell what the app itself did; kept in the diagnostic log
// and echoed to the process log.
void traceLine(const std::string& line) { qInfo().noquote() << QString::fromStdString(line); }

}  // namespace

ShellController::ShellController(ShellServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  if (!services_.tasks) {
    services_.tasks = std::make_shared<TaskRunner>();
    ownsTasks_ = true;
  }
  if (services_.defaultOutputFolder.empty()) services_.defaultOutputFolder = defaultPicturesOutputFolder();
  connectGeneration();
  connectExtraction();
  connectIntake();
}

ShellController::~ShellController() {
  // A runner of our own goes with us; a shared one is shut down by its owner
  // (results for us are dropped once we are gone either way).
  if (ownsTasks_) services_.tasks->shutdown();
  // Lines posted to us before this are dropped with us; none come after.
  if (services_.progress) services_.progress->setDiagnosticHandler(nullptr);
}

Json ShellController::filterWorkflowFields(const Json& partial) { return validWorkflowSettingsFields(partial); }

void ShellController::showToast(const std::string& message, ToastTone tone) {
  state_.toasts = withToast(state_.toasts, message, tone, millisNow(*services_.clock));
  const std::int64_t id = state_.toasts.back().id;
  services_.timers->singleShot(kToastLifetimeMs, this, [this, id] {
    state_.toasts = withoutToast(state_.toasts, id);
    emit toastsChanged();
  });
  emit toastsChanged();
}

void ShellController::appendDiagnosticLog(const std::string& line) {
  state_.diagnosticLog = withDiagnosticLine(state_.diagnosticLog, line);
  changed();
}

void ShellController::setDiagnosticLog(std::vector<std::string> lines) {
  if (lines.size() > kDiagnosticLogLimit) lines.resize(kDiagnosticLogLimit);
  state_.diagnosticLog = std::move(lines);
  changed();
}

void ShellController::appendWorkflowLog(WorkflowLogEntry entry) {
  state_.workflowLog = withWorkflowLogEntry(state_.workflowLog, std::move(entry), *services_.clock, *services_.random);
  changed();
}

bool ShellController::copyText(const std::string& text) {
  return services_.clipboard != nullptr && services_.clipboard->copy(text);
}

void ShellController::savePersistedSettings(const Json& partial) {
  if (settingsWritesSuspended_) return;
  const Status saved = frontend::savePersistedSettings(*services_.store, partial, isoUtcMillis(services_.clock->now()),
                                                       &ShellController::filterWorkflowFields);
  if (!saved) appendDiagnosticLog("設定の自動保存に失敗しました。");
}

void ShellController::applyStoredSettings(const std::optional<PersistedUiSettings>& stored) {
  const Json empty = Json::object();
  const Json& s = stored ? *stored : empty;
  // The built-in blocklist, then the user's own entries.
  const Json& storedBlocklist = jsonMember(jsonMember(s, "promptRefinement"), "blocklist");
  std::optional<std::vector<std::string>> blocklist;
  if (storedBlocklist.is_array()) {
    blocklist.emplace();
    for (const Json& item : storedBlocklist) blocklist->push_back(item.get<std::string>());
  }
  state_.blocklist = initialBlocklist(blocklist);
  // The generation panel starts from what the user last set (sizes, steps,
  // sampler…), not from the defaults.
  if (const Json& workflow = jsonMember(s, "workflow"); workflow.is_object()) generation_->resetSettings(workflow);
  const Json& output = jsonMember(s, "output");
  state_.outputDirectory = jsonText(output, "directory");
  state_.wildcardFolder = storedWildcardFolder(s);
  // Saving is on unless the user turned it off: an explicit false stays off.
  state_.autosave = jsonBool(output, "autosave", true);
  // The prompts typed before the last close come back.
  const Json& prompts = jsonMember(s, "prompts");
  if (const Json& positive = jsonMember(prompts, "positive"); positive.is_string()) {
    state_.positivePrompt = positive.get<std::string>();
  }
  if (const Json& negative = jsonMember(prompts, "negative"); negative.is_string()) {
    state_.negativePrompt = negative.get<std::string>();
  }
  const Json& ui = jsonMember(s, "ui");
  state_.sidebarCollapsed = jsonBool(ui, "sidebarCollapsed", true);
  state_.comfySettingsTab = jsonText(ui, "comfySettingsTab", "connection");
}

void ShellController::startUp() {
  const int generation = ++startGeneration_;
  state_.startingUp = true;
  // 1. Before the first screen: the local-store documents.
  const auto stored = loadPersistedSettings(*services_.store, &ShellController::filterWorkflowFields);
  state_.activeMode = loadActiveGenerationMode(*services_.store);
  const std::string nowIso = isoUtcMillis(services_.clock->now());
  state_.loraAddonOverrides = loadLoraAddonOverrides(*services_.store, nowIso);
  state_.clipMissingRecords = loadClipMissingCheckpoints(*services_.store, nowIso);
  loadPresetList();
  state_.config = applyPersistedSettings(defaultConfig(), stored);
  state_.diagnosticLog = {"設定を読み込み中です。"};
  // 2. The stored UI choices.
  applyStoredSettings(loadPersistedSettings(*services_.store, &ShellController::filterWorkflowFields));
  changed();
  // Beside the start-up steps: the recent history and the generation records.
  loadGenerationHistory();
  // 3. The configuration document, through the core.
  services_.core->call("read_config", Json::object(), this, [this, generation](const CommandReply& reply) {
    if (generation != startGeneration_) return;  // a newer start-up took over
    finishStartUp(reply);
  });
}

void ShellController::finishStartUp(const CommandReply& readReply) {
  if (configNeedsKeeping(readReply)) {
    // The store lane runs commands in order, so the file is out of the way
    // before any later write_config reaches it.
    services_.core->call("preserve_config", Json::object(), this, [this](const CommandReply& reply) {
      const std::string notice = configKeptNotice(reply);
      if (notice.empty()) return;
      appendDiagnosticLog(notice);
      showToast(notice, reply.isError() ? ToastTone::Danger : ToastTone::Warning);
    });
  }
  const auto loaded = configFromReadReply(readReply, *services_.store);
  if (!loaded) {
    const std::string message = loaded.error().empty() ? "設定の読み込みに失敗しました。" : loaded.error();
    appendDiagnosticLog(message);
    showToast(message, ToastTone::Danger);
    state_.startingUp = false;
    return;
  }
  const auto stored = loadPersistedSettings(*services_.store, &ShellController::filterWorkflowFields);
  state_.config = applyPersistedSettings(*loaded, stored);
  deriveOptionLists();
  // The stored API URL and model selections are written back once after start.
  savePersistedSettings(Json{{"comfyuiApiUrl", jsonText(state_.config, "comfyui_api_url")},
                             {"modelLibrary", modelLibrarySettingsFromConfig(state_.config)}});
  changed();
  // 4. Install detection with the configured root and stored paths.
  const int generation = startGeneration_;
  runDetection(jsonText(state_.config, "stability_matrix_root_path"), jsonMember(state_.config, "detected_paths"),
               [this, generation](const DetectionOutcome& outcome) {
                 if (generation != startGeneration_) return;
                 state_.config["detected_paths"] = outcome.detectedPaths;
                 state_.detectionRows = outcome.results;
                 std::vector<std::string> lines{"設定を読み込みました。"};
                 lines.insert(lines.end(), outcome.logs.begin(), outcome.logs.end());
                 setDiagnosticLog(lines);
                 state_.startingUp = false;
                 ++state_.settingsResetToken;
                 changed();
               });
}

void ShellController::reload() {
  traceLine("app reload requested");
  stopModelScan();
  state_ = ShellState{};
  emit toastsChanged();
  appendDiagnosticLog("app reload requested");
  startUp();
}

void ShellController::resetSettings(bool clearPresets) {
  settingsWritesSuspended_ = true;
  clearPersistedSettings(*services_.store);
  AppConfig defaults = defaultConfig();
  defaults["ui"]["sidebar_collapsed"] = true;
  const std::string resetText = configToText(defaults);
  services_.core->call(
      "reset_config", Json{{"json", resetText}}, this, [this, clearPresets, defaults](const CommandReply& reply) {
        auto resume = [this] { services_.timers->singleShot(500, this, [this] { settingsWritesSuspended_ = false; }); };
        if (reply.isError()) {
          appendDiagnosticLog("config.jsonの初期化に失敗しました。");
          showToast("config.jsonの初期化に失敗しました。", ToastTone::Danger);
          resume();
          return;
        }
        services_.store->remove(kConfigLocalStoreKey);
        services_.core->call("write_config", Json{{"json", configToText(defaults)}}, this,
                             [this, clearPresets, defaults, resume](const CommandReply& writeReply) {
                               const auto saved = completeSaveConfig(writeReply, *services_.store, defaults);
                               if (!saved) {
                                 appendDiagnosticLog(saved.error());
                                 showToast(saved.error(), ToastTone::Danger);
                                 resume();
                                 return;
                               }
                               state_.config = *saved;
                               generation_->resetSettings(Json::object());
                               state_.outputDirectory.clear();
                               state_.wildcardFolder.clear();
                               state_.autosave = true;
                               state_.sidebarCollapsed = true;
                               state_.comfySettingsTab = "connection";
                               deriveOptionLists();
                               if (clearPresets) {
                                 std::vector<Preset> builtIn = builtInPresets(
                                     isoUtcMillis(services_.clock->now()), millisNow(*services_.clock),
                                     *services_.random);
                                 const std::string first = builtIn.front().id;
                                 setPresets(std::move(builtIn), first);
                               }
                               runDetection("", emptyDetectedPaths(),
                                            [this, clearPresets, resume](const DetectionOutcome& outcome) {
                                              state_.detectionRows = outcome.results;
                                              const std::string done = clearPresets ? "設定とPresetを初期化しました。"
                                                                                    : "設定を初期化しました。";
                                              setDiagnosticLog({done});
                                              ++state_.settingsResetToken;
                                              showToast(done, ToastTone::Warning);
                                              changed();
                                              resume();
                                            });
                             });
      });
}

void ShellController::requestExit() {
  if (!services_.dialogs->confirm("アプリを終了します。よろしいですか？")) {
    traceLine("app exit canceled");
    appendDiagnosticLog("app exit canceled");
    return;
  }
  traceLine("app exit requested");
  appendDiagnosticLog("app exit requested");
  // What still runs is asked about or waited for, as when the window closes.
  if (!approveClose()) return;
  services_.core->call("exit_app", Json::object(), this, [this](const CommandReply& reply) {
    if (reply.isError()) emit closeWindowRequested();
  });
}

void ShellController::runConnectionTest() {
  if (connectionStateOf(jsonMember(state_.config, "connection")) == ConnectionState::Testing) return;
  state_.config = markConnectionTesting(state_.config);
  appendDiagnosticLog(kConnectionTestStartedLog);
  changed();
  if (!services_.connectionTest) return;
  services_.tasks->run<ConnectionTestOutcome>(
      this, [runner = services_.connectionTest, config = state_.config](TaskControl&) { return runner(config); },
      [this](const TaskResult<ConnectionTestOutcome>& result) {
        if (result.ok()) {
          finishConnectionTest(*result.value);
          return;
        }
        // The test itself failed (or the app is closing): leave "testing".
        const std::string why = result.error.empty() ? "接続テストを中止しました。" : result.error;
        state_.config = markConnectionFailed(state_.config, why);
        appendDiagnosticLog("connection test failed: " + why);
        changed();
      });
}

void ShellController::finishConnectionTest(const ConnectionTestOutcome& outcome) {
  // Only the connection record comes from the test; edits made meanwhile survive.
  state_.config["connection"] = jsonMember(outcome.config, "connection");
  deriveOptionLists();
  appendDiagnosticLog(outcome.logLine);
  saveConfiguration(state_.config, /*silent=*/true);
  showToast(outcome.noticeMessage, outcome.noticeTone);
  changed();
}

void ShellController::deriveOptionLists() {
  const Json& connection = jsonMember(state_.config, "connection");
  state_.samplerOptions = samplerOptionsFromConnection(connection);
  state_.modelNameOptions = modelNameOptionsFromConnection(connection);
}

void ShellController::runDetection(const std::string& root, const Json& stored,
                                   std::function<void(const DetectionOutcome&)> done) {
  services_.tasks->run<DetectionOutcome>(
      this, [core = services_.core, root, stored](TaskControl&) { return detectInstallPaths(*core, root, stored); },
      [this, done = std::move(done)](const TaskResult<DetectionOutcome>& result) {
        if (result.ok()) {
          done(*result.value);
          return;
        }
        appendDiagnosticLog("install detection failed: " + (result.error.empty() ? "stopped" : result.error));
        state_.startingUp = false;
        changed();
      });
}

void ShellController::detectPaths() {
  runDetection(jsonText(state_.config, "stability_matrix_root_path"), jsonMember(state_.config, "detected_paths"),
               [this](const DetectionOutcome& outcome) {
                 state_.config["detected_paths"] = outcome.detectedPaths;
                 state_.detectionRows = outcome.results;
                 std::vector<std::string> lines{"Stability Matrix関連パスを検出しました。"};
                 lines.insert(lines.end(), outcome.logs.begin(), outcome.logs.end());
                 setDiagnosticLog(lines);
                 saveConfiguration(state_.config, /*silent=*/true);
               });
}

void ShellController::toggleSidebar() {
  state_.sidebarCollapsed = !state_.sidebarCollapsed;
  state_.config["ui"]["sidebar_collapsed"] = state_.sidebarCollapsed;
  savePersistedSettings(Json{{"ui", {{"sidebarCollapsed", state_.sidebarCollapsed}}}});
  changed();
}

void ShellController::setComfySettingsTab(const std::string& tab) {
  if (tab == state_.comfySettingsTab) return;
  state_.comfySettingsTab = tab;
  savePersistedSettings(Json{{"ui", {{"comfySettingsTab", tab}}}});
  changed();
}

void ShellController::setPrompts(const std::string& positive, const std::string& negative) {
  if (positive == state_.positivePrompt && negative == state_.negativePrompt) return;
  state_.positivePrompt = positive;
  state_.negativePrompt = negative;
  // Kept for the next start a moment after the typing stops (and at close),
  // not on every key.
  if (!promptsSavePending_ && services_.timers) {
    promptsSavePending_ = true;
    services_.timers->singleShot(kPromptsSaveDelayMs, this, [this] { savePromptsNow(); });
  }
  changed();
}

void ShellController::savePromptsNow() {
  promptsSavePending_ = false;
  savePersistedSettings(Json{{"prompts", {{"positive", state_.positivePrompt}, {"negative", state_.negativePrompt}}}});
}

void ShellController::setActiveMode(GenerationMode mode) {
  state_.activeMode = mode;
  saveActiveGenerationMode(*services_.store, mode);
  state_.selectedPresetId = presetSelectionForMode(state_.presets, state_.selectedPresetId, mode);
  if (mode == GenerationMode::Anima) {
    const AnimaDefaultsFill fill =
        fillAnimaModelDefaults(state_.config["model_library"], state_.modelNameOptions);
    if (fill.changed) {
      AppConfig next = state_.config;
      next["model_library"] = fill.modelLibrary;
      saveConfiguration(next, /*silent=*/true);
    }
  }
  appendDiagnosticLog("Generation Mode changed: " + generationModeId(mode));
  changed();
}

void ShellController::saveConfiguration(const AppConfig& config, bool silent) {
  const AppConfig normalized = normalizeConfig(config);
  const AppConfig sent = state_.config;
  services_.core->call("write_config", Json{{"json", configToText(normalized)}}, this,
                       [this, normalized, sent, silent](const CommandReply& reply) {
                         const auto saved = completeSaveConfig(reply, *services_.store, normalized);
                         if (!saved) {
                           const std::string message = saved.error().empty() ? "設定の保存に失敗しました。" : saved.error();
                           appendDiagnosticLog(message);
                           showToast(message, ToastTone::Danger);
                           return;
                         }
                         // Edits made while the write was under way (typing in
                         // a field, a newer save) are kept, not rolled back.
                         if (state_.config == sent || normalizeConfig(state_.config) == *saved) state_.config = *saved;
                         deriveOptionLists();
                         appendDiagnosticLog("設定を保存しました。");
                         if (!silent) showToast("設定を保存しました。");
                         savePersistedSettings(Json{{"comfyuiApiUrl", jsonText(state_.config, "comfyui_api_url")},
                                                    {"modelLibrary", modelLibrarySettingsFromConfig(state_.config)}});
                         changed();
                       });
}

}  // namespace varnook::frontend
