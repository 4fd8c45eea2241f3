/*
 * Builds the controllers behind the shell, joins their change signals to its own, and runs the
 * flows that cross several of them: start-up, reload, settings reset, exit and mode change.
 * Start-up shows a first screen from the local store, then asks the core for the configuration
 * document, then detects installs, each step beginning in the reply to the one before. A start
 * counter lets late replies of an overtaken start-up be dropped. Prompts, configuration and paths
 * save partial settings through one shared writer, which a reset pauses while it clears the store.
 */
#include "frontend/shell/shell_controller.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/config/wildcard_folder.h"
#include "frontend/files/local_files.h"
#include "frontend/generation/model_classification.h"
#include "frontend/prompts/prompt_refinement.h"

namespace varnook::frontend {

namespace {

// Lines that only tell what the app itself did; kept in the diagnostic log
// and echoed to the process log.
void traceLine(const std::string& line) { qInfo().noquote() << QString::fromStdString(line); }

}  // namespace

// The order matters: the helpers below hand out raw pointers to controllers made earlier. notices_
// goes to nearly all of them, and connectPaths() takes config_.get(), so it must follow
// connectConfig().
ShellController::ShellController(ShellServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // Settled first, because the services built below copy this pointer. ownsTasks_ records whether
  // the destructor has to shut the runner down.
  if (!services_.tasks) {
    services_.tasks = std::make_shared<TaskRunner>();
    ownsTasks_ = true;
  }
  // The callback keeps its own copy of the core pointer, so saving a file does not go through this
  // object.
  WorkflowJsonFiles files{services_.dialogs, services_.tasks,
                          [core = services_.core](const std::string& directory, const std::string& fileName,
                                                  const std::string& contents) {
                            return saveTextFile(*core, directory, fileName, contents);
                          }};
  notices_ = std::make_unique<NoticesController>(services_.clock, services_.random, services_.timers, std::move(files));
  settings_ = std::make_unique<SettingsWriter>(services_.store, services_.clock, &ShellController::filterWorkflowFields,
                                               notices_.get());
  mode_ = std::make_unique<ModeController>(services_.store);
  connect(mode_.get(), &ModeController::changed, this, &ShellController::modeChosen);
  // A log line is shown at once, as every other change of the screen.
  connect(notices_.get(), &NoticesController::logsChanged, this, &ShellController::changed);
  connect(notices_.get(), &NoticesController::workflowJsonChanged, this, &ShellController::stateChanged);
  connectPrompts();
  // Filled in before connectPaths(), which passes the folder on to the paths controller.
  if (services_.defaultOutputFolder.empty()) services_.defaultOutputFolder = defaultPicturesOutputFolder();
  connectConfig();
  connectPaths();
  connectServers();
  connectGeneration();
  connectExtraction();
  connectIntake();
  connectPresets();
}

// Shutting down our own runner joins its workers, so this blocks until the running tasks have
// ended, while the controllers still exist.
ShellController::~ShellController() {
  // A runner of our own goes with us; a shared one is shut down by its owner
  // (results for us are dropped once we are gone either way).
  if (ownsTasks_) services_.tasks->shutdown();
  // Lines posted to us before this are dropped with us; none come after.
  if (services_.progress) services_.progress->setDiagnosticHandler(nullptr);
}

// One filter is handed both to the loader of the stored settings and to the settings writer, so
// both judge workflow fields by the same rule.
Json ShellController::filterWorkflowFields(const Json& partial) { return validWorkflowSettingsFields(partial); }

// Without stored settings an empty object takes their place and the same lines run: the sidebar
// then comes out collapsed and the tab is "connection". `empty` is a named local because `s` only
// refers to it.
void ShellController::applyStoredSettings(const std::optional<PersistedUiSettings>& stored) {
  const Json empty = Json::object();
  const Json& s = stored ? *stored : empty;
  prompts_->restoreStoredBlocklist(jsonMember(jsonMember(s, "promptRefinement"), "blocklist"));
  // The generation panel starts from what the user last set (sizes, steps,
  // sampler…), not from the defaults.
  if (const Json& workflow = jsonMember(s, "workflow"); workflow.is_object()) generation_->resetSettings(workflow);
  paths_->restoreStoredOutput(jsonMember(s, "output"));
  paths_->restoreStoredWildcardFolder(storedWildcardFolder(s));
  // The prompts typed before the last close come back.
  prompts_->restoreStoredPrompts(jsonMember(s, "prompts"));
  const Json& ui = jsonMember(s, "ui");
  state_.sidebarCollapsed = jsonBool(ui, "sidebarCollapsed", true);
  state_.comfySettingsTab = jsonText(ui, "comfySettingsTab", "connection");
}

void ShellController::connectPrompts() {
  PromptServices services{services_.store, services_.clock, services_.timers, notices_.get(),
                          [this](const Json& partial) { settings_->save(partial); }};
  // The inputs are functions, not values: config_ does not exist yet when this runs in the
  // constructor, and the mode can change later. Neither may be called before connectConfig() has
  // run.
  PromptInputs inputs;
  inputs.mode = [this] { return mode_->mode(); };
  inputs.modelLibrary = [this] { return config_->modelLibrary(); };
  prompts_ = std::make_unique<PromptController>(std::move(services), std::move(inputs));
  // The prompts and add-ons feed the generation, the extraction and the preset verdict.
  connect(prompts_.get(), &PromptController::changed, this, &ShellController::changed);
}

void ShellController::connectConfig() {
  ConfigServices services{services_.core, services_.store, services_.clock, services_.tasks, services_.connectionTest,
                          notices_.get(), [this](const Json& partial) { settings_->save(partial); }};
  config_ = std::make_unique<ConfigController>(std::move(services));
  // Every area reads the configuration: its changes are the screen's.
  connect(config_.get(), &ConfigController::changed, this, &ShellController::changed);
}

void ShellController::connectPaths() {
  PathsServices services{services_.core,   services_.dialogs, services_.tasks, notices_.get(), config_.get(),
                         services_.defaultOutputFolder, services_.defaultWildcardFolder,
                         [this](const Json& partial) { settings_->save(partial); }};
  paths_ = std::make_unique<PathsController>(std::move(services));
  connect(paths_.get(), &PathsController::changed, this, &ShellController::changed);
  // Start-up otherwise ends in the detection's outcome callback, so a failed detection has to
  // clear the flag here or the screen would stay in its starting state.
  connect(paths_.get(), &PathsController::detectionFailed, this, [this] {
    state_.startingUp = false;
    changed();
  });
}

void ShellController::startUp() {
  // Each start takes the next number and its callbacks keep a copy. If a reload raises the counter
  // from 4 to 5 while read_config is under way, the reply carrying 4 no longer matches and is
  // ignored.
  const int generation = ++startGeneration_;
  state_.startingUp = true;
  // 1. Before the first screen: the local-store documents.
  const auto stored = loadPersistedSettings(*services_.store, &ShellController::filterWorkflowFields);
  mode_->load();
  prompts_->loadOverrides();
  config_->loadClipMissing();
  presets_->load();
  // The defaults with the stored settings applied stand in until the core answers, so the first
  // screen already reflects what the user chose.
  config_->replace(applyPersistedSettings(defaultConfig(), stored));
  notices_->setDiagnosticLog({kSettingsLoadingLine});
  // 2. The stored UI choices.
  applyStoredSettings(loadPersistedSettings(*services_.store, &ShellController::filterWorkflowFields));
  changed();
  // Beside the start-up steps: the recent history and the generation records.
  history_->load();
  // 3. The configuration document, through the core.
  services_.core->call("read_config", Json::object(), this, [this, generation](const CommandReply& reply) {
    if (generation != startGeneration_) return;  // a newer start-up took over
    finishStartUp(reply);
  });
}

void ShellController::finishStartUp(const CommandReply& readReply) {
  // Asked before the reply is used, so that preserve_config is queued ahead of every write that
  // the rest of this method may set off.
  if (configNeedsKeeping(readReply)) {
    // The store lane runs commands in order, so the file is out of the way
    // before any later write_config reaches it.
    services_.core->call("preserve_config", Json::object(), this, [this](const CommandReply& reply) {
      const std::string notice = configKeptNotice(reply);
      // An empty notice means there is nothing to tell the user.
      if (notice.empty()) return;
      notices_->appendDiagnosticLog(notice);
      notices_->showToast(notice, reply.isError() ? ToastTone::Danger : ToastTone::Warning);
    });
  }
  const auto loaded = configFromReadReply(readReply, *services_.store);
  // On failure the configuration that startUp() put in place stays, and neither the write-back nor
  // the detection below runs.
  if (!loaded) {
    const std::string message = loaded.error().empty() ? "設定の読み込みに失敗しました。" : loaded.error();
    notices_->appendDiagnosticLog(message);
    notices_->showToast(message, ToastTone::Danger);
    state_.startingUp = false;
    return;
  }
  // Read afresh, so that settings stored since startUp() began are applied to the loaded document
  // too.
  const auto stored = loadPersistedSettings(*services_.store, &ShellController::filterWorkflowFields);
  config_->replace(applyPersistedSettings(*loaded, stored));
  config_->refreshOptionLists();
  // The stored API URL and model selections are written back once after start.
  const AppConfig& config = config_->document();
  settings_->save(Json{{"comfyuiApiUrl", jsonText(config, "comfyui_api_url")},
                             {"modelLibrary", modelLibrarySettingsFromConfig(config)}});
  changed();
  // 4. Install detection with the configured root and stored paths.
  const int generation = startGeneration_;
  paths_->runDetection(jsonText(config, "stability_matrix_root_path"), jsonMember(config, "detected_paths"),
                       [this, generation](const DetectionOutcome& outcome) {
                 if (generation != startGeneration_) return;
                 config_->setDetectedPaths(outcome.detectedPaths);
                 paths_->setDetectionRows(outcome.results);
                 std::vector<std::string> lines{"設定を読み込みました。"};
                 lines.insert(lines.end(), outcome.logs.begin(), outcome.logs.end());
                 notices_->setDiagnosticLog(lines);
                 state_.startingUp = false;
                 ++state_.settingsResetToken;
                 changed();
               });
}

// Empties the controllers first and calls startUp() last, since that fills them again. The log
// line follows notices_->clear(), which would otherwise take it away. Replies still due to the
// earlier start are dropped by the counter that startUp() raises.
void ShellController::reload() {
  traceLine("app reload requested");
  paths_->stopModelScan();
  state_ = ShellState{};
  config_->clear();
  mode_->clear();
  intake_->forgetCurrent();
  paths_->clear();
  presets_->clear();
  prompts_->clear();
  history_->setRestoreCandidate(std::nullopt);
  notices_->clear();
  notices_->appendDiagnosticLog("app reload requested");
  startUp();
}

// Runs as a chain: reset_config, then write_config with the defaults, then detection, each started
// from the reply before it. The settings writer is paused before the store is cleared, so that a
// save in between does not put old values back. A failed command ends the chain, shows its message
// and resumes the writer.
void ShellController::resetSettings(bool clearPresets) {
  settings_->pause();
  clearPersistedSettings(*services_.store);
  AppConfig defaults = defaultConfig();
  defaults["ui"]["sidebar_collapsed"] = true;
  const std::string resetText = configToText(defaults);
  services_.core->call(
      "reset_config", Json{{"json", resetText}}, this, [this, clearPresets, defaults](const CommandReply& reply) {
        // Copied into the later callbacks, because this function has returned by the time they
        // run. The pause outlasts the call by 500 ms.
        auto resume = [this] { services_.timers->singleShot(500, this, [this] { settings_->resume(); }); };
        if (reply.isError()) {
          notices_->appendDiagnosticLog("config.jsonの初期化に失敗しました。");
          notices_->showToast("config.jsonの初期化に失敗しました。", ToastTone::Danger);
          resume();
          return;
        }
        // Removed only after reset_config succeeded; an error there leaves the local copy of the
        // configuration alone.
        services_.store->remove(kConfigLocalStoreKey);
        services_.core->call("write_config", Json{{"json", configToText(defaults)}}, this,
                             [this, clearPresets, defaults, resume](const CommandReply& writeReply) {
                               const auto saved = completeSaveConfig(writeReply, *services_.store, defaults);
                               // The controllers are reset only past this point, so a failed write
                               // leaves the configuration, generation and output values on screen
                               // as they were.
                               if (!saved) {
                                 notices_->appendDiagnosticLog(saved.error());
                                 notices_->showToast(saved.error(), ToastTone::Danger);
                                 resume();
                                 return;
                               }
                               config_->replace(*saved);
                               generation_->resetSettings(Json::object());
                               paths_->resetOutput();
                               state_.sidebarCollapsed = true;
                               state_.comfySettingsTab = "connection";
                               config_->refreshOptionLists();
                               if (clearPresets) presets_->resetToBuiltIn();
                               // Unlike start-up, which passes the configured root and known
                               // paths, this search starts from nothing, so no earlier location is
                               // carried over.
                               paths_->runDetection("", emptyDetectedPaths(),
                                            [this, clearPresets, resume](const DetectionOutcome& outcome) {
                                              paths_->setDetectionRows(outcome.results);
                                              const std::string done = clearPresets ? "設定とPresetを初期化しました。"
                                                                                    : "設定を初期化しました。";
                                              notices_->setDiagnosticLog({done});
                                              ++state_.settingsResetToken;
                                              notices_->showToast(done, ToastTone::Warning);
                                              changed();
                                              resume();
                                            });
                             });
      });
}

// False from approveClose() means either that the user refused or that work is still running. In
// the second case closeIfIdle() later finishes the job by asking the window to close, and exit_app
// is not sent.
void ShellController::requestExit() {
  if (!services_.dialogs->confirm("アプリを終了します。よろしいですか？")) {
    traceLine("app exit canceled");
    notices_->appendDiagnosticLog("app exit canceled");
    return;
  }
  traceLine("app exit requested");
  notices_->appendDiagnosticLog("app exit requested");
  // What still runs is asked about or waited for, as when the window closes.
  if (!approveClose()) return;
  services_.core->call("exit_app", Json::object(), this, [this](const CommandReply& reply) {
    // When the core cannot carry out the exit, closing the window takes its place.
    if (reply.isError()) emit closeWindowRequested();
  });
}



void ShellController::toggleSidebar() {
  state_.sidebarCollapsed = !state_.sidebarCollapsed;
  // The state is kept in two places, the configuration document and the stored settings, and both
  // must follow; applyStoredSettings() reads the second at the next start.
  config_->setSidebarCollapsed(state_.sidebarCollapsed);
  settings_->save(Json{{"ui", {{"sidebarCollapsed", state_.sidebarCollapsed}}}});
  changed();
}

void ShellController::setComfySettingsTab(const std::string& tab) {
  // Choosing the open tab again neither saves nor redraws.
  if (tab == state_.comfySettingsTab) return;
  state_.comfySettingsTab = tab;
  settings_->save(Json{{"ui", {{"comfySettingsTab", tab}}}});
  changed();
}

// Reached through the mode controller's changed signal, so the mode is read back from it rather
// than passed in. The presets follow first, for every mode.
void ShellController::modeChosen() {
  const GenerationMode mode = mode_->mode();
  presets_->followMode(mode);
  if (mode == GenerationMode::Anima) {
    const AnimaDefaultsFill fill =
        fillAnimaModelDefaults(config_->modelLibrary(), config_->modelNameOptions());
    // Only a fill that altered something is saved; returning to this mode with the models already
    // set writes no configuration. The edit is made on a copy, and save() receives the whole
    // document.
    if (fill.changed) {
      AppConfig next = config_->document();
      next["model_library"] = fill.modelLibrary;
      config_->save(next, /*silent=*/true);
    }
  }
  notices_->appendDiagnosticLog("Generation Mode changed: " + generationModeId(mode));
  changed();
}

}  // namespace varnook::frontend
