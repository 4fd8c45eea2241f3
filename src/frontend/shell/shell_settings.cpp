// The shell's side of the settings column and the prompt column's add-ons:
// edits of the configuration held in memory, the output folder, the model
// scan, model library changes and the LoRA add-on editor.

#include <algorithm>

#include "base/app_identity.h"
#include "frontend/config/wildcard_folder.h"
#include "frontend/files/local_files.h"
#include "frontend/install/model_library_scan.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

namespace {

std::size_t entryCount(const Json& scan, const char* key) {
  const Json& list = jsonMember(scan, key);
  return list.is_array() ? list.size() : 0;
}

ToastTone toneNamed(const std::string& name) {
  if (name == "warning") return ToastTone::Warning;
  if (name == "danger") return ToastTone::Danger;
  return ToastTone::Success;
}

}  // namespace

void ShellController::setApiUrl(const std::string& url) {
  if (jsonText(state_.config, "comfyui_api_url") == url) return;
  state_.config["comfyui_api_url"] = url;
  savePersistedSettings(Json{{"comfyuiApiUrl", url}});
  changed();
}

void ShellController::setRootPath(const std::string& root) {
  if (jsonText(state_.config, "stability_matrix_root_path") == root) return;
  state_.config["stability_matrix_root_path"] = root;
  changed();
}

void ShellController::setManualPath(const std::string& key, const std::string& text) {
  std::vector<DetectionRow> rows = state_.detectionRows;
  if (rows.empty()) rows = buildDetectionRows(emptyDetectedPaths(), jsonMember(state_.config, "detected_paths"));
  const ManualPathEdit edit = applyManualPathEdit(state_.config, rows, key, text);
  state_.config = edit.config;
  state_.detectionRows = edit.rows;
  changed();
}

void ShellController::saveCurrentConfiguration() { saveConfiguration(state_.config, /*silent=*/false); }

void ShellController::resetPersistedSettings() {
  const bool clearPresets =
      services_.dialogs->confirm("設定をリセットします。\nOK: Presetも含めてすべてリセット\nキャンセル: 現在設定のみリセット");
  resetSettings(clearPresets);
}

void ShellController::writeOutputSettings() {
  savePersistedSettings(Json{{"output", {{"directory", state_.outputDirectory}, {"autosave", state_.autosave}}}});
  appendDiagnosticLog(state_.autosave ? "自動保存設定を更新しました。" : "自動保存をOFFにしました。");
}

void ShellController::setOutputDirectory(const std::string& directory) {
  if (directory == state_.outputDirectory) return;
  state_.outputDirectory = directory;
  writeOutputSettings();
  changed();
}

void ShellController::setWildcardFolder(const std::string& directory) {
  if (directory == state_.wildcardFolder) return;
  state_.wildcardFolder = directory;
  savePersistedSettings(Json{{"wildcardFolder", directory}});
  changed();
}

std::string ShellController::wildcardFolder() const {
  return effectiveWildcardFolder(state_.wildcardFolder, services_.defaultWildcardFolder);
}

void ShellController::chooseWildcardFolder() {
  if (const auto chosen = services_.dialogs->chooseFolder("ワイルドカードのフォルダを選択", wildcardFolder())) {
    setWildcardFolder(*chosen);
  }
}

OutputFolder ShellController::outputFolder() const {
  return effectiveOutputFolder(state_.outputDirectory, jsonMember(state_.config, "detected_paths"),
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
          appendWorkflowLog(entry);
          showToast(chosen.error().empty() ? "保存先フォルダを選択できませんでした。" : chosen.error(), ToastTone::Danger);
          changed();
          return;
        }
        if (!chosen->has_value()) {
          entry.message = "output directory selection cancelled";
          appendWorkflowLog(entry);
          changed();
          return;
        }
        const ChosenFolder& folder = **chosen;
        entry.message = "output directory selected";
        entry.detail = folder.directory + "\nmethod: " + folder.method;
        appendWorkflowLog(entry);
        setOutputDirectory(folder.directory);
        showToast("保存先フォルダを設定しました。");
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
          showToast("保存先フォルダを開きました。");
          return;
        }
        const std::string why = result.ok() ? result.value->error() : result.error;
        showToast(why.empty() ? "保存先フォルダを開けませんでした。" : why, ToastTone::Danger);
      });
}

void ShellController::saveWorkflowJson() {
  if (state_.lastWorkflowJson.empty()) {
    showToast("Workflow JSONはまだ生成されていません。", ToastTone::Warning);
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
          appendDiagnosticLog("workflow json saved: " + **result.value);
          showToast("Workflow JSONを保存しました。");
          return;
        }
        const std::string why = result.ok() ? result.value->error() : result.error;
        showToast(why.empty() ? "Workflow JSONを保存できませんでした。" : why, ToastTone::Danger);
      });
}

