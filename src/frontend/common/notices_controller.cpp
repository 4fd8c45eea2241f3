/*
 * Holds the toasts, the two logs and the last workflow JSON, and emits a signal after a change so
 * that views can redraw. The list rules live in the with... helpers, which return a new list that
 * replaces the member. Saving the workflow JSON goes from a dialog to a write on the task runner,
 * and its outcome comes back through the same toasts and log.
 */
#include "frontend/common/notices_controller.h"

#include <chrono>

#include "base/app_identity.h"

namespace varnook::frontend {

NoticesController::NoticesController(std::shared_ptr<Clock> clock, std::shared_ptr<Random> random,
                                     std::shared_ptr<Timers> timers, WorkflowJsonFiles files, QObject* parent)
    : QObject(parent),
      clock_(std::move(clock)),
      random_(std::move(random)),
      timers_(std::move(timers)),
      files_(std::move(files)),
      diagnosticLog_{kSettingsLoadingLine} {}

void NoticesController::showToast(const std::string& message, ToastTone tone) {
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
  toasts_ = withToast(toasts_, message, tone, nowMs);
  // Read back from the list and not taken from nowMs, because withToast() may give another id to
  // keep ids unique.
  const std::int64_t id = toasts_.back().id;
  if (timers_) {
    timers_->singleShot(kToastLifetimeMs, this, [this, id] {
      // Removal goes by id, so an old timer cannot take a newer toast. A message shown at 1000 ms
      // and repeated at 2000 ms loses its first toast at once; the timer firing at 4000 finds
      // nothing, and the second toast stays until 5000.
      toasts_ = withoutToast(toasts_, id);
      emit toastsChanged();
    });
  }
  emit toastsChanged();
}

void NoticesController::appendDiagnosticLog(const std::string& line) {
  diagnosticLog_ = withDiagnosticLine(diagnosticLog_, line);
  emit logsChanged();
}

void NoticesController::setDiagnosticLog(std::vector<std::string> lines) {
  // Keeps the first lines and drops those at the end.
  if (lines.size() > kDiagnosticLogLimit) lines.resize(kDiagnosticLogLimit);
  diagnosticLog_ = std::move(lines);
  emit logsChanged();
}

void NoticesController::appendWorkflowLog(WorkflowLogEntry entry) {
  workflowLog_ = withWorkflowLogEntry(workflowLog_, std::move(entry), *clock_, *random_);
  emit logsChanged();
}

void NoticesController::setLastWorkflowJson(const std::string& json) {
  if (json.empty()) return;
  lastWorkflowJson_ = json;
  emit workflowJsonChanged();
}

void NoticesController::clear() {
  toasts_.clear();
  lastWorkflowJson_.clear();
  diagnosticLog_ = {kSettingsLoadingLine};
  workflowLog_.clear();
  emit toastsChanged();
  emit logsChanged();
}

void NoticesController::saveWorkflowJson() {
  if (lastWorkflowJson_.empty()) {
    showToast("Workflow JSONはまだ生成されていません。", ToastTone::Warning);
    return;
  }
  // Calling an empty std::function throws, so the writer is checked along with the dialog and the
  // runner.
  if (!files_.dialogs || !files_.tasks || !files_.write) {
    showToast("Workflow JSONを保存できませんでした。", ToastTone::Danger);
    return;
  }
  const std::optional<std::string> target =
      files_.dialogs->chooseSaveFile("Workflow JSONを保存", std::string(kShortProductName) + "_workflow.json", "JSON (*.json)");
  if (!target) return;
  const std::string path = *target;
  // Splits at the last slash of either kind: "C:\out\a.json" gives "C:\out" and "a.json". A bare
  // "a.json" gets the directory ".".
  const std::size_t cut = path.find_last_of("/\\");
  const std::string directory = cut == std::string::npos ? std::string(".") : path.substr(0, cut);
  const std::string fileName = cut == std::string::npos ? path : path.substr(cut + 1);
  files_.tasks->run<Result<std::string>>(
      this,
      [write = files_.write, directory, fileName, json = lastWorkflowJson_](TaskControl&) {
        // Writes the copy captured when the task was started, so a workflow built meanwhile does
        // not change the file's contents.
        return write(directory, fileName, json);
      },
      [this](const TaskResult<Result<std::string>>& result) {
        // The outer result tells whether the task finished, the inner one whether the write
        // succeeded and, if so, the file's path.
        if (result.ok() && *result.value) {
          appendDiagnosticLog("workflow json saved: " + **result.value);
          showToast("Workflow JSONを保存しました。");
          return;
        }
        const std::string why = result.ok() ? result.value->error() : result.error;
        showToast(why.empty() ? "Workflow JSONを保存できませんでした。" : why, ToastTone::Danger);
      });
}

}  // namespace varnook::frontend
