// The shell's side of the settings column and the prompt column's add-ons:
// edits of the configuration held in memory, the output folder, the model
// scan, model library changes and the LoRA add-on editor.

#include <algorithm>

#include "base/app_identity.h"
#include "frontend/files/local_files.h"
#include "frontend/install/model_library_scan.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

namespace {

std::size_t entryCount(const Json& scan, const char* key) {
  const Json& list = jsonMember(scan, key);
  return list.is_array() ? list.size() : 0;
}

}  // namespace

void ShellController::setManualPath(const std::string& key, const std::string& text) {
  std::vector<DetectionRow> rows = state_.detectionRows;
  if (rows.empty()) rows = buildDetectionRows(emptyDetectedPaths(), jsonMember(config_->document(), "detected_paths"));
  const ManualPathEdit edit = applyManualPathEdit(config_->document(), rows, key, text);
  config_->replace(edit.config);
  state_.detectionRows = edit.rows;
  changed();
}


void ShellController::resetPersistedSettings() {
  const bool clearPresets =
      services_.dialogs->confirm("設定をリセットします。\nOK: Presetも含めてすべてリセット\nキャンセル: 現在設定のみリセット");
  resetSettings(clearPresets);
}

void ShellController::writeOutputSettings() {
  savePersistedSettings(Json{{"output", {{"directory", state_.outputDirectory}, {"autosave", state_.autosave}}}});
  notices_->appendDiagnosticLog(state_.autosave ? "自動保存設定を更新しました。" : "自動保存をOFFにしました。");
}

void ShellController::setOutputDirectory(const std::string& directory) {
  if (directory == state_.outputDirectory) return;
  state_.outputDirectory = directory;
  writeOutputSettings();
  changed();
}

OutputFolder ShellController::outputFolder() const {
  return effectiveOutputFolder(state_.outputDirectory, jsonMember(config_->document(), "detected_paths"),
                               services_.defaultOutputFolder);
}

void ShellController::setAutosave(bool autosave) {
  if (autosave == state_.autosave) return;
  state_.autosave = autosave;
  writeOutputSettings();
  changed();
}

void ShellController::chooseOutputFolder() {
  if (state_.choosingOutputFolder) return;
  state_.choosingOutputFolder = true;
  changed();
  const std::string current = outputFolder().directory;
  // The core answers at once; the platform dialog (its fallback) is shown
  // here, on the UI thread that owns it.
  services_.core->call(
      kNativeFolderCommand, Json{{"currentDirectory", current}}, this, [this, current](const CommandReply& reply) {
        state_.choosingOutputFolder = false;
        const auto chosen = outputFolderFromNativeReply(reply, *services_.dialogs, current);
        WorkflowLogEntry entry;
        entry.source = "Output";
        if (!chosen) {
          entry.tone = LogTone::Error;
          entry.message = "output directory selection failed";
          entry.detail = chosen.error();
          notices_->appendWorkflowLog(entry);
          notices_->showToast(chosen.error().empty() ? "保存先フォルダを選択できませんでした。" : chosen.error(), ToastTone::Danger);
          changed();
          return;
        }
        if (!chosen->has_value()) {
          entry.message = "output directory selection cancelled";
          notices_->appendWorkflowLog(entry);
          changed();
          return;
        }
        const ChosenFolder& folder = **chosen;
        entry.message = "output directory selected";
        entry.detail = folder.directory + "\nmethod: " + folder.method;
        notices_->appendWorkflowLog(entry);
        setOutputDirectory(folder.directory);
        notices_->showToast("保存先フォルダを設定しました。");
        changed();
      });
}

void ShellController::openOutputFolder() {
  const std::string directory = outputFolder().directory;
  if (directory.empty()) return;
  services_.tasks->run<Status>(
      this, [core = services_.core, directory](TaskControl&) { return openPath(*core, directory); },
      [this](const TaskResult<Status>& result) {
        if (result.ok() && *result.value) {
          notices_->showToast("保存先フォルダを開きました。");
          return;
        }
        const std::string why = result.ok() ? result.value->error() : result.error;
        notices_->showToast(why.empty() ? "保存先フォルダを開けませんでした。" : why, ToastTone::Danger);
      });
}

void ShellController::saveWorkflowJson() {
  if (state_.lastWorkflowJson.empty()) {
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
      [core = services_.core, directory, fileName, json = state_.lastWorkflowJson](TaskControl&) {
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

void ShellController::scanModels() {
  if (scanTask_.valid()) return;  // one scan at a time
  scanBefore_ = jsonMember(jsonMember(config_->document(), "model_library"), "last_scan");
  Json scanning = scanBefore_.is_object() ? scanBefore_ : Json::object();
  scanning["status"] = "scanning";
  scanning["logs"] = Json::array({"モデルライブラリをスキャン中です。"});
  config_->setLastScan(scanning);
  changed();
  const int generation = ++scanGeneration_;
  // Large or slow folders hold the core's file lane for a while: the wait is
  // a task, never the UI thread.
  scanTask_ = services_.tasks->run<Json>(
      this, [core = services_.core, config = config_->document()](TaskControl&) { return scanModelLibrary(*core, config); },
      [this, generation](const TaskResult<Json>& result) {
        if (generation != scanGeneration_) return;  // stopped meanwhile
        scanTask_ = TaskHandle();
        Json scan;
        if (result.ok()) {
          scan = *result.value;
        } else {
          scan = scanBefore_;
          scan["status"] = "error";
          scan["logs"] = Json::array({result.error.empty() ? "モデルライブラリのスキャンに失敗しました。" : result.error});
        }
        config_->setLastScan(scan);
        notices_->appendDiagnosticLog("モデルスキャン完了: Checkpoint " + std::to_string(entryCount(scan, "checkpoints")) +
                            " / LoRA " + std::to_string(entryCount(scan, "loras")) + " / VAE " +
                            std::to_string(entryCount(scan, "vaes")));
        config_->saveCurrent(/*silent=*/true);
        if (jsonText(scan, "status") == "error") {
          const std::vector<std::string> why = jsonTextList(jsonMember(scan, "logs"));
          notices_->showToast(why.empty() ? "モデルライブラリのスキャンに失敗しました。" : why.front(), ToastTone::Danger);
        } else {
          notices_->showToast("モデルライブラリを更新しました。");
        }
        changed();
      });
}

void ShellController::stopModelScan() {
  if (!scanTask_.valid()) return;
  scanTask_.stop();
  scanTask_ = TaskHandle();
  ++scanGeneration_;  // its late answer is dropped
  config_->setLastScan(scanBefore_);
  notices_->appendDiagnosticLog("モデルスキャンを中止しました。");
  notices_->showToast("モデルスキャンを中止しました。", ToastTone::Warning);
  changed();
}

void ShellController::changeModelLibrary(const Json& modelLibrary, bool explicitSave) {
  // A running scan's record stays as the scan left it.
  Json next = modelLibrary;
  next["last_scan"] = jsonMember(config_->modelLibrary(), "last_scan");
  config_->setModelLibrary(next);
  config_->saveCurrent(/*silent=*/!explicitSave);
  changed();
}


}  // namespace varnook::frontend
