/*
 * Runs image analyses through the task runner and carries their result over into the prompt
 * fields, the settings and the clipboard. A run works on a snapshot of its input; its sink posts
 * steps and progress back tagged with the run's token, and the finish handler stores the result
 * under the same check. The apply methods read state_.result together with environment_, write
 * environment_ and emit a signal so that listeners can follow. An image must be set before a run
 * starts, and the result must hold a refined prompt before one can be applied or copied.
 */
#include "frontend/extraction/extraction_controller.h"

#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/config/model_library.h"
#include "frontend/extraction/extracted_settings_apply.h"
#include "frontend/extraction/prompt_style_rules.h"
#include "frontend/prompts/prompt_refinement.h"

namespace varnook::frontend {

namespace {

// Reads the checkpoint from the configuration on each call, because applyExtractedSettings can
// replace the model library between two calls.
std::string selectedCheckpointOf(const Json& config) {
  return ModelLibrary::fromJson(jsonMember(config, "model_library")).selectedCheckpoint;
}

// An id that promptStyleFromId does not know counts as Auto instead of failing, so a stale or
// empty setting still gives a usable style. runAnalysis then passes the checkpoint along with it
// to settle the style for the run.
PromptStyle promptStyleSetting(const WorkflowSettings& settings) {
  return promptStyleFromId(settings.prompt_style).value_or(PromptStyle::Auto);
}

ModelType modelTypeSetting(const WorkflowSettings& settings) {
  return modelTypeFromId(settings.model_type).value_or(ModelType::Auto);
}

// One non-empty side is enough; a side that is present but empty counts as missing.
// resultHasRefinedPrompt in the panel texts makes the same test to enable the buttons, so the two
// have to change together.
bool hasRefinedPrompt(const ExtractionResult& r) {
  return (r.refinedPositivePrompt && !r.refinedPositivePrompt->empty()) ||
         (r.refinedNegativePrompt && !r.refinedNegativePrompt->empty());
}

}  // namespace

// Hands what an analysis task reports to the controller on the UI thread;
// reports of an analysis that a new image has replaced are dropped.
class ExtractionTaskSink final : public AnalysisSink {
 public:
  ExtractionTaskSink(TaskControl& control, ExtractionController* owner, int token)
      : control_(control), owner_(owner), token_(token) {}

  void log(const std::string& line) override {
    post([line](ExtractionController& c) { c.log(line); });
  }
  void toast(const std::string& message, ToastTone tone) override {
    post([message, tone](ExtractionController& c) { c.say(message, tone); });
  }
  void visionStep(const VisionDebugEvent& event) override {
    post([event](ExtractionController& c) {
      c.state_.liveSteps.push_back(event);
      emit c.stateChanged();
    });
  }
  void jobProgress(const JobProgress& progress) override {
    post([progress](ExtractionController& c) {
      c.state_.jobProgress = progress;
      emit c.jobProgressChanged();
    });
  }

 private:
  // The update runs later on the UI thread, when this sink, a local of the task's lambda, may
  // already be gone. The lambda therefore captures copies of the owner pointer and the token
  // instead of this. Example: a run with token 3 posts a step, setImage raises analysisToken_ to
  // 4, and the step is dropped when its turn comes because 3 != 4.
  void post(std::function<void(ExtractionController&)> update) {
    ExtractionController* owner = owner_;
    const int token = token_;
    control_.post([owner, token, update = std::move(update)] {
      if (owner->analysisToken_ == token) update(*owner);
    });
  }

