/*
 * Keeps the state of one prompt list and moves it from chosen to planned to running, announcing
 * the steps with changed(). The file dialog, a drop and a reload all lead to load(), which plans
 * on the task runner and brings the figures back through a callback. token_ ties that callback to
 * the load that started it. run() asks readiness() first and then hands over just the path.
 */
#include "frontend/generation/prompt_list_controller.h"

#include "base/text/unicode_text.h"
#include "frontend/generation/prompt_list_plan.h"

namespace varnook::frontend {

bool looksLikePromptListFile(const std::string& path) {
  const std::string lower = text::toLower(path);
  return lower.ends_with(".txt") || lower.ends_with(".jsonl");
}

PromptListController::PromptListController(GenerationController* generation, std::shared_ptr<TaskRunner> tasks,
                                           std::shared_ptr<Dialogs> dialogs, QObject* parent)
    : QObject(parent), generation_(generation), tasks_(std::move(tasks)), dialogs_(std::move(dialogs)) {
  // The window's part of a run ends with the run, whoever ends it.
  connect(generation_, &GenerationController::stateChanged, this, [this] {
    // A stateChanged sent from inside runPromptList() finds running still false and passes by;
    // run() sets the flag afterwards.
    if (state_.running && !generation_->running()) {
      state_.running = false;
      emit changed();
    }
  });
}

void PromptListController::choose() {
  if (!dialogs_) return;
  const std::optional<std::string> path =
      dialogs_->chooseOpenFile("プロンプトリストを選択", "プロンプトリスト (*.txt *.jsonl);;すべてのファイル (*)");
  if (path && !path->empty()) load(*path);
}

void PromptListController::load(const std::string& path) {
  // Outdates a load still under way: if list A took token 1 and list B takes 2, A's late result no
  // longer matches and is dropped.
  const std::uint64_t token = ++token_;
  state_ = PromptListState{};
  state_.path = path;
  state_.loading = true;
  emit changed();
  // Planned against the screen of this moment, taken here on the UI thread.
  const GenerationRunInput input = generation_->runInput();
  const WorkflowValidationInput checks = generation_->validationInput();
  tasks_->run<PromptListPlan>(
      this,
      [path, input, checks](TaskControl&) {
        std::unique_ptr<WildcardLibrary> wildcards;
        // A blank folder leaves the pointer null, which planPromptList() takes as no wildcards.
        if (!text::trim(input.wildcardFolder).empty())
          wildcards = std::make_unique<WildcardLibrary>(std::make_shared<FolderWildcardSource>(input.wildcardFolder));
        PromptListPlan plan =
            planPromptList(readPromptListFileLines(path, promptListSettingCheck()), input, checks, wildcards.get());
        // This also makes the plan's own ok() false, so the window has to judge by the counts in
        // PromptListState::ok().
        plan.queue.clear();  // only the figures cross back
        return plan;
      },
      [this, token](const TaskResult<PromptListPlan>& result) {
        if (token != token_) return;
        state_.loading = false;
        // Set after a failure too; the problem count of 1 below then keeps ok() false.
        state_.loaded = true;
        if (result.ok()) {
          state_.lineCount = result.value->lineCount;
          state_.itemCount = result.value->itemCount;
          state_.problems = result.value->problems;
          state_.problemCount = result.value->problemCount;
        } else {
          state_.problems = {result.error.empty() ? std::string("プロンプトリストを読めませんでした。") : result.error};
          state_.problemCount = 1;
        }
        emit changed();
      });
}

bool PromptListController::loadDropped(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!looksLikePromptListFile(path)) continue;
    load(path);
    return true;
  }
  return false;
}

void PromptListController::reload() {
  if (!state_.path.empty() && !state_.running) load(state_.path);
}

void PromptListController::clear() {
  if (state_.running) return;
  // Without a new token, a load still under way would fill the cleared state again.
  ++token_;
  state_ = PromptListState{};
  emit changed();
}

GenerateReadiness PromptListController::readiness() const {
  if (state_.path.empty()) return {false, "プロンプトリストを選択してください。"};
  // Tested before ok(), which is false during a load and would report problems nobody has found
  // yet.
  if (state_.loading) return {false, "プロンプトリストを確認中です。"};
  if (!state_.ok()) return {false, "プロンプトリストの問題を直してから実行してください。"};
  return generation_->promptListReadiness();
}

void PromptListController::run() {
  if (!readiness().enabled) return;
  generation_->runPromptList(state_.path);
  // Read back, not assumed: if no run is going on after the call, the flag stays false and
  // reload() and clear() keep working.
  state_.running = generation_->running();
  emit changed();
}

}  // namespace varnook::frontend
