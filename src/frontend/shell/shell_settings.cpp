// The shell's side of the settings column: the settings reset's question
// and the last workflow JSON offered as a file.

#include "base/app_identity.h"
#include "frontend/files/local_files.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

void ShellController::resetPersistedSettings() {
  const bool clearPresets =
      services_.dialogs->confirm("設定をリセットします。\nOK: Presetも含めてすべてリセット\nキャンセル: 現在設定のみリセット");
  resetSettings(clearPresets);
}







void ShellController::saveWorkflowJson() {
  if (notices_->lastWorkflowJson().empty()) {
    notices_->showToast("Workflow JSONはまだ生成されていません。", ToastTone::Warning);
    return;
  }
  const std::optional<std::string> target =
      services_.dialogs->chooseSaveFile("Workflow JSONを保存", std::string(kShortProductName) + "_workflow.json", "JSON (*.json)");
  if (!target) return;
  const std::string path = *target;
  const std::size_t cut = path.find_last_of("/\\");
  const std::string directory = cut == std::string::npos ? std::string(".") : path.substr(0, cut);
  const std::string fileName = cut == std::string::npos ? path : path.substr(cut + 1);
  services_.tasks->run<Result<std::string>>(
      this,
      [core = services_.core, directory, fileName, json = notices_->lastWorkflowJson()](TaskControl&) {
        return saveTextFile(*core, directory, fileName, json);
      },
      [this](const TaskResult<Result<std::string>>& result) {
        if (result.ok() && *result.value) {
          notices_->appendDiagnosticLog("workflow json saved: " + **result.value);
          notices_->showToast("Workflow JSONを保存しました。");
          return;
        }
        const std::string why = result.ok() ? result.value->error() : result.error;
        notices_->showToast(why.empty() ? "Workflow JSONを保存できませんでした。" : why, ToastTone::Danger);
      });
}





}  // namespace varnook::frontend
