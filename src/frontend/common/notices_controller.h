#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "frontend/common/notices.h"
#include "frontend/services/clock.h"
#include "frontend/services/dialogs.h"
#include "frontend/services/task_runner.h"
#include "frontend/services/timers.h"

namespace varnook::frontend {

// What offering the last workflow JSON as a file takes: the save dialog, the
// runner the file is written on, and the writer (answers the file's full path).
struct WorkflowJsonFiles {
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<TaskRunner> tasks;
  std::function<Result<std::string>(const std::string& directory, const std::string& fileName,
                                    const std::string& contents)>
      write;
};

// The window's notices: the toasts (each goes after its lifetime), the
// diagnostic log, the workflow log and the last workflow JSON built (all
// three shown on the logs tab). Every area reports through it; the
// toast stack and the logs tab render it.
class NoticesController : public QObject {
  Q_OBJECT

 public:
  // Without `files` the workflow JSON can only be copied, not saved.
  NoticesController(std::shared_ptr<Clock> clock, std::shared_ptr<Random> random, std::shared_ptr<Timers> timers,
                    WorkflowJsonFiles files = {}, QObject* parent = nullptr);

  const std::vector<ToastMessage>& toasts() const { return toasts_; }
  const std::vector<std::string>& diagnosticLog() const { return diagnosticLog_; }
  const std::vector<WorkflowLogEntry>& workflowLog() const { return workflowLog_; }
  // Empty until a workflow was built.
  const std::string& lastWorkflowJson() const { return lastWorkflowJson_; }

  void showToast(const std::string& message, ToastTone tone = ToastTone::Success);
  void appendDiagnosticLog(const std::string& line);
  // Replaces the diagnostic log (kept to its limit).
  void setDiagnosticLog(std::vector<std::string> lines);
  void appendWorkflowLog(WorkflowLogEntry entry);
  // A workflow was built; an empty text (the panel's copy went stale) keeps the last one.
  void setLastWorkflowJson(const std::string& json);
  // Offers the last workflow JSON as a file (Varnook_workflow.json), written
  // on the task runner; the outcome is a toast (and a log line when saved).
  void saveWorkflowJson();
  // Back to the state of a fresh start: no toasts, the loading line alone.
  void clear();

 signals:
  void toastsChanged();
  void logsChanged();
  void workflowJsonChanged();

 private:
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Random> random_;
  std::shared_ptr<Timers> timers_;
  WorkflowJsonFiles files_;
  std::vector<ToastMessage> toasts_;
  std::vector<std::string> diagnosticLog_;
  std::vector<WorkflowLogEntry> workflowLog_;
  std::string lastWorkflowJson_;
};

// The diagnostic log's line while the configuration loads.
inline constexpr const char* kSettingsLoadingLine = "設定を読み込み中です。";

}  // namespace varnook::frontend