  TaskControl& control_;
  ExtractionController* owner_;
  int token_;
};

ExtractionController::ExtractionController(ExtractionServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

// The task and its sink hold a raw pointer to this controller, so a run must not simply be left
// going when the controller goes away.
ExtractionController::~ExtractionController() { analysis_.stop(); }

void ExtractionController::log(const std::string& line) { emit diagnostic(line); }

// The tone travels as an int because the toast signal is declared with one; receivers have to cast
// it back to ToastTone.
void ExtractionController::say(const std::string& message, ToastTone tone) {
  emit toast(message, static_cast<int>(tone));
}

// Replaces the whole environment, including prompts, settings and blocklist that the methods below
// have changed in place. Whoever calls this must already have taken over what promptsApplied,
// settingsApplied and blocklistChanged announced, or those changes are lost.
void ExtractionController::setEnvironment(ExtractionEnvironment environment) {
  environment_ = std::move(environment);
  emit environmentChanged();
}

void ExtractionController::setImage(const std::string& path) {
  if (analysis_.valid()) analysis_.stop();
  analysis_ = TaskHandle();
  // Makes the old run's token stale, so neither its pending updates nor its finish handler can
  // write into the new image's state. Since that handler then returns early, busy has to be
  // cleared here.
  ++analysisToken_;
  state_.imagePath = path;
  state_.busy = false;
  state_.result = idleExtractionResult();
  state_.liveSteps.clear();
  state_.jobProgress.reset();
  emit stateChanged();
}

void ExtractionController::showGenerationRecordMatch(const std::string& candidateSource, const std::string& recordId,
                                                     const std::string& promptId,
                                                     const std::string& outputFilename) {
  ExtractionResult result = idleExtractionResult();
  // Partial rather than Idle, so that the panel shows a badge and source for the match and
  // extractionActionRules allows the result to be copied. The four metadata entries appear among
  // the panel's detail blocks.
  result.status = ExtractionStatus::Partial;
  result.rawMetadata.set("generationMetadataSource", candidateSource);
  result.rawMetadata.set("recordId", recordId);
  result.rawMetadata.set("promptId", promptId);
  result.rawMetadata.set("outputFilename", outputFilename);
  result.warnings.push_back("この画像はアプリ生成履歴と一致しました。画像解析ではなく生成情報から復元できます。");
  result.createdAt = isoUtcMillis(services_.clock->now());
  state_.result = std::move(result);
  emit stateChanged();
}

// Affects the next runAnalysis() without an argument; a run in progress keeps the mode it was
// started with.
void ExtractionController::setMode(AnalysisMode mode) {
  state_.mode = mode;
  log(std::string("Prompt解析モードを変更: ") + analysisModeId(mode));
  emit stateChanged();
}

// Uses mode for this run only and leaves state_.mode as it is. Without an image the user gets a
// warning, while a call during a run is ignored silently, so at most one run is current at a time.
void ExtractionController::runAnalysis(AnalysisMode mode) {
  if (state_.imagePath.empty()) {
    say("解析する画像を選択してください。", ToastTone::Warning);
    return;
  }
  if (state_.busy) return;
  AnalysisInput input;
  input.image = state_.imagePath;
  input.mode = mode;
  input.apiUrl = jsonText(environment_.config, "comfyui_api_url");
  // The checkpoint goes into both the style and the fallback model type, so that settings left on
  // Auto can be resolved for the model in use. Later changes to the environment do not reach this
  // run, which keeps its own copy of the input.
  const std::string checkpoint = selectedCheckpointOf(environment_.config);
  input.style = visionPromptStyle(promptStyleSetting(environment_.settings), checkpoint);
  input.fallbackModelType = resolveModelType(modelTypeSetting(environment_.settings), checkpoint);

  state_.busy = true;
  state_.result.status = ExtractionStatus::Analyzing;
  state_.liveSteps.clear();
  state_.jobProgress.reset();
  // Raised before the task starts and captured by both lambdas below; state and token are complete
  // before the signals go out, so listeners already see a busy controller with an empty step log.
  const int token = ++analysisToken_;
  emit stateChanged();
  emit jobProgressChanged();

  AnalysisRunOptions options;
  options.progress = services_.progress.get();
  options.pollInterval = services_.pollInterval;
  options.pollLimit = services_.pollLimit;
  auto core = services_.core;
  auto clock = services_.clock;
  analysis_ = services_.tasks->run<ExtractionResult>(
      this,
      [this, core, clock, input, options, token](TaskControl& control) mutable {
        ExtractionTaskSink sink(control, this, token);
        // The stop signal belongs to the task's control, which exists only inside the task. That
        // is why the options are completed here and the lambda is mutable.
        options.stop = &control.signal();
        return runAnalysisTask(*core, *clock, input, sink, options);
      },
      [this, token](const TaskResult<ExtractionResult>& result) {
        // A newer image has taken over: setImage has already reset busy and the handle, and
        // touching them here would disturb whatever runs now.
        if (token != analysisToken_) return;
        analysis_ = TaskHandle();
        state_.busy = false;
        if (result.ok()) {
          state_.result = *result.value;
        } else {
          // A failed run replaces the earlier result entirely: the new one is idle apart from the
          // Failed status, the time and a single warning. An empty error text is shown as the
          // stopped message, so the warning list never holds a blank entry.
          ExtractionResult failed = idleExtractionResult();
          failed.status = ExtractionStatus::Failed;
          failed.warnings = {result.error.empty() ? std::string(kVisionStoppedMessage) : result.error};
          failed.createdAt = isoUtcMillis(services_.clock->now());
          state_.result = std::move(failed);
          say("Prompt解析に失敗しました。", ToastTone::Danger);
        }
        emit stateChanged();
      });
}

// Leaves analysisToken_ alone on purpose of the finish handler: it must still be accepted, because
// it is what clears busy after a stop.
void ExtractionController::stopAnalysis() {
  if (analysis_.valid()) analysis_.stop();
}

void ExtractionController::applyExtractedPrompts() {
  const ExtractionResult& r = state_.result;
  if (r.positivePrompt.empty() && r.negativePrompt.empty()) {
    say("反映できるPromptがありません。", ToastTone::Warning);
    return;
  }
  const StyledPrompts styled = promptsForPromptFields(r, promptStyleSetting(environment_.settings));
  // Starts from the typed negative, so each path that does not assign it keeps the user's text. A
  // negative from the vision fallback asks before it replaces typed text; one from another source,
  // or one meeting a blank field, is taken without asking.
  std::string negative = environment_.negativePrompt;
  if (!styled.negative.empty()) {
    const bool fromFallback =
        jsonText(r.rawVisionResult.value_or(Json()), "negativeSource") == "vision_fallback";
    if (fromFallback && !text::isBlank(environment_.negativePrompt)) {
      if (services_.dialogs->confirm("Negative Prompt欄には既に入力があります。Vision "
                                     "fallbackのNegativeで上書きしますか？\nキャンセルするとPositiveのみ反映します。")) {
        negative = styled.negative;
        log("vision fallback negative applied to prompt field");
      } else {
        log("vision fallback negative skipped: existing negative prompt kept");
      }
    } else {
      negative = styled.negative;
    }
  }
  // A result without a positive prompt leaves the typed one alone, as an
  // empty negative does.
  const std::string positive = styled.positive.empty() ? environment_.positivePrompt : styled.positive;
  // The environment is updated before the signal, so a listener that reads environment() sees the
  // same texts as the signal carries.
  environment_.positivePrompt = positive;
  environment_.negativePrompt = negative;
  emit promptsApplied(positive, negative);
  log("prompt applied");
  say("抽出PromptをPrompt欄へ反映しました。", ToastTone::Success);
}

// Also applies the prompts. When there are none, applyExtractedPrompts only warns and returns, and
// the settings are still processed.
void ExtractionController::applyExtractedSettings() {
  applyExtractedPrompts();
  ServerLists server;
  server.samplers = environment_.samplerOptions;
  server.models = environment_.modelNameOptions;
  server.modelsReported =
      connectionStateOf(jsonMember(environment_.config, "connection")) == ConnectionState::Success;
  // Works out new settings and a new library from the current ones without changing them; both are
  // stored and announced together below, so listeners never get one without the other.
  const ExtractedSettingsApplied applied = applyExtractedSettingsTo(
      state_.result.extractedSettings, environment_.settings, jsonMember(environment_.config, "model_library"), server);
  for (const std::string& line : applied.logLines) log(line);
  environment_.settings = applied.settings;
  environment_.config["model_library"] = applied.modelLibrary;
  emit settingsApplied(applied.settings, applied.modelLibrary);
  log("settings applied");
  // One notice: the skipped settings must not be hidden behind a later "done".
  say(appliedSettingsNotice(applied), applied.skipped.empty() ? ToastTone::Success : ToastTone::Warning);
}

void ExtractionController::refineCurrentResult() {
  ExtractionResult& r = state_.result;
  // Tags or a caption are enough to refine from, but a negative prompt alone is not.
  if (r.positivePrompt.empty() && r.tags.empty() && r.caption.empty()) {
    say("整形できるPrompt抽出結果がありません。", ToastTone::Warning);
    return;
  }
  const RefinementInput input =
      refinementInputFor(r, modelTypeSetting(environment_.settings), promptStyleSetting(environment_.settings),
                         selectedCheckpointOf(environment_.config), environment_.blocklist);
  const RefinementResult refined = refinePrompt(input, services_.clock->now());
  r.refinedPositivePrompt = refined.positivePrompt;
  r.refinedNegativePrompt = refined.negativePrompt;
  r.refinement = refined;
  // Comes after the three refinement fields are set, because recordVision emits stateChanged and
  // listeners must find the whole refinement in place. No further stateChanged follows here.
  recordVision("promptRefinement", toJson(refined));
  log("prompt refinement source type: " + refined.source);
  log("prompt refinement model type: " + std::string(modelTypeId(refined.modelType)));
  log("prompt refinement prompt style: " + std::string(promptStyleId(refined.promptStyle)));
  log("prompt refinement input tag count: " + std::to_string(refined.rawTags.size()));
  log("prompt refinement removed tag count: " + std::to_string(refined.removedTags.size()));
  log("prompt refinement positive length: " + std::to_string(text::codePointCount(refined.positivePrompt)));
  log("prompt refinement negative length: " + std::to_string(text::codePointCount(refined.negativePrompt)));
  say("整形Promptを生成しました。", ToastTone::Success);
}

void ExtractionController::applyRefinedPrompt(const std::string& scope) {
  if (!hasRefinedPrompt(state_.result)) {
    say("整形Promptがありません。先に整形してください。", ToastTone::Warning);
    return;
  }
  if (scope == "cancel") {
    log("refined prompt apply canceled");
    say("整形Promptの反映をキャンセルしました。", ToastTone::Warning);
    return;
  }
  // An unknown scope is ignored without a notice. Of the three left, "positive" skips the negative
  // field, "negative" skips the positive one and "both" writes the two; the signal always carries
  // both texts, the skipped one unchanged.
  if (scope != "both" && scope != "positive" && scope != "negative") return;
  const StyledPrompts styled = promptsForPromptFields(state_.result, promptStyleSetting(environment_.settings));
  if (scope != "negative") environment_.positivePrompt = styled.positive;
  if (scope != "positive") environment_.negativePrompt = styled.negative;
  emit promptsApplied(environment_.positivePrompt, environment_.negativePrompt);
  log("refined prompt applied: " + scope);
  say("整形PromptをPrompt欄へ反映しました。", ToastTone::Success);
}

void ExtractionController::copyRefinedPrompt() {
  const ExtractionResult& r = state_.result;
  if (!hasRefinedPrompt(r)) {
    say("コピーできる整形Promptがありません。", ToastTone::Warning);
    return;
  }
  // A missing side leaves its heading with nothing under it, so the copied text has the same two
  // sections whichever side was refined.
  const std::string text = "Positive:\n" + r.refinedPositivePrompt.value_or("") + "\n\nNegative:\n" +
                           r.refinedNegativePrompt.value_or("");
  if (copyToClipboard(services_.clipboard.get(), text)) {
    log("refined prompt copied");
    say("整形Promptをコピーしました。", ToastTone::Success);
  } else {
    say("整形Promptのコピーに失敗しました。", ToastTone::Danger);
  }
}

void ExtractionController::copyExtractionResult() {
  if (copyToClipboard(services_.clipboard.get(), dumpJson(toJson(state_.result), 2))) {
    say("抽出結果をコピーしました。", ToastTone::Success);
  } else {
    say("抽出結果のコピーに失敗しました。", ToastTone::Danger);
  }
}

void ExtractionController::setBlocklistFromText(const std::string& textValue) {
  std::vector<std::string> list;
  std::string piece;
  // Ends the current entry: trims it, keeps it unless it is empty, and resets the buffer. "bad,
  // ,low" followed by a newline gives "bad" and "low"; the blank middle entry and the empty rest
  // after the newline vanish.
  const auto flush = [&] {
    std::string trimmed = text::trim(piece);
    if (!trimmed.empty()) list.push_back(std::move(trimmed));
    piece.clear();
  };
  // Splitting byte by byte is sound for UTF-8, since a comma or newline byte never occurs inside a
  // multi-byte character.
  for (const char c : textValue) {
    if (c == ',' || c == '\n') {
      flush();
    } else {
      piece += c;
    }
  }
  // The last entry has no separator after it and would be lost without this call.
  flush();
  environment_.blocklist = list;
  emit blocklistChanged(list);
  log("prompt refinement blocklist updated");
  emit stateChanged();
}

// Compares trimmed, lower-cased forms but stores the tag in the case it was typed: with "Blurry"
// listed, " blurry " is refused as a duplicate. A blank tag is ignored without a notice.
void ExtractionController::addBlocklistTag(const std::string& tag) {
  const std::string trimmed = text::trim(tag);
  if (trimmed.empty()) return;
  const std::string lower = text::toLower(trimmed);
  for (const std::string& existing : environment_.blocklist) {
    if (text::toLower(text::trim(existing)) == lower) {
      say("Blocklistに既に登録されています。", ToastTone::Warning);
      return;
    }
  }
  environment_.blocklist.push_back(trimmed);
  emit blocklistChanged(environment_.blocklist);
  log("prompt refinement blocklist added: " + trimmed);
  say("Blocklistへ追加しました。", ToastTone::Success);
  emit stateChanged();
}

// Resets the result only; the image, the mode and busy stay as they are.
void ExtractionController::clearExtraction() {
  state_.result = idleExtractionResult();
  say("抽出結果をクリアしました。", ToastTone::Warning);
  emit stateChanged();
}

// Edits a copy of the raw vision record and puts it back, so the other keys survive. A record that
// is absent or not a JSON object is replaced by a new object, since a key can only be set on an
// object.
void ExtractionController::recordVision(const char* key, Json record) {
  Json raw = state_.result.rawVisionResult && state_.result.rawVisionResult->is_object()
                 ? *state_.result.rawVisionResult
                 : Json::object();
  raw[key] = std::move(record);
  state_.result.rawVisionResult = std::move(raw);
  emit stateChanged();
}

}  // namespace varnook::frontend
