// The shell's side of generation: it feeds the generation controller the
// inputs it derives from the other areas, takes back settings, logs, toasts
// and clip-missing failures, and applies a restore from a history entry or a
// record to the areas it changes.

#include <QMetaObject>
#include <algorithm>

#include "frontend/comfy/connection_status.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

void ShellController::changed() {
  pushGenerationEnvironment();
  pushExtractionEnvironment();
  if (presets_) presets_->notifyInputsChanged();
  if (prompts_) prompts_->notifyInputsChanged();
  if (paths_) paths_->notifyInputsChanged();
  emit stateChanged();
}

void ShellController::connectGeneration() {
  GenerationServices services;
  services.core = services_.core;
  services.clock = services_.clock;
  services.random = services_.random;
  services.tasks = services_.tasks;
  services.timers = services_.timers;
  services.history = services_.history;
  services.progress = services_.progress;
  services.pool = [this] { return servers_->runPool(); };
  generation_ = std::make_unique<GenerationController>(services);
  if (services_.progress) {
    // The feed's lines come from its own thread; the log lives here.
    services_.progress->setDiagnosticHandler([this](const std::string& line) {
      QMetaObject::invokeMethod(this, [this, line] { notices_->appendDiagnosticLog(line); }, Qt::QueuedConnection);
    });
  }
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
            notices_->appendWorkflowLog(std::move(entry));
          });
  connect(g, &GenerationController::workflowJsonChanged, this, [this](const std::string& json) {
    notices_->setLastWorkflowJson(json);
  });
  connect(g, &GenerationController::diagnostic, this, [this](const std::string& line) { notices_->appendDiagnosticLog(line); });
  connect(g, &GenerationController::toast, this,
          [this](const std::string& message, int tone) { notices_->showToast(message, static_cast<ToastTone>(tone)); });
  connect(g, &GenerationController::settingsChanged, this, [this](const WorkflowSettings& settings) {
    settings_->save(Json{{"workflow", Json(settings)}});
  });
  connect(g, &GenerationController::clipMissing, config_.get(), &ConfigController::recordClipMissing);
  connect(g, &GenerationController::serverUnreachable, this, [this](const std::string& error) {
    // The green "connected" would be a lie now: the connection shows the
    // failure and Generate waits for a test that passes.
    config_->markConnectionLost(error);
    changed();
  });
  connectHistory();
}

void ShellController::connectHistory() {
  HistoryServices services{services_.core,    services_.store,   services_.clock, services_.random,
                           services_.tasks,   services_.history, notices_.get(),  generation_.get()};
  HistoryInputs inputs;
  inputs.current = [this] { return restoreTarget(); };
  inputs.modelNames = [this] { return config_->modelNameOptions(); };
  history_ = std::make_unique<HistoryController>(std::move(services), std::move(inputs));
  connect(history_.get(), &HistoryController::changed, this, &ShellController::stateChanged);
  connect(history_.get(), &HistoryController::restoreRequested, this, &ShellController::applyRestore);
  connect(history_.get(), &HistoryController::analysisRequested, this, [this] {
    changed();
    extraction_->runAnalysis();
  });
  // A close that waits for record saves: checked after each one.
  connect(history_.get(), &HistoryController::recordsSaved, this, &ShellController::scheduleCloseCheck);
}

void ShellController::pushGenerationEnvironment() {
  if (!generation_ || pushingEnvironment_) return;
  pushingEnvironment_ = true;
  GenerationEnvironment env;
  const AppConfig& config = config_->document();
  env.apiUrl = jsonText(config, "comfyui_api_url");
  const Json& connection = jsonMember(config, "connection");
  env.connectionStatus = connectionStateOf(connection);
  env.modelLibrary = config_->modelLibrary();
  env.modelNameOptions = config_->modelNameOptions();
  env.samplerOptions = config_->samplerOptions();
  env.mode = mode_->mode();
  env.promptAddons = prompts_->promptAddons();
  const ComposedPrompts composed = composePrompts(prompts_->positive(), prompts_->negative(), env.promptAddons);
  env.positivePrompt = composed.positive;
  env.negativePrompt = composed.negative;
  env.typedPositivePrompt = prompts_->positive();
  env.typedNegativePrompt = prompts_->negative();
  env.availableNodes = connectionStatusFromJson(connection).available_nodes;
  usePoolConnection(env);
  env.clipMissingKeys = config_->clipMissingKeys();
  env.outputDirectory = paths_->outputFolder().directory;
  env.autosave = paths_->autosave();
  env.blocklist = prompts_->blocklist();
  env.wildcardFolder = paths_->wildcardFolder();
  if (intake_ && intake_->current()) {
    const LoadedImage& image = *intake_->current();
    env.initImage = InitImageSource{image.path, image.width, image.height};
  }
  generation_->setEnvironment(std::move(env));
  pushingEnvironment_ = false;
}

void ShellController::usePoolConnection(GenerationEnvironment& env) const {
  // With several servers the first one's connection test does not decide
  // alone: while it failed or is not known, another enabled server that
  // answers with its catalogue can take the run, checked against the nodes
  // the servers have between them (each item still goes only where it runs).
  if (!servers_ || servers_->enabledCount() < 2 || env.connectionStatus == ConnectionState::Success ||
      env.connectionStatus == ConnectionState::Testing) {
    return;
  }
  const auto& snapshots = servers_->snapshots();
  const bool anotherAnswers = std::any_of(snapshots.begin(), snapshots.end(), [](const ServerSnapshot& s) {
    return s.entry.enabled && s.catalogueKnown && s.health.state == ServerHealth::State::Up;
  });
  if (!anotherAnswers) return;
  env.connectionStatus = ConnectionState::Success;
  env.availableNodes.clear();
  for (const auto& [node, servers] : servers_->catalogue().nodeClasses) env.availableNodes.push_back(node);
}

RestoreTarget ShellController::restoreTarget() const {
  RestoreTarget t;
  t.positivePrompt = prompts_->positive();
  t.negativePrompt = prompts_->negative();
  t.workflowSettings = generation_->panel().settings;
  t.modelLibrary = config_->modelLibrary();
  t.generationMode = mode_->mode();
  t.loraAddonStates = prompts_->tickStates();
  t.blocklist = prompts_->blocklist();
  return t;
}

void ShellController::applyRestore(const RestoreOutcome& outcome) {
  const RestoreTarget& t = outcome.target;
  if (outcome.restored.prompts) prompts_->replacePrompts(t.positivePrompt, t.negativePrompt);
  if (outcome.restored.generationMode) mode_->replace(t.generationMode);
  if (outcome.restored.addonStates) prompts_->setTickStates(t.loraAddonStates);
  if (outcome.restored.blocklist) prompts_->replaceBlocklist(t.blocklist);
  if (outcome.restored.modelLibrary || outcome.restored.workflowSettings) {
    if (outcome.restored.modelLibrary) config_->setModelLibrary(t.modelLibrary);
    ++state_.settingsResetToken;
    settings_->save(Json{{"modelLibrary", modelLibrarySettingsFromConfig(config_->document())},
                               {"workflow", Json(t.workflowSettings)}});
    generation_->resetSettings(Json(t.workflowSettings));
  }
  if (outcome.initImage) restoreInitImage(*outcome.initImage);
  changed();
}

}  // namespace varnook::frontend
