// The shell's side of extraction: it feeds the extraction controller the
// configuration, detection, prompt fields and settings it derives from its
// state, and takes back prompts, settings, the blocklist, logs and notices.

#include "frontend/shell/shell_controller.h"

#include <QTimer>

namespace varnook::frontend {

// Builds both extraction controllers from one set of services and routes their signals back into
// the shell. An image reaches them through acceptImage, which hands over its path and queues
// lookUpGenerationRecord; that lookup either shows a matching generation record or starts an
// analysis. Inputs travel the other way: changed() calls pushExtractionEnvironment, so a handler
// that alters what extraction reads ends with changed().
void ShellController::connectExtraction() {
  ExtractionServices services;
  services.core = services_.core;
  services.clock = services_.clock;
  services.tasks = services_.tasks;
  services.dialogs = services_.dialogs;
  services.clipboard = services_.clipboard;
  services.progress = services_.progress;
  extraction_ = std::make_unique<ExtractionController>(services);
  // The set-up controller gets a raw pointer to the extraction controller. Members are destroyed
  // in reverse order of declaration, so visionSetup_ has to stay declared after extraction_.
  visionSetup_ = std::make_unique<VisionSetupController>(services, extraction_.get());
  VisionSetupController* v = visionSetup_.get();
  connect(v, &VisionSetupController::stateChanged, this, &ShellController::stateChanged);
  // A close that waits for a vision node install: checked when it ends.
  connect(v, &VisionSetupController::stateChanged, this, [this] { scheduleCloseCheck(); });
  connect(v, &VisionSetupController::diagnostic, this, [this](const std::string& line) {
    notices_->appendDiagnosticLog(line);
  });
  connect(v, &VisionSetupController::toast, this, [this](const std::string& message, int tone) {
    notices_->showToast(message, static_cast<ToastTone>(tone));
  });
  ExtractionController* e = extraction_.get();
  connect(e, &ExtractionController::stateChanged, this, &ShellController::stateChanged);
  connect(e, &ExtractionController::stateChanged, this, [this] {
    scheduleCloseCheck();
  });
  connect(e, &ExtractionController::diagnostic, this, [this](const std::string& line) { notices_->appendDiagnosticLog(line); });
  connect(e, &ExtractionController::toast, this,
          [this](const std::string& message, int tone) { notices_->showToast(message, static_cast<ToastTone>(tone)); });
  connect(e, &ExtractionController::promptsApplied, this,
          [this](const std::string& positive, const std::string& negative) { prompts_->setPrompts(positive, negative); });
  connect(e, &ExtractionController::settingsApplied, this,
          [this](const WorkflowSettings& settings, const Json& modelLibrary) {
            // The library goes into the configuration first because the save below reads it back
            // from config_->document(); saving earlier would store the previous library.
            config_->setModelLibrary(modelLibrary);
            ++state_.settingsResetToken;
            settings_->save(Json{{"modelLibrary", modelLibrarySettingsFromConfig(config_->document())},
                                       {"workflow", Json(settings)}});
            // The generation controller takes the new settings before changed() runs, since
            // pushExtractionEnvironment copies them from its panel.
            generation_->resetSettings(Json(settings));
            changed();
          });
  connect(e, &ExtractionController::blocklistChanged, prompts_.get(), &PromptController::setBlocklist);
}

void ShellController::connectIntake() {
  intake_ = std::make_unique<ImageIntake>(ImageIntakeServices{services_.clock, services_.tasks, services_.dialogs});
  ImageIntake* in = intake_.get();
  connect(in, &ImageIntake::imageAccepted, this, &ShellController::acceptImage);
  connect(in, &ImageIntake::imageRemoved, this, &ShellController::imageRemoved);
  connect(in, &ImageIntake::logLine, this, [this](const std::string& line) { notices_->appendDiagnosticLog(line); });
  connect(in, &ImageIntake::toast, this,
          [this](const std::string& message, int tone) { notices_->showToast(message, static_cast<ToastTone>(tone)); });
}

void ShellController::acceptImage(const LoadedImage& image) {
  // Each accepted image gets its own token. If a second image arrives before the first one's
  // queued lookup runs, imageToken_ has moved from, say, 4 to 5, and the lookup holding 4 returns
  // without touching the new image.
  const int token = ++imageToken_;
  history_->setRestoreCandidate(std::nullopt);
  extraction_->setImage(image.path);
  // A picture requested by generateFromImage or by a restore ends here: takePendingImageUse has
  // already called changed(), and returning keeps the record lookup, and so the analysis and
  // restore offer, from starting.
  if (takePendingImageUse(image)) return;
  changed();
  // Looked up once the screen shows the new image.
  QTimer::singleShot(0, this, [this, token] { lookUpGenerationRecord(token); });
}

void ShellController::lookUpGenerationRecord(int imageToken) {
  // Runs from the event loop, so the image may have been replaced or removed since it was queued;
  // both change the token.
  if (imageToken != imageToken_ || !intake_->current()) return;
  const LoadedImage& image = *intake_->current();
  std::optional<GenerationRestoreCandidate> candidate = history_->findRecordFor(image.name, image.sourcePath);
  if (!candidate) {
    notices_->appendDiagnosticLog("generation metadata not found; Image Insight / metadata analysis fallback");
    extraction_->runAnalysis();
    return;
  }
  const GenerationRecord& record = candidate->record;
  // `record` refers into `candidate`, so its fields are read here, before offerRestore takes the
  // candidate by move.
  extraction_->showGenerationRecordMatch(candidate->source, record.id, record.promptId.value_or(""),
                                         record.outputFilename);
  history_->offerRestore(std::move(*candidate));
  changed();
}

void ShellController::imageRemoved() {
  // Outdates a lookup still queued for the removed image, as a new image would.
  ++imageToken_;
  history_->setRestoreCandidate(std::nullopt);
  extraction_->setImage({});
  notices_->appendDiagnosticLog("image removed");
  notices_->showToast("画像を削除しました。", ToastTone::Warning);
  changed();
}


void ShellController::pushExtractionEnvironment() {
  // Only extraction_ may still be absent when changed() gets here; the other controllers are used
  // below without a check.
  if (!extraction_) return;
  ExtractionEnvironment env;
  env.config = config_->document();
  env.detection = paths_->detectionRows();
  // The prompts as typed, unlike the generation environment, which also carries them composed with
  // the add-ons.
  env.positivePrompt = prompts_->positive();
  env.negativePrompt = prompts_->negative();
  env.settings = generation_->panel().settings;
  env.samplerOptions = config_->samplerOptions();
  env.modelNameOptions = config_->modelNameOptions();
  env.blocklist = prompts_->blocklist();
  extraction_->setEnvironment(std::move(env));
}

}  // namespace varnook::frontend
