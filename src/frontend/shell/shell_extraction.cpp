// The shell's side of extraction: it feeds the extraction controller the
// configuration, detection, prompt fields and settings it derives from its
// state, and takes back prompts, settings, the blocklist, logs and notices.

#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

void ShellController::connectExtraction() {
  ExtractionServices services;
  services.core = services_.core;
  services.clock = services_.clock;
  services.tasks = services_.tasks;
  services.dialogs = services_.dialogs;
  services.clipboard = services_.clipboard;
  services.progress = services_.progress;
  extraction_ = std::make_unique<ExtractionController>(services);
  ExtractionController* e = extraction_.get();
  connect(e, &ExtractionController::stateChanged, this, &ShellController::stateChanged);
  connect(e, &ExtractionController::diagnostic, this, [this](const std::string& line) { appendDiagnosticLog(line); });
  connect(e, &ExtractionController::toast, this,
          [this](const std::string& message, int tone) { showToast(message, static_cast<ToastTone>(tone)); });
  connect(e, &ExtractionController::promptsApplied, this,
          [this](const std::string& positive, const std::string& negative) { setPrompts(positive, negative); });
  connect(e, &ExtractionController::settingsApplied, this,
          [this](const WorkflowSettings& settings, const Json& modelLibrary) {
            state_.config["model_library"] = modelLibrary;
            state_.workflowSettings = settings;
            state_.initialWorkflowSettings = Json(settings);
            ++state_.settingsResetToken;
            savePersistedSettings(Json{{"modelLibrary", modelLibrarySettingsFromConfig(state_.config)},
                                       {"workflow", Json(settings)}});
            generation_->resetSettings(Json(settings));
            changed();
          });
  connect(e, &ExtractionController::blocklistChanged, this, [this](const std::vector<std::string>& blocklist) {
    state_.blocklist = blocklist;
    savePersistedSettings(Json{{"promptRefinement", {{"blocklist", blocklist}}}});
    changed();
  });
}

void ShellController::pushExtractionEnvironment() {
  if (!extraction_) return;
  ExtractionEnvironment env;
  env.config = state_.config;
  env.detection = state_.detectionRows;
  env.positivePrompt = state_.positivePrompt;
  env.negativePrompt = state_.negativePrompt;
  env.settings = generation_ ? generation_->panel().settings : state_.workflowSettings;
  env.samplerOptions = state_.samplerOptions;
  env.modelNameOptions = state_.modelNameOptions;
  env.blocklist = state_.blocklist;
  // Quietly: the shell announces its own change.
  const QSignalBlocker quiet(extraction_.get());
  extraction_->setEnvironment(std::move(env));
}

}  // namespace varnook::frontend
