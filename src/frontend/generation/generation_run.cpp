/*
 * Holds the entry points of a run and the small texts and JSON around it. runGenerate,
 * runPromptList and runCompare each open a RunSession, settle what can be refused before sending,
 * and then hand over to a loop in the run namespace, which gives the outcome. beginGenerate is a
 * separate step for the caller to take before runGenerate, which does not repeat its checks.
 * Progress and refusals are told through the sink, so the order of the calls on it is what the
 * user sees.
 */
#include "frontend/generation/generation_run.h"

#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/common/enum_names.h"
#include "frontend/generation/generation_run_texts.h"
#include "frontend/generation/prompt_list_plan.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/prompts/prompt_list_file.h"
#include "frontend/generation/run/pool_generation.h"
#include "frontend/generation/run/run_session.h"

namespace varnook::frontend {

namespace {

constexpr EnumNames kPanelStatusNames{std::array{
    std::pair{PanelStatus::Idle, "idle"},
    std::pair{PanelStatus::Submitting, "submitting"},
    std::pair{PanelStatus::Submitted, "submitted"},
    std::pair{PanelStatus::Error, "error"},
    std::pair{PanelStatus::Stopped, "stopped"},
}};

// One table serves both compareStatusName and parseCompareStatus, so a text written for a status
// reads back as the same status. A new status needs its row here.
constexpr EnumNames kCompareStatusNames{std::array{
    std::pair{CompareStatus::Idle, "idle"},
    std::pair{CompareStatus::Running, "running"},
    std::pair{CompareStatus::Stopping, "stopping"},
    std::pair{CompareStatus::Completed, "completed"},
}};

}  // namespace

const char* compareStatusName(CompareStatus status) { return kCompareStatusNames.name(status); }

std::optional<CompareStatus> parseCompareStatus(std::string_view text) { return kCompareStatusNames.parse(text); }

const char* panelStatusName(PanelStatus status) { return kPanelStatusNames.name(status); }

void to_json(Json& j, const CompareProgress& p) {
  // The status is stored by name, so reordering the enum does not change the JSON.
  j = Json{{"status", compareStatusName(p.status)},
           {"currentCheckpoint", p.currentCheckpoint},
           {"currentCheckpointIndex", p.currentCheckpointIndex},
           {"totalCheckpoints", p.totalCheckpoints},
           {"completedJobs", p.completedJobs},
           {"totalJobs", p.totalJobs},
           {"generatedImages", p.generatedImages},
           {"successCount", p.successCount},
           {"failureCount", p.failureCount},
           {"stopRequested", p.stopRequested},
           {"summary", p.summary}};
}

std::string groupedNumber(std::int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the digits left, this one included, are a multiple of
    // three: in 12345 that happens at i = 2 with three left, giving 12,345. The i > 0 test keeps
    // 123456 from starting with a comma, and the sign is kept out of the count, so -123 gets none.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string compareEstimateText(std::size_t checkpoints, int generateCount, int batchSize) {
  const int count = kGenerateCountRange.clamp(generateCount);
  // The text shows the clamped values, so the product agrees with the factors: 3 checkpoints,
  // count 2 and a typed batch of 9 read as 3 × 2 × 4 = 24 images.
  const int batch = std::clamp(batchSize, 1, 4);
  const std::size_t images = checkpoints * static_cast<std::size_t>(count) * static_cast<std::size_t>(batch);
  return "Estimated jobs: " + std::to_string(checkpoints) + " checkpoints × " + std::to_string(count) +
         " generate count × " + std::to_string(batch) + " batch = " + std::to_string(images) + " images";
}

std::vector<std::string> compareLoadWarnings(std::size_t checkpoints, int generateCount, int batchSize) {
  const int count = kGenerateCountRange.clamp(generateCount);
  const int batch = std::clamp(batchSize, 1, 4);
  const std::size_t images = checkpoints * static_cast<std::size_t>(count) * static_cast<std::size_t>(batch);
  std::vector<std::string> warnings;
  // Each of the two groups adds at most one warning, so the higher limit has to be tested first:
  // 20 checkpoints also pass the test for 8.
  if (checkpoints >= 20) {
    warnings.push_back(kCompareManyCheckpointsWarning);
  } else if (checkpoints >= 8) {
    warnings.push_back(kCompareSeveralCheckpointsWarning);
  }
  if (images >= 80) {
    // The milder warning below does not depend on the total alone: one checkpoint with count 1 and
    // batch 2 makes just 2 images and still gets it.
    warnings.push_back(kCompareManyImagesWarning);
  } else if (images >= 32 || count >= 4 || batch >= 2) {
    warnings.push_back(kCompareLargeCountWarning);
  }
  return warnings;
}

bool beginGenerate(const WorkflowValidation& validation, const std::vector<std::string>& blockers,
                   const GenerationRunInput& input, GenerationRunSink& sink) {
  // All errors go to the log, one per line, while the toast shows the first. Only this refusal
  // clears the shown JSON; a blocker leaves it as it was. Neither touches the panel status or the
  // last submit result.
  if (!validation.errors.empty()) {
    sink.workflowGenerated("");
    std::string all;
    for (const auto& e : validation.errors) all += (all.empty() ? "" : "\n") + e;
    sink.log(LogTone::Error, "Generate", "workflow validation failed", all);
    sink.toast(kCannotSubmitPrefix + validation.errors.front(), ToastTone::Danger);
    return false;
  }
  if (!blockers.empty()) {
    sink.log(LogTone::Warning, "Generate", "workflow validation failed", blockers.front());
    // A blocker with an empty text would give a blank toast, so the general text takes its place.
    sink.toast(blockers.front().empty() ? std::string(kCannotSubmitText) : blockers.front(), ToastTone::Warning);
    return false;
  }
  // Trimmed, so a folder of spaces counts as not set. There is no return here: the run goes on
  // after the warning.
  if (input.autosave && text::trim(input.outputDirectory).empty()) {
    sink.log(LogTone::Warning, "Output", "autosave enabled but output directory is not set",
             kAutosaveWithoutFolderLog);
    sink.toast(kAutosaveWithoutFolderToast, ToastTone::Warning);
  }
  const int count = kGenerateCountRange.clamp(input.settings.generate_count);
  sink.panelStatus(PanelStatus::Submitting, "");
  // Takes the previous run's submit result off the panel before the new run reports its own.
  sink.submitted(std::nullopt);
  sink.log(LogTone::Info, "Validation", "workflow validation passed");
  const std::string folder = text::trim(input.outputDirectory).empty() ? std::string(kFolderNotSetText) : input.outputDirectory;
  sink.log(LogTone::Info, "Generate", count > 1 ? "multi generate started" : "workflow generated",
           "Template: " + templateById(input.settings.template_id).label + " / input seed: " +
               std::to_string(input.settings.seed) + " / count: " + std::to_string(count) + " / output: " + folder);
  return true;
}

GenerationRunOutcome runGenerate(GenerationRunContext& context, const GenerationRunInput& input,
                                 GenerationRunSink& sink) {
  run::RunSession session(context, input, sink);
  GenerationRunOutcome refused;
  // Parsing comes before the choice of path, so a broken template ends a pool run and a
  // single-server run alike before an item is started. parsePrompts fills `refused`, which is then
  // the whole outcome.
  if (!session.parsePrompts("Generate", refused)) return refused;
  // The pool may be null, so it is dereferenced only once runsOnPool has found two or more enabled
  // servers in it.
  if (runsOnPool(context)) return run::generateOnPool(session, *context.pool);
  return run::generateItems(session);
}

GenerationRunOutcome runPromptList(GenerationRunContext& context, const GenerationRunInput& input,
                                   const std::string& listPath, GenerationRunSink& sink) {
  return runPromptList(context, input, listPath, promptListChecksOf(input), sink);
}

GenerationRunOutcome runPromptList(GenerationRunContext& context, const GenerationRunInput& input,
                                   const std::string& listPath, const WorkflowValidationInput& checks,
                                   GenerationRunSink& sink) {
  const PromptListReading reading = readPromptListFileLines(listPath, promptListSettingCheck());
  // Stays null when the folder is blank. Declared ahead of the plan made with it, so it is also
  // destroyed after the plan.
  std::unique_ptr<WildcardLibrary> wildcards;
  if (!text::trim(input.wildcardFolder).empty())
    wildcards = std::make_unique<WildcardLibrary>(std::make_shared<FolderWildcardSource>(input.wildcardFolder));
  // Before the session, so that the inputs it last ran go after it.
  const PromptListPlan plan = planPromptList(reading, input, checks, wildcards.get());
  run::RunSession session(context, input, sink);
  GenerationRunOutcome refused;
  if (!plan.ok()) {
    const std::string all = promptListProblemsText(plan.problems, plan.problemCount);
    // The refusal names the first problem; the full text stands in if the plan failed without
    // listing one.
    session.refuse("Generate", plan.problems.empty() ? all : plan.problems.front(), refused);
    // With a single problem this line would only repeat the refusal.
    if (plan.problemCount > 1) sink.log(LogTone::Error, "Generate", "prompt list refused", all);
    return refused;
  }
  sink.log(LogTone::Info, "Generate", "prompt list started",
           listPath + " / " + promptListCountText(plan.lineCount, plan.itemCount));
  return run::generateListItems(session, plan.queue);
}

GenerationRunOutcome runCompare(GenerationRunContext& context, const GenerationRunInput& input,
                                const std::vector<std::string>& checkpoints, const StopSignal& stopAfterCurrent,
                                GenerationRunSink& sink) {
  run::RunSession session(context, input, sink);
  GenerationRunOutcome refused;
  if (!session.parsePrompts("Compare", refused)) return refused;
  // `stopAfterCurrent` is handed on by reference, so a request made while the run is under way is
  // seen, and the signal must outlive the call. It is separate from `context.stop`, which ends the
  // wait for the current job.
  if (runsOnPool(context)) return run::compareOnPool(session, *context.pool, checkpoints, stopAfterCurrent);
  return run::compareCheckpoints(session, checkpoints, stopAfterCurrent);
}

}  // namespace varnook::frontend
