#include "frontend/common/notices_controller.h"

#include <chrono>

namespace varnook::frontend {

NoticesController::NoticesController(std::shared_ptr<Clock> clock, std::shared_ptr<Random> random,
                                     std::shared_ptr<Timers> timers, QObject* parent)
    : QObject(parent),
      clock_(std::move(clock)),
      random_(std::move(random)),
      timers_(std::move(timers)),
      diagnosticLog_{kSettingsLoadingLine} {}

void NoticesController::showToast(const std::string& message, ToastTone tone) {
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
  toasts_ = withToast(toasts_, message, tone, nowMs);
  const std::int64_t id = toasts_.back().id;
  if (timers_) {
    timers_->singleShot(kToastLifetimeMs, this, [this, id] {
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

}  // namespace varnook::frontend
