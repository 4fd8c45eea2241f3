#include "frontend/generation/prompt_list_plan.h"

#include <algorithm>
#include <map>

#include "frontend/config/model_library.h"
#include "frontend/generation/prompt_list_settings.h"
#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

namespace {

std::string lineText(std::size_t line) { return groupedNumber(static_cast<std::int64_t>(line)) + " 行目: "; }

class Planner {
 public:
  Planner(const GenerationRunInput& input, const WorkflowValidationInput& checks, WildcardLibrary* wildcards)
      : input_(input), checks_(checks), wildcards_(wildcards) {}

  void problem(std::size_t line, std::string text) {
    found_.emplace_back(line, std::move(text));
    ++plan_.problemCount;
  }

  // The line's input: its prompt with the add-ons, its negative (or the
  // run's, already composed), its overrides over the run's settings.
  GenerationRunInput inputOf(const PromptListItem& line) const {
    GenerationRunInput in = input_;
    const ComposedPrompts composed =
        composePrompts(line.prompt, line.negative ? *line.negative : input_.negativePrompt, checks_.promptAddons);
    in.positivePrompt = composed.positive;
    in.negativePrompt = composed.negative;
    if (!line.settings.empty()) {
      // The overrides go through the settings' own reading, as stored settings do.
      Json merged = input_.settings;
      merged.update(validWorkflowSettingsFields(line.settings));
      in.settings = sanitizeWorkflowSettings(merged);
    }
    if (line.seed) in.settings.seed = *line.seed;
    if (line.checkpoint) {
      ModelLibrary library = ModelLibrary::fromJson(input_.modelLibrary);
      library.selectedCheckpoint = *line.checkpoint;
      in.modelLibrary = library.toJson();
    }
    return in;
  }

  std::vector<std::string> errorsOf(const GenerationRunInput& in) const {
    WorkflowValidationInput v = checks_;
    v.settings = in.settings;
    v.modelLibrary = in.modelLibrary;
    v.positivePrompt = in.positivePrompt;
    v.negativePrompt = in.negativePrompt;
    return validateWorkflow(v).errors;
  }

  // The templates of a line. A problem names the position in the line as
  // written: the composed text may differ in its spaces.
  std::optional<PromptTemplates> templatesOf(const PromptListItem& line, const GenerationRunInput& in) {
    Result<PromptTemplates> parsed = parsePromptTemplates(in.positivePrompt, in.negativePrompt, wildcards_);
    if (parsed) return std::move(parsed).value();
    Result<PromptTemplates> asWritten =
        parsePromptTemplates(line.prompt, line.negative ? *line.negative : in.negativePrompt, wildcards_);
    problem(line.line, lineText(line.line) + (asWritten ? parsed.error() : asWritten.error()));
    return std::nullopt;
  }

  PromptListPlan plan(const PromptListReading& reading) {
    plan_.lineCount = reading.lineCount;
    plan_.itemCount = reading.itemCount;
    // The reading's problems are of lines that never got this far; those it
    // only counted stay counted.
    for (std::size_t i = 0; i < reading.problems.size(); ++i) found_.emplace_back(reading.problemLines[i], reading.problems[i]);
    plan_.problemCount = reading.problemCount;

    // An error of every line (a missing node, no checkpoint at all) is said
    // once rather than once a line.
    std::vector<GenerationRunInput> inputs;
    std::vector<std::vector<std::string>> errors;
    inputs.reserve(reading.items.size());
    errors.reserve(reading.items.size());
    std::map<std::string, std::size_t> linesWith;
    for (const PromptListItem& line : reading.items) {
      inputs.push_back(inputOf(line));
      errors.push_back(errorsOf(inputs.back()));
      for (const std::string& e : errors.back()) ++linesWith[e];
    }
    const std::size_t n = reading.items.size();
    std::vector<std::string> everyLine;
    for (const auto& [error, lines] : linesWith) {
      if (n > 1 && lines == n) everyLine.push_back(error);
    }
    // In the order the validation gives them.
    if (!everyLine.empty()) {
      for (const std::string& e : errors.front()) {
        if (std::find(everyLine.begin(), everyLine.end(), e) != everyLine.end()) problem(0, "すべての行: " + e);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const PromptListItem& line = reading.items[i];
      bool lineOk = true;
      for (const std::string& e : errors[i]) {
        if (std::find(everyLine.begin(), everyLine.end(), e) != everyLine.end()) {
          lineOk = false;
          continue;
        }
        problem(line.line, lineText(line.line) + e);
        lineOk = false;
      }
      if (!lineOk) continue;
      std::optional<PromptTemplates> prompts = templatesOf(line, inputs[i]);
      if (!prompts) continue;
      if (plan_.problemCount == 0) {
        plan_.queue.push_back(PromptListQueueItem{line.line, std::move(inputs[i]), std::move(*prompts), line.count});
      }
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
  const WorkflowValidationInput& checks_;
  WildcardLibrary* wildcards_;
  PromptListPlan plan_;
  std::vector<std::pair<std::size_t, std::string>> found_;
};

}  // namespace

PromptListSettingCheck promptListSettingCheck() { return promptListSettingProblem; }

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
