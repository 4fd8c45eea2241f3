/*
 * Holds the state of the generation panel and its output, decides whether a run may start, and
 * starts, stops and winds up runs. Changes to the settings or the environment are corrected,
 * validated and compared with the signature of the last workflow, so that an outdated result is
 * marked. A run works in a task on copies taken by startRun and reports through ControllerSink,
 * whose updates change the panel and output state and then emit signals. The entry points refuse a
 * second run while one is submitting or running, and the stop signal exists only from startRun to
 * the end callback.
 */
#include "frontend/generation/generation_controller.h"

#include <algorithm>
#include <cmath>

#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_failure.h"
#include "frontend/generation/workflow_builder.h"
#include "frontend/generation/xy_grid_run.h"

namespace varnook::frontend {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Hands what a run reports to the controller: posted to the UI thread (a
// task's sink, dropped when the controller is gone) or applied at once (the
// checks before a run, already on the UI thread).
class ControllerSink final : public GenerationRunSink {
 public:
  using Dispatch = std::function<void(std::function<void()>)>;
  // The owner is a bare pointer, so the dispatch passed in must not apply an update once the
  // controller is gone.
  ControllerSink(Dispatch dispatch, GenerationController* owner) : dispatch_(std::move(dispatch)), owner_(owner) {}

  void log(LogTone tone, const std::string& source, const std::string& message,
           std::optional<std::string> detail) override {
    // The arguments are captured by value here and in the reports below: a posted update may run
    // after the caller's strings have gone.
    post([=](GenerationController& c) { c.log(tone, source, message, detail); });
  }
  void diagnostic(const std::string& line) override {
    post([=](GenerationController& c) { emit c.diagnostic(line); });
  }
  void toast(const std::string& message, ToastTone tone) override {
    post([=](GenerationController& c) { c.say(message, tone); });
  }
  void panelStatus(PanelStatus status, const std::string& errorText) override {
    post([=](GenerationController& c) {
      c.panel_.status = status;
      c.panel_.errorText = errorText;
      emit c.stateChanged();
    });
  }
  void workflowGenerated(const std::string& json) override {
    post([=](GenerationController& c) {
      c.panel_.workflowJson = json;
      // An empty workflow clears the signature as well, which switches off the check for outdated
      // results in setEnvironment and settingsEdited.
      c.panel_.signature = json.empty() ? std::string() : c.signatureOf();
      emit c.workflowJsonChanged(json);
      emit c.stateChanged();
    });
  }
  void submitted(const std::optional<SubmissionRecord>& record) override {
    post([=](GenerationController& c) {
      c.panel_.submitResult = record;
      emit c.stateChanged();
    });
  }
  void preview(const OutputFetchState& state) override {
    post([=](GenerationController& c) {
      c.output_.preview = state;
      emit c.stateChanged();
    });
  }
  void outputs(const std::vector<GeneratedImage>& shown, bool compare) override {
    post([=](GenerationController& c) {
      c.output_.outputs = shown;
      // A run that is no comparison replaces the shown outputs but leaves the results of the last
      // comparison in place.
      if (compare) c.output_.compareResults = shown;
      emit c.stateChanged();
    });
  }
  void historyAdded(const std::vector<HistoryEntry>&, const std::vector<GenerationRecord>& records,
                    const std::vector<HistoryEntry>& recent) override {
    post([=](GenerationController& c) {
      c.output_.recent = recent;
      // The recent list arrives complete and replaces the old one, while the records hold just the
      // new ones and are merged into those already kept.
      c.output_.records = mergeGenerationRecords(c.output_.records, records);
      emit c.recordsAdded(records);
      emit c.stateChanged();
    });
  }
  void clipMissing(const std::string& checkpoint, const std::string& rawError) override {
    post([=](GenerationController& c) { emit c.clipMissing(checkpoint, rawError); });
  }
  void compareProgress(const CompareProgress& progress) override {
    post([=](GenerationController& c) {
      c.panel_.compareProgress = progress;
      emit c.stateChanged();
    });
  }
  void gridProgress(const GridProgress& progress) override {
    post([=](GenerationController& c) {
      // A stop asked for on screen stays shown until the run takes it up.
      const bool asked = c.panel_.gridProgress.stopRequested;
      // This overwrites the whole progress, which is why the flag is read before it. If the user
      // asks for a stop and a Running report for cell 3 of 9 arrives afterwards, the panel shows
      // cell 3 of 9 as Stopping. A report with another status is taken as it is.
      c.panel_.gridProgress = progress;
      if (asked && progress.status == GridRunStatus::Running) {
        c.panel_.gridProgress.status = GridRunStatus::Stopping;
        c.panel_.gridProgress.stopRequested = true;
      }
      emit c.stateChanged();
    });
  }
  void gridFinished(const GridResult& result) override {
    post([=](GenerationController& c) {
      c.output_.grid = result;
      emit c.stateChanged();
    });
  }
  void jobProgress(const JobProgress& progress) override {
    post([=](GenerationController& c) {
      c.output_.jobProgress = progress;
      // Job and pool progress have their own signal, so frequent steps do not make every listener
      // to stateChanged refresh.
      emit c.jobProgressChanged();
    });
  }
  void poolProgress(const PoolRunProgress& progress) override {
    post([=](GenerationController& c) {
      c.output_.poolProgress = progress;
      emit c.jobProgressChanged();
    });
  }

 private:
  void post(std::function<void(GenerationController&)> update) {
    // The closure takes a copy of the pointer rather than the sink itself, because the sink is a
    // local of the task and may be destroyed before the posted update runs.
    GenerationController* owner = owner_;
    dispatch_([owner, update = std::move(update)] { update(*owner); });
  }

  Dispatch dispatch_;
  GenerationController* owner_;
};

GenerationController::GenerationController(GenerationServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // Sanitizing an empty JSON value yields the default settings; applyAnimaSwitch obtains its
  // defaults for comparison the same way.
  panel_.settings = sanitizeWorkflowSettings(Json());
  templateCheck_ = new PromptTemplateCheck(services_.tasks, services_.timers, this);
  // The problem found by the template check counts as a validation error in preparation(), so a
  // change of it has to be logged and shown like any other change of the validation.
  connect(templateCheck_, &PromptTemplateCheck::problemChanged, this, [this] {
    logValidation();
    emit stateChanged();
  });
}

void GenerationController::log(LogTone tone, const std::string& source, const std::string& message,
                               std::optional<std::string> detail) {
  emit workflowLog(static_cast<int>(tone), source, message, detail);
}

void GenerationController::say(const std::string& message, ToastTone tone) { emit toast(message, static_cast<int>(tone)); }

WorkflowValidationInput GenerationController::validationInput() const {
  WorkflowValidationInput in;
  in.settings = panel_.settings;
  in.modelLibrary = environment_.modelLibrary;
  in.modelNameOptions = environment_.modelNameOptions;
  in.positivePrompt = environment_.positivePrompt;
  in.negativePrompt = environment_.negativePrompt;
  in.activeGenerationMode = environment_.mode;
  in.availableNodes = environment_.availableNodes;
  in.clipMissingCheckpointKeys = environment_.clipMissingKeys;
  in.promptAddons = environment_.promptAddons;
  return in;
}

// Serialises the inputs whose change makes a finished workflow outdated; two signatures are
// compared as text. Available nodes, model name options and prompt add-ons are left out, so a
// change in those alone does not mark a result as outdated.
std::string GenerationController::signatureOf() const {
  const WorkflowValidationInput in = validationInput();
  return dumpJson(Json{{"settings", in.settings},
                       {"modelLibrary", in.modelLibrary},
                       {"positivePrompt", in.positivePrompt},
                       {"negativePrompt", in.negativePrompt},
                       {"mode", generationModeId(in.activeGenerationMode)}});
}

GenerationPreparation GenerationController::preparation() const {
  GenerationPreparation prepared =
      prepareGeneration({validationInput(), environment_.apiUrl, environment_.connectionStatus});
  // Added here, in the one place that validation(), blockers() and the run checks all go through,
  // so that they agree about a template problem.
  if (!templateCheck_->problem().empty()) prepared.validation.errors.push_back(templateCheck_->problem());
  return prepared;
}

WorkflowValidation GenerationController::validation() const { return preparation().validation; }

std::vector<std::string> GenerationController::blockers() const { return preparation().blockers(); }

// Fills in only the address and the connection status and reads only the connection part of the
// answer. The validation in that answer belongs to empty inputs and is ignored.
std::vector<std::string> GenerationController::connectionBlockers() const {
  GenerationPreparationInput input;
  input.apiUrl = environment_.apiUrl;
  input.connection = environment_.connectionStatus;
  return prepareGeneration(input).connectionBlockers;
}

void GenerationController::setEnvironment(GenerationEnvironment environment) {
  environment_ = std::move(environment);
  templateCheck_->setTexts({environment_.typedPositivePrompt, environment_.typedNegativePrompt,
                            environment_.positivePrompt, environment_.negativePrompt, environment_.wildcardFolder});
  // The order matters: the Anima switch may change the template and sampler, the fallback then
  // checks what came out, and the validation and signature test below see the corrected settings.
  applyAnimaSwitch();
  applySamplerFallback();
  logValidation();
  // A finished result goes stale when its inputs change.
  if (!panel_.workflowJson.empty() && !panel_.signature.empty() && panel_.signature != signatureOf() && !running()) {
    // The workflow text and its signature are kept, so the test still holds on later calls while
    // the inputs differ. During a run it is skipped, since the run's own reports set the status
    // then.
    panel_.status = PanelStatus::Idle;
    panel_.submitResult.reset();
    panel_.errorText = "Workflow設定が変更されました。Generateで再生成できます。";
  }
  emit stateChanged();
}

// Replaces the settings and forgets the last workflow, its submission and any error. The new
// settings are not announced by themselves: settingsChanged goes out only if one of the two
// correcting steps alters them.
void GenerationController::resetSettings(const Json& initial) {
  panel_.settings = sanitizeWorkflowSettings(initial);
  panel_.workflowJson.clear();
  panel_.signature.clear();
  panel_.status = PanelStatus::Idle;
  panel_.submitResult.reset();
  panel_.errorText.clear();
  applyAnimaSwitch();
  applySamplerFallback();
  emit stateChanged();
}

void GenerationController::settingsEdited(WorkflowSettings next) {
  // Equal settings end here without a signal, so a listener that writes the same values back does
  // not start a loop.
  if (next == panel_.settings) return;
  // Stored before the signal, so that listeners and signatureOf() already see the new values.
  panel_.settings = std::move(next);
  emit settingsChanged(panel_.settings);
  if (!panel_.workflowJson.empty() && !panel_.signature.empty() && panel_.signature != signatureOf() && !running()) {
    panel_.status = PanelStatus::Idle;
    panel_.submitResult.reset();
    panel_.errorText = "Workflow設定が変更されました。Generateで再生成できます。";
  }
  logValidation();
  emit stateChanged();
}

void GenerationController::updateSettings(const WorkflowSettings& settings) { settingsEdited(settings); }

// Also resets the optional VAE switch to the template's own value, discarding what the user had
// set. The log line is written even when the template was already selected.
void GenerationController::chooseTemplate(const std::string& templateId) {
  const WorkflowTemplate& tpl = templateById(templateId);
  WorkflowSettings next = panel_.settings;
  next.template_id = tpl.id;
  next.use_optional_vae = tpl.usesOptionalVae;
  log(tpl.usesLatentUpscale ? LogTone::Warning : LogTone::Info, "Template", tpl.label + " に切り替えました。",
      tpl.description);
  settingsEdited(next);
}

void GenerationController::chooseModelType(const std::string& value) {
  WorkflowSettings next = panel_.settings;
  next.model_type = value;
  log(LogTone::Info, "Prompt Intelligence", "model type changed: " + value);
  settingsEdited(next);
}

void GenerationController::choosePromptStyle(const std::string& value) {
  WorkflowSettings next = panel_.settings;
  next.prompt_style = value;
  log(LogTone::Info, "Prompt Intelligence", "prompt style changed: " + value);
  settingsEdited(next);
}

void GenerationController::randomizeSeed() {
  WorkflowSettings next = panel_.settings;
  // A seed of -1 goes together with an unfixed seed; applySeedRequest, by contrast, fixes the seed
  // and cannot produce a negative one.
  next.seed = -1;
  next.fixed_seed = false;
  settingsEdited(next);
}

void GenerationController::applySeedRequest(double seed) {
  // NaN and infinities are refused before the conversion to an integer, which would be undefined
  // for them.
  if (!std::isfinite(seed)) return;
  // Rounded first, then limited: 12.6 becomes 13, -5 becomes 0, and anything above kMaxSafeInteger
  // becomes that limit. Staying within it keeps the later cast in range.
  const double clamped = std::clamp(std::round(seed), 0.0, static_cast<double>(kMaxSafeInteger));
  WorkflowSettings next = panel_.settings;
  next.seed = static_cast<std::int64_t>(clamped);
  next.fixed_seed = true;
  log(LogTone::Info, "Seed", "このSeedを固定Seedへ反映しました: " + std::to_string(next.seed));
  settingsEdited(next);
}

void GenerationController::setDetailsOpen(bool open) {
  panel_.detailsOpen = open;
  emit stateChanged();
}

void GenerationController::setRecentHistory(std::vector<HistoryEntry> recent) {
  output_.recent = std::move(recent);
  emit stateChanged();
}

void GenerationController::setRecords(std::vector<GenerationRecord> records) {
  output_.records = std::move(records);
  emit stateChanged();
}

// Replaces a sampler or scheduler that is not among the candidates with the first candidate. An
// empty list in the environment means the built-in names are used, so missing options do not by
// themselves discard a valid choice.
void GenerationController::applySamplerFallback() {
  WorkflowSettings next = panel_.settings;
  const auto& samplers =
      environment_.samplerOptions.samplerOptions.empty() ? defaultSamplerNames() : environment_.samplerOptions.samplerOptions;
  const auto& schedulers = environment_.samplerOptions.schedulerOptions.empty() ? defaultSchedulerNames()
                                                                          : environment_.samplerOptions.schedulerOptions;
  if (!contains(samplers, next.sampler_name)) {
    // With candidates "euler" and "ddim", a selected "foo" becomes "euler". The literal name is
    // used only if the built-in list is empty too.
    const std::string name = samplers.empty() ? "euler" : samplers.front();
    next.sampler_name = name;
    log(LogTone::Warning, "Sampler", "選択中のSamplerが候補にないため " + name + " に戻しました。");
    say("選択中のSamplerがComfyUI候補に存在しないため、自動で " + name + " に戻しました。", ToastTone::Warning);
  }
  if (!contains(schedulers, next.scheduler)) {
    const std::string name = schedulers.empty() ? "normal" : schedulers.front();
    next.scheduler = name;
    log(LogTone::Warning, "Scheduler", "選択中のSchedulerが候補にないため " + name + " に戻しました。");
    say("選択中のSchedulerがComfyUI候補に存在しないため、自動で " + name + " に戻しました。", ToastTone::Warning);
  }
  // Both corrections are announced with one signal. This bypasses settingsEdited, so the callers
  // do the validation and emit stateChanged themselves.
  if (!(next == panel_.settings)) {
    panel_.settings = next;
    emit settingsChanged(panel_.settings);
  }
}

void GenerationController::applyAnimaSwitch() {
  // Only the basic_txt2img template is switched, so any other template the user picked is kept.
  // Choosing the basic one again in Anima mode lasts until the next setEnvironment or
  // resetSettings.
  if (environment_.mode != GenerationMode::Anima || panel_.settings.template_id != "basic_txt2img") return;
  const WorkflowSettings defaults = sanitizeWorkflowSettings(Json());
  WorkflowSettings next = panel_.settings;
  next.template_id = kAnimaTemplateId;
  next.use_optional_vae = false;
  // Each value is tested alone and replaced only if it still holds the number named here: 832x1216
  // becomes 1024x1024, 832x1000 becomes 1024x1000, and 768x1216 becomes 768x1024. The comparison
  // of cfg with 6.5 is reliable because that number is exact in binary.
  if (next.width == 832) next.width = 1024;
  if (next.height == 1216) next.height = 1024;
  if (next.steps == 28) next.steps = 30;
  if (next.cfg == 6.5) next.cfg = 4;
  // A prefix the user has changed is not overwritten.
  if (next.filename_prefix == defaults.filename_prefix) next.filename_prefix = "Anima";
  const auto& samplers =
      environment_.samplerOptions.samplerOptions.empty() ? defaultSamplerNames() : environment_.samplerOptions.samplerOptions;
  const auto& schedulers = environment_.samplerOptions.schedulerOptions.empty() ? defaultSchedulerNames()
                                                                          : environment_.samplerOptions.schedulerOptions;
  // Taken only when offered; otherwise the current sampler stays and applySamplerFallback, which
  // the callers run next, decides whether it is usable.
  if (contains(samplers, "er_sde")) next.sampler_name = "er_sde";
  if (contains(schedulers, "simple")) next.scheduler = "simple";
  panel_.settings = next;
  emit settingsChanged(panel_.settings);
}

void GenerationController::logValidation() {
  const WorkflowValidation v = validation();
  const std::string text = dumpJson(Json(v));
  // The whole validation is compared as JSON text, so repeated calls with an unchanged outcome add
  // nothing to the log, while one changed message logs the full set again.
  if (text == lastValidationText_) return;
  lastValidationText_ = text;
  if (!v.errors.empty()) {
    // Opens the details so that the errors can be seen, but does not signal it: each caller emits
    // stateChanged after this method. Nothing here closes them again once the errors are gone.
    panel_.detailsOpen = true;
    for (const auto& e : v.errors) log(LogTone::Error, "Validation", e);
    for (const auto& w : v.warnings) log(LogTone::Warning, "Validation", w);
    for (const auto& i : v.infos) log(LogTone::Info, "Validation", i);
    return;
  }
  for (const auto& w : v.warnings) log(LogTone::Warning, "Validation", w);
  for (const auto& i : v.infos) log(LogTone::Info, "Validation", i);
  if (v.warnings.empty() && v.infos.empty()) log(LogTone::Info, "Validation", "Workflow入力は送信可能です。");
}

// Collects by value what a run needs, so that later edits in the panel do not reach a run already
// under way.
GenerationRunInput GenerationController::runInput() const {
  GenerationRunInput in;
  in.apiUrl = environment_.apiUrl;
  in.settings = panel_.settings;
  in.modelLibrary = environment_.modelLibrary;
  in.modelNameOptions = environment_.modelNameOptions;
  in.mode = environment_.mode;
  in.positivePrompt = environment_.positivePrompt;
  in.negativePrompt = environment_.negativePrompt;
  in.promptAddons = snapshotPromptAddons(environment_.promptAddons);
  in.blocklist = environment_.blocklist;
  in.outputDirectory = environment_.outputDirectory;
  in.autosave = environment_.autosave;
  in.wildcardFolder = environment_.wildcardFolder;
  // Where a progress service exists, the run uses that service's client id, because ComfyUI
  // addresses progress messages to the client id a job was submitted with.
  in.clientId = services_.progress ? services_.progress->clientId() : services_.clientId;
  in.pollInterval = services_.pollInterval;
  in.pollLimit = services_.pollLimit;
  return in;
}

// Uses the same conditions as generate(), so the button and the action agree; only the first
// blocker is given as the reason.
GenerateReadiness GenerationController::generateReadiness() const {
  if (panel_.status == PanelStatus::Submitting || running()) return {false, "生成中です。"};
  // Off while the settings or the connection stand in the way, with the
  // first reason.
  const std::vector<std::string> reasons = blockers();
  if (!reasons.empty()) return {false, reasons.front()};
  return {true, {}};
}

void GenerationController::generate() {
  if (panel_.status == PanelStatus::Submitting || running()) return;
  // The checks run on the UI thread, so this sink applies every update at once and the panel is up
  // to date when beginGenerate returns.
  ControllerSink now([](std::function<void()> update) { update(); }, this);
  const GenerationPreparation prepared = preparation();
  if (!beginGenerate(prepared.validation, prepared.blockers(), runInput(), now)) return;
  startRun(false);
}

GenerateReadiness GenerationController::promptListReadiness() const {
  if (panel_.status == PanelStatus::Submitting || running()) return {false, "生成中です。"};
  const std::vector<std::string> reasons = connectionBlockers();
  if (!reasons.empty()) return {false, reasons.front()};
  return {true, {}};
}

void GenerationController::runPromptList(const std::string& listPath) {
  if (panel_.status == PanelStatus::Submitting || running()) return;
  ControllerSink now([](std::function<void()> update) { update(); }, this);
  // An empty validation is passed because the panel's own prompts are not what gets generated.
  // Only connection problems block here; the validation input travels with the run as its checks.
  if (!beginGenerate(WorkflowValidation{}, connectionBlockers(), runInput(), now)) return;
  startRun(false, listPath);
}

void GenerationController::setCompareTicked(std::vector<std::string> checkpoints) {
  panel_.compareTicked = std::move(checkpoints);
  emit stateChanged();
}

void GenerationController::compareGenerate() {
  if (panel_.status == PanelStatus::Submitting || running()) return;
  // A refusal returns before any state changes, so the previous result stays visible. Not every
  // refusal is logged, but each is shown to the user.
  if (const auto refused = compareRefusal(preparation(), panel_.settings, panel_.compareTicked)) {
    if (refused->logged) log(LogTone::Warning, "Compare", "workflow validation failed", refused->message);
    say(refused->message, refused->tone);
    return;
  }
  // Set and signalled before the task starts, so that the panel already refuses another run while
  // this one is being prepared.
  panel_.status = PanelStatus::Submitting;
  panel_.submitResult.reset();
  panel_.errorText.clear();
  emit stateChanged();
  startRun(true);
}

void GenerationController::stopAfterCurrent() {
  // Without a run there is no signal to raise, and a second request would only repeat the log line
  // and the message.
  if (!stopAfterCurrent_ || stopAfterCurrent_->stopRequested()) return;
  stopAfterCurrent_->requestStop();
  if (panel_.compareProgress.status == CompareStatus::Running) {
    panel_.compareProgress.status = CompareStatus::Stopping;
    panel_.compareProgress.stopRequested = true;
    panel_.compareProgress.summary = "Stop requested. 現在のCheckpoint完了後に停止します。";
  }
  log(LogTone::Warning, "Compare", "stop after current requested");
  say("現在のCheckpoint完了後にCompareを停止します。", ToastTone::Warning);
  emit stateChanged();
}

GridBase GenerationController::gridBase() const {
  GridBase base;
  base.settings = panel_.settings;
  base.modelLibrary = environment_.modelLibrary;
  base.positivePrompt = environment_.positivePrompt;
  base.negativePrompt = environment_.negativePrompt;
  return base;
}

std::string GenerationController::gridSummary(const GridRequest& request) const {
  // At most a hundred cells: cheap enough for every keystroke.
  const Result<GridPlan> plan = planGrid(request, gridBase(), 0);
  if (!plan) return plan.error();
  const int cells = static_cast<int>(plan->cells.size());
  return gridEstimateText(cells, estimateGrid(*plan, lastSecondsPerImage(output_.recent)));
}

void GenerationController::gridGenerate(const GridRequest& request) {
  if (panel_.status == PanelStatus::Submitting || running()) return;
  // The plan is made and checked before anything is touched, so a refused grid leaves the last
  // grid's result and progress on screen.
  const Result<GridPlan> plan = prepareGridRun(request, gridBase(), preparation(), validationInput(),
                                               environment_.samplerOptions, randomSeed(*services_.random));
  if (!plan) {
    log(LogTone::Warning, "Grid", "workflow validation failed", plan.error());
    say(plan.error(), ToastTone::Warning);
    return;
  }
  panel_.status = PanelStatus::Submitting;
  panel_.submitResult.reset();
  panel_.errorText.clear();
  // The reset must come before the run. The sink carries a shown stop request over into Running
  // reports, so a flag left from an earlier grid would make the new one appear as Stopping from
  // its first report.
  panel_.gridProgress = GridProgress{};
  panel_.gridProgress.status = GridRunStatus::Running;
  panel_.gridProgress.currentCell = 1;
  panel_.gridProgress.totalCells = static_cast<int>(plan->cells.size());
  output_.grid.reset();
  emit stateChanged();
  startRun(false, std::nullopt, *plan);
}

void GenerationController::stopGridAfterCurrent() {
  if (!stopAfterCurrent_ || stopAfterCurrent_->stopRequested()) return;
  stopAfterCurrent_->requestStop();
  panel_.gridProgress.status = GridRunStatus::Stopping;
  panel_.gridProgress.stopRequested = true;
  log(LogTone::Warning, "Grid", "stop after current cell requested");
  say("現在のセルの完了後にX/Yグリッドを停止します。", ToastTone::Warning);
  emit stateChanged();
}

// What one press does depends on the run. A grid first gets a request to stop after the current
// cell, and a second press stops its job. A comparison gets both at once. Other runs are stopped
// directly.
void GenerationController::stop() {
  if (!running()) return;
  // A grid: stop after the current cell; asked again, stop its job now.
  const bool gridRunning =
      panel_.gridProgress.status == GridRunStatus::Running || panel_.gridProgress.status == GridRunStatus::Stopping;
  // Once the request has been made this test fails, as does the one for comparisons, and the
  // second press reaches run_.stop() below.
  if (gridRunning && stopAfterCurrent_ && !stopAfterCurrent_->stopRequested()) {
    stopGridAfterCurrent();
    return;
  }
  // A comparison: stop after the current checkpoint, and stop its job now.
  if (stopAfterCurrent_ && !stopAfterCurrent_->stopRequested() && panel_.compareProgress.status == CompareStatus::Running) {
    stopAfterCurrent_->requestStop();
    panel_.compareProgress.status = CompareStatus::Stopping;
    panel_.compareProgress.stopRequested = true;
    emit stateChanged();
  }
  run_.stop();
}

// Clears what is on show, but keeps the recent history and the records.
void GenerationController::clearOutput() {
  output_.preview = OutputFetchState{};
  output_.outputs.clear();
  output_.compareResults.clear();
  output_.grid.reset();
  emit stateChanged();
}

void GenerationController::showPreview(OutputFetchState preview) {
  output_.preview = std::move(preview);
  emit stateChanged();
}

// Starts the task for all kinds of run; callers have done their checks and set the panel status. A
// grid plan takes precedence over a list path, and both over the compare flag.
void GenerationController::startRun(bool compare, std::optional<std::string> listPath, std::optional<GridPlan> grid) {
  // Each run gets a fresh signal, so an earlier stop request cannot end it. It is shared because
  // the UI thread raises it while the task reads it.
  stopAfterCurrent_ = std::make_shared<StopSignal>();
  const GenerationRunInput input = runInput();
  const WorkflowValidationInput checks = validationInput();
  const std::vector<std::string> checkpoints = panel_.compareTicked;
  output_.jobProgress.reset();
  output_.poolProgress.reset();
  emit jobProgressChanged();
  // The task keeps this copy, so the history and progress objects behind the bare pointers in the
  // context live as long as the run does.
  auto services = services_;
  // Held by the run: the list may change while it goes on.
  std::shared_ptr<ServerPool> pool = services_.pool ? services_.pool() : nullptr;
  auto stopAfter = stopAfterCurrent_;
  auto recent = output_.recent;
  run_ = services_.tasks->run<GenerationRunOutcome>(
      this,
      [this, input, checks, listPath, checkpoints, services, stopAfter, recent, compare, pool, grid](TaskControl& control) {
        // The task itself does not touch the controller: its pointer only goes to the sink, which
        // uses it inside updates posted to the UI thread.
        ControllerSink sink([&control](std::function<void()> update) { control.post(std::move(update)); }, this);
        GenerationRunContext context{*services.core,        *services.clock, *services.random,
                                     services.history.get(), recent,          &control.signal(),
                                     services.progress.get(), pool.get()};
        if (grid) return runXyGrid(context, input, *grid, *stopAfter, sink);
        // The qualifier is needed, as the member function of the same name would otherwise hide
        // the free one.
        if (listPath) return frontend::runPromptList(context, input, *listPath, checks, sink);
        return compare ? runCompare(context, input, checkpoints, *stopAfter, sink)
                       : runGenerate(context, input, sink);
      },
      [this](const TaskResult<GenerationRunOutcome>& result) {
        // The handle and the stop signal are dropped before any signal is emitted, so listeners
        // find no run held and a late stop request does nothing.
        run_ = TaskHandle();
        stopAfterCurrent_.reset();
        // A grid whose task ended without its last report is over all the same.
        if (panel_.gridProgress.status == GridRunStatus::Running ||
            panel_.gridProgress.status == GridRunStatus::Stopping) {
          panel_.gridProgress.status = GridRunStatus::Completed;
        }
        // A run that finished normally reports an unreachable server in its outcome. For a failed
        // task there is no value to read, so the error text is examined instead.
        const std::optional<std::string> unreachable =
            result.ok() ? result.value->unreachableError
                        : showsServerUnreachable(result.error) ? std::optional<std::string>(result.error) : std::nullopt;
        if (unreachable) emit serverUnreachable(*unreachable);
        // After a normal end the status stays as the run's own reports left it; only a task
        // without a result needs one set here.
        if (!result.ok()) {
          // No error text: the task was stopped before the run could say so.
          const bool stopped = result.error.empty();
          panel_.status = stopped ? PanelStatus::Stopped : PanelStatus::Error;
          panel_.errorText = stopped ? std::string(kGenerationStoppedText) : result.error;
          say(panel_.errorText, stopped ? ToastTone::Warning : ToastTone::Danger);
        }
        emit stateChanged();
      });
}

}  // namespace varnook::frontend