void ShellController::scanModels() {
  if (scanTask_.valid()) return;  // one scan at a time
  Json& library = state_.config["model_library"];
  scanBefore_ = jsonMember(library, "last_scan");
  Json scanning = scanBefore_.is_object() ? scanBefore_ : Json::object();
  scanning["status"] = "scanning";
  scanning["logs"] = Json::array({"モデルライブラリをスキャン中です。"});
  library["last_scan"] = scanning;
  changed();
  const int generation = ++scanGeneration_;
  // Large or slow folders hold the core's file lane for a while: the wait is
  // a task, never the UI thread.
  scanTask_ = services_.tasks->run<Json>(
      this, [core = services_.core, config = state_.config](TaskControl&) { return scanModelLibrary(*core, config); },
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
        state_.config["model_library"]["last_scan"] = scan;
        appendDiagnosticLog("モデルスキャン完了: Checkpoint " + std::to_string(entryCount(scan, "checkpoints")) +
                            " / LoRA " + std::to_string(entryCount(scan, "loras")) + " / VAE " +
                            std::to_string(entryCount(scan, "vaes")));
        saveConfiguration(state_.config, /*silent=*/true);
        if (jsonText(scan, "status") == "error") {
          const std::vector<std::string> why = jsonTextList(jsonMember(scan, "logs"));
          showToast(why.empty() ? "モデルライブラリのスキャンに失敗しました。" : why.front(), ToastTone::Danger);
        } else {
          showToast("モデルライブラリを更新しました。");
        }
        changed();
      });
}

void ShellController::stopModelScan() {
  if (!scanTask_.valid()) return;
  scanTask_.stop();
  scanTask_ = TaskHandle();
  ++scanGeneration_;  // its late answer is dropped
  state_.config["model_library"]["last_scan"] = scanBefore_;
  appendDiagnosticLog("モデルスキャンを中止しました。");
  showToast("モデルスキャンを中止しました。", ToastTone::Warning);
  changed();
}

void ShellController::changeModelLibrary(const Json& modelLibrary, bool explicitSave) {
  // A running scan's record stays as the scan left it.
  Json next = modelLibrary;
  next["last_scan"] = jsonMember(state_.config["model_library"], "last_scan");
  state_.config["model_library"] = next;
  saveConfiguration(state_.config, /*silent=*/!explicitSave);
  changed();
}

std::vector<PromptAddon> ShellController::promptAddons() const {
  const Json& library = jsonMember(state_.config, "model_library");
  return applyTickStates(buildPromptAddons(state_.activeMode, library.is_object() ? library : Json::object(),
                                           state_.loraAddonOverrides, state_.addonTickStates),
                         state_.addonTickStates);
}

ComposedPrompts ShellController::finalPrompts() const {
  return composePrompts(state_.positivePrompt, state_.negativePrompt, promptAddons());
}

void ShellController::setAddonTick(const std::string& id, bool enabled) {
  state_.addonTickStates[id] = enabled;
  appendDiagnosticLog((enabled ? "Prompt addon enabled: " : "Prompt addon disabled: ") + id);
}

std::optional<PromptAddon> ShellController::editingAddon() const {
  if (!state_.editingAddonId) return std::nullopt;
  for (const PromptAddon& addon : promptAddons()) {
    if (addon.id == *state_.editingAddonId) return addon;
  }
  return std::nullopt;
}

void ShellController::openAddonEditor(const std::string& id) {
  for (const PromptAddon& addon : promptAddons()) {
    if (addon.id == id && addon.isLora()) {
      state_.editingAddonId = id;
      changed();
      return;
    }
  }
}

void ShellController::closeAddonEditor() {
  if (!state_.editingAddonId) return;
  state_.editingAddonId.reset();
  changed();
}

void ShellController::finishAddonEditor(const LoraAddonEditorOutcome& outcome) {
  if (outcome.overridesChanged) {
    if (!writeLoraAddonOverrides(*services_.store, outcome.overrides, isoUtcMillis(services_.clock->now()))) {
      appendDiagnosticLog("設定の自動保存に失敗しました。");
    }
    state_.loraAddonOverrides = outcome.overrides;
    state_.addonTickStates = outcome.ticks;
  }
  state_.editingAddonId.reset();
  if (!outcome.logLine.empty()) appendDiagnosticLog(outcome.logLine);
  if (!outcome.toast.empty()) showToast(outcome.toast, toneNamed(outcome.toastTone));
  changed();
}

void ShellController::saveAddonEditor(const LoraAddonEditorFields& fields) {
  const std::optional<PromptAddon> addon = editingAddon();
  if (!addon) return closeAddonEditor();
  finishAddonEditor(saveLoraAddonEditor(*addon, fields, state_.loraAddonOverrides, state_.addonTickStates,
                                        isoUtcMillis(services_.clock->now())));
}

void ShellController::resetAddonToAuto() {
  const std::optional<PromptAddon> addon = editingAddon();
  if (!addon) return closeAddonEditor();
  finishAddonEditor(resetLoraAddonToAuto(*addon, state_.loraAddonOverrides, state_.addonTickStates));
}

void ShellController::setBlocklist(const std::vector<std::string>& blocklist) {
  state_.blocklist = blocklist;
  savePersistedSettings(Json{{"promptRefinement", {{"blocklist", blocklist}}}});
  changed();
}

}  // namespace varnook::frontend
