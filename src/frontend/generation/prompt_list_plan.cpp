#include "frontend/generation/prompt_list_plan.h"

#include <algorithm>
#include <map>

#include "frontend/config/model_library.h"
#include "frontend/generation/prompt_list_settings.h"
#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

namespace {

std::string lineText(std::size_t line) { return groupedNumber(static_cast<std::int64_t>(line)) + " 行目: "; }

Json withCheckpoint(const Json& modelLibrary, const std::string& checkpoint) {
  ModelLibrary library = ModelLibrary::fromJson(modelLibrary);
  library.selectedCheckpoint = checkpoint;
  return library.toJson();
}

class Planner {
 public:
  Planner(const GenerationRunInput& input, const WorkflowValidationInput& checks, WildcardLibrary* wildcards)
      : input_(input), validation_(checks), wildcards_(wildcards) {}

  void problem(std::size_t line, std::string text) {
    found_.emplace_back(line, std::move(text));
    ++plan_.problemCount;
  }

  // What the line changes: its prompt with the add-ons, its negative (or the
  // run's, already composed) the same, its overrides over the run's settings.
  PromptListQueueItem itemOf(const PromptListItem& line) const {
    PromptListQueueItem item;
    item.line = line.line;
    item.count = line.count;
    const ComposedPrompts composed =
        composePrompts(line.prompt, line.negative ? *line.negative : input_.negativePrompt, validation_.promptAddons);
    item.positivePrompt = composed.positive;
    item.negativePrompt = composed.negative;
    item.settings = input_.settings;
    if (!line.settings.empty()) {
      // The overrides go through the settings' own reading, as stored settings do.
      Json merged = input_.settings;
      merged.update(validWorkflowSettingsFields(line.settings));
      item.settings = sanitizeWorkflowSettings(merged);
    }
    if (line.seed) item.settings.seed = *line.seed;
    item.checkpoint = line.checkpoint;
    return item;
  }

  // The Generate action's validation with the line's settings, prompts and
  // checkpoint in the screen's input (one copy, changed and put back).
  std::vector<std::string> errorsOf(const PromptListQueueItem& item) {
    validation_.settings = item.settings;
    validation_.positivePrompt = item.positivePrompt;
    validation_.negativePrompt = item.negativePrompt;
    if (!item.checkpoint) return validateWorkflow(validation_).errors;
    const Json screens = validation_.modelLibrary;
    validation_.modelLibrary = withCheckpoint(screens, *item.checkpoint);
    std::vector<std::string> errors = validateWorkflow(validation_).errors;
    validation_.modelLibrary = screens;
    return errors;
  }

  // The templates of a line. A problem names the position in the line as
  // written: the composed text may differ in its spaces.
  bool parseTemplates(const PromptListItem& line, PromptListQueueItem& item) {
    Result<PromptTemplates> parsed = parsePromptTemplates(item.positivePrompt, item.negativePrompt, wildcards_);
    if (parsed) {
      item.prompts = std::move(parsed).value();
      return true;
    }
    Result<PromptTemplates> asWritten =
        parsePromptTemplates(line.prompt, line.negative ? *line.negative : item.negativePrompt, wildcards_);
    problem(line.line, lineText(line.line) + (asWritten ? parsed.error() : asWritten.error()));
    return false;
  }

  PromptListPlan plan(const PromptListReading& reading) {
    plan_.lineCount = reading.lineCount;
    plan_.itemCount = reading.itemCount;
    // The reading's problems are of lines that never got this far; those it
    // only counted stay counted.
    for (std::size_t i = 0; i < reading.problems.size(); ++i)
      found_.emplace_back(reading.problemLines[i], reading.problems[i]);
    plan_.problemCount = reading.problemCount;

    // An error of every line (a missing node, no checkpoint at all) is said
    // once rather than once a line.
    const std::size_t n = reading.items.size();
    std::vector<PromptListQueueItem> items;
    std::vector<std::vector<std::string>> errors;
    items.reserve(n);
    errors.reserve(n);
    std::map<std::string, std::size_t> linesWith;
    for (const PromptListItem& line : reading.items) {
      items.push_back(itemOf(line));
      errors.push_back(errorsOf(items.back()));
      for (const std::string& e : errors.back()) ++linesWith[e];
    }
    const auto onEveryLine = [&](const std::string& e) { return n > 1 && linesWith[e] == n; };
    // In the order the validation gives them.
    if (n > 0) {
      for (const std::string& e : errors.front()) {
        if (onEveryLine(e)) problem(0, "すべての行: " + e);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const PromptListItem& line = reading.items[i];
      for (const std::string& e : errors[i]) {
        if (!onEveryLine(e)) problem(line.line, lineText(line.line) + e);
      }
      if (!errors[i].empty() || !parseTemplates(line, items[i])) continue;
      if (plan_.problemCount == 0) plan_.queue.push_back(std::move(items[i]));
    }
    if (plan_.problemCount > 0) plan_.queue.clear();
    // In file order, what concerns the whole file or every line first.
    std::stable_sort(found_.begin(), found_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [line, text] : found_) {
      if (plan_.problems.size() == kMaxPromptListProblems) break;
      plan_.problems.push_back(std::move(text));
    }
    return std::move(plan_);
  }

 private:
  const GenerationRunInput& input_;
  WorkflowValidationInput validation_;
  WildcardLibrary* wildcards_;
  PromptListPlan plan_;
  std::vector<std::pair<std::size_t, std::string>> found_;
};

}  // namespace

PromptListSettingCheck promptListSettingCheck() { return promptListSettingProblem; }

GenerationRunInput promptListItemInput(const GenerationRunInput& base, const PromptListQueueItem& item) {
  GenerationRunInput in = base;
  in.positivePrompt = item.positivePrompt;
  in.negativePrompt = item.negativePrompt;
  in.settings = item.settings;
  if (item.checkpoint) in.modelLibrary = withCheckpoint(base.modelLibrary, *item.checkpoint);
  return in;
}

PromptListPlan planPromptList(const PromptListReading& reading, const GenerationRunInput& input,
                              const WorkflowValidationInput& checks, WildcardLibrary* wildcards) {
  return Planner(input, checks, wildcards).plan(reading);
}

WorkflowValidationInput promptListChecksOf(const GenerationRunInput& input) {
  WorkflowValidationInput v;
  v.settings = input.settings;
  v.modelLibrary = input.modelLibrary;
  v.modelNameOptions = input.modelNameOptions;
  v.positivePrompt = input.positivePrompt;
  v.negativePrompt = input.negativePrompt;
  v.activeGenerationMode = input.mode;
  v.promptAddons = input.promptAddons.addons;
  return v;
}

std::string promptListCountText(std::size_t lineCount, std::size_t itemCount) {
  return groupedNumber(static_cast<std::int64_t>(lineCount)) + " 行 / " +
         groupedNumber(static_cast<std::int64_t>(itemCount)) + " 件";
}

std::string promptListProblemsText(const std::vector<std::string>& problems, std::size_t problemCount) {
  std::string text;
  for (const std::string& p : problems) text += (text.empty() ? "" : "\n") + p;
  if (problemCount > problems.size())
    text += "\nほか " + groupedNumber(static_cast<std::int64_t>(problemCount - problems.size())) + " 件";
  return text;
}

}  // namespace varnook::frontend
