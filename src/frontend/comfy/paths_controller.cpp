/*
 * Keeps the install's path rows, the output and wildcard folder choices and the model scan state,
 * and stores changes in the settings or the configuration. A folder or auto-save change updates
 * the field, stores it and then emits changed(), so a view that reads on the signal sees the new
 * state. Detection, scanning and opening a folder run on the task runner, and their callbacks
 * update fields, logs and toasts. A scan first remembers the earlier scan record, which a stop or
 * a failure falls back on. The restore and reset methods touch fields alone and emit nothing.
 */
#include "frontend/comfy/paths_controller.h"

#include "frontend/config/model_library.h"
#include "frontend/config/wildcard_folder.h"

#include "frontend/files/local_files.h"
#include "frontend/install/model_library_scan.h"

namespace varnook::frontend {

namespace {

// A member that is not a list counts as 0, so the line logged after a scan can be built even from
// a record without lists.
std::size_t entryCount(const Json& scan, const char* key) {
  const Json& list = jsonMember(scan, key);
  return list.is_array() ? list.size() : 0;
}

}  // namespace

PathsController::PathsController(PathsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

void PathsController::restoreStoredOutput(const Json& storedOutput) {
  outputDirectory_ = jsonText(storedOutput, "directory");
  // Saving is on unless the user turned it off: an explicit false stays off.
  autosave_ = jsonBool(storedOutput, "autosave", true);
}

// Unlike clear(), this leaves the detection rows and the open-chooser flag as they are. It changes
// memory alone; nothing is written to the stored settings.
void PathsController::resetOutput() {
  outputDirectory_.clear();
  wildcardDirectory_.clear();
  autosave_ = true;
}

std::string PathsController::wildcardFolder() const {
  return effectiveWildcardFolder(wildcardDirectory_, services_.defaultWildcardFolder);
}

void PathsController::setWildcardFolder(const std::string& directory) {
  // An unchanged folder is neither stored nor announced. An empty text is a valid value: it brings
  // back the default folder.
  if (directory == wildcardDirectory_) return;
  wildcardDirectory_ = directory;
  services_.saveSettings(Json{{"wildcardFolder", directory}});
  emit changed();
}

void PathsController::chooseWildcardFolder() {
  // The dialog starts in the folder in effect, which may be the default one. When no folder comes
  // back, the setting stays as it was.
  if (const auto chosen = services_.dialogs->chooseFolder("ワイルドカードのフォルダを選択", wildcardFolder())) {
    setWildcardFolder(*chosen);
  }
}

void PathsController::clear() {
  rows_.clear();
  outputDirectory_.clear();
  wildcardDirectory_.clear();
  autosave_ = true;
  choosing_ = false;
}

void PathsController::setManualPath(const std::string& key, const std::string& text) {
  std::vector<DetectionRow> rows = rows_;
  const AppConfig& config = services_.config->document();
  // Before any detection there are no rows to edit, so they are built from the stored paths over
  // an empty detection result.
  if (rows.empty()) rows = buildDetectionRows(emptyDetectedPaths(), jsonMember(config, "detected_paths"));
  const ManualPathEdit edit = applyManualPathEdit(config, rows, key, text);
  // The edit yields the configuration and the rows together; both are taken over before changed()
  // so that they agree when a view reads them.
  services_.config->replace(edit.config);
  rows_ = edit.rows;
  emit changed();
}

// Stores the directory and the switch together, so the "output" object is complete whichever of
// them changed. Callers set the field first, because the values are read from the members.
void PathsController::writeOutputSettings() {
  services_.saveSettings(Json{{"output", {{"directory", outputDirectory_}, {"autosave", autosave_}}}});
  services_.notices->appendDiagnosticLog(autosave_ ? "自動保存設定を更新しました。" : "自動保存をOFFにしました。");
}

void PathsController::setOutputDirectory(const std::string& directory) {
  if (directory == outputDirectory_) return;
  outputDirectory_ = directory;
  writeOutputSettings();
  emit changed();
}

OutputFolder PathsController::outputFolder() const {
  return effectiveOutputFolder(outputDirectory_, jsonMember(services_.config->document(), "detected_paths"),
                               services_.defaultOutputFolder);
}

void PathsController::setAutosave(bool autosave) {
  if (autosave == autosave_) return;
  autosave_ = autosave;
  writeOutputSettings();
  emit changed();
}

void PathsController::chooseOutputFolder() {
  // One chooser at a time: a second request is ignored until the reply callback lowers the flag.
  if (choosing_) return;
  choosing_ = true;
  emit changed();
  const std::string current = outputFolder().directory;
  // The core answers at once; the platform dialog (its fallback) is shown
  // here, on the UI thread that owns it.
  services_.core->call(
      kNativeFolderCommand, Json{{"currentDirectory", current}}, this, [this, current](const CommandReply& reply) {
        // Lowered before the outcome is looked at, so that the error, cancel and success branches
        // all leave the chooser closed.
        choosing_ = false;
        const auto chosen = outputFolderFromNativeReply(reply, *services_.dialogs, current);
        WorkflowLogEntry entry;
        entry.source = "Output";
        // The result has two layers: an error means that choosing failed, a value holding an empty
        // optional means that the user cancelled, and a filled one carries the folder.
        if (!chosen) {
          entry.tone = LogTone::Error;
          entry.message = "output directory selection failed";
          entry.detail = chosen.error();
          services_.notices->appendWorkflowLog(entry);
          services_.notices->showToast(chosen.error().empty() ? "保存先フォルダを選択できませんでした。" : chosen.error(), ToastTone::Danger);
          emit changed();
          return;
        }
        if (!chosen->has_value()) {
          entry.message = "output directory selection cancelled";
          services_.notices->appendWorkflowLog(entry);
          emit changed();
          return;
        }
        const ChosenFolder& folder = **chosen;
        entry.message = "output directory selected";
        entry.detail = folder.directory + "\nmethod: " + folder.method;
        services_.notices->appendWorkflowLog(entry);
        // Stores the folder and emits changed() by itself, but returns early when the same folder
        // was picked again. The emit at the end of this callback still announces the lowered flag
        // in that case.
        setOutputDirectory(folder.directory);
        services_.notices->showToast("保存先フォルダを設定しました。");
        emit changed();
      });
}

void PathsController::openOutputFolder() {
  const std::string directory = outputFolder().directory;
  if (directory.empty()) return;
  services_.tasks->run<Status>(
      this, [core = services_.core, directory](TaskControl&) { return openPath(*core, directory); },
      [this](const TaskResult<Status>& result) {
        // Both layers must succeed: the task has to finish, and the Status it returns has to be
        // good. The error text below comes from whichever layer failed.
        if (result.ok() && *result.value) {
          services_.notices->showToast("保存先フォルダを開きました。");
          return;
        }
        const std::string why = result.ok() ? result.value->error() : result.error;
        services_.notices->showToast(why.empty() ? "保存先フォルダを開けませんでした。" : why, ToastTone::Danger);
      });
}

void PathsController::scanModels() {
  if (scanTask_.valid()) return;  // one scan at a time
  // Taken before the record is overwritten with "scanning", since stopModelScan() and the failure
  // branch need the earlier one.
  scanBefore_ = ModelLibrary::fromJson(services_.config->modelLibrary()).lastScan;
  // The earlier lists stay in the record during the scan; only the status and the logs change.
  Json scanning = scanBefore_.is_object() ? scanBefore_ : Json::object();
  scanning["status"] = "scanning";
  scanning["logs"] = Json::array({"モデルライブラリをスキャン中です。"});
  services_.config->setLastScan(scanning);
  emit changed();
  // Ties the answer to this run. If this scan is number 1, a stop raises the counter to 2 and the
  // late answer, still carrying 1, is dropped; the next scan is number 3.
  const int generation = ++scanGeneration_;
  // Large or slow folders hold the core's file lane for a while: the wait is
  // a task, never the UI thread.
  scanTask_ = services_.tasks->run<Json>(
      this,
      [core = services_.core, config = services_.config->document()](TaskControl&) {
        // Works on the copy of the configuration captured at the start, so edits made during the
        // scan do not reach the worker.
        return scanModelLibrary(*core, config);
      },
      [this, generation](const TaskResult<Json>& result) {
        if (generation != scanGeneration_) return;  // stopped meanwhile
        // An empty handle lets the next scanModels() pass its guard.
        scanTask_ = TaskHandle();
        Json scan;
        if (result.ok()) {
          scan = *result.value;
        } else {
          // A failed scan keeps the lists found earlier and replaces just the status and the logs.
          scan = scanBefore_;
          scan["status"] = "error";
          scan["logs"] = Json::array({result.error.empty() ? "モデルライブラリのスキャンに失敗しました。" : result.error});
        }
        // The record must be set before saveCurrent() below, so that the save includes it.
        services_.config->setLastScan(scan);
        services_.notices->appendDiagnosticLog(
            "モデルスキャン完了: Checkpoint " + std::to_string(entryCount(scan, "checkpoints")) + " / LoRA " +
            std::to_string(entryCount(scan, "loras")) + " / VAE " + std::to_string(entryCount(scan, "vaes")));
        services_.config->saveCurrent(/*silent=*/true);
        // Tests the record's status and not the task's result, because a task that finished can
        // also hand back a scan marked "error".
        if (jsonText(scan, "status") == "error") {
          const std::vector<std::string> why = jsonTextList(jsonMember(scan, "logs"));
          services_.notices->showToast(why.empty() ? "モデルライブラリのスキャンに失敗しました。" : why.front(),
                                       ToastTone::Danger);
        } else {
          services_.notices->showToast("モデルライブラリを更新しました。");
        }
        emit changed();
      });
}

// Does nothing when no scan runs. Otherwise it frees the handle, makes the pending answer stale
// and puts the earlier record back, which removes the "scanning" status.
void PathsController::stopModelScan() {
  if (!scanTask_.valid()) return;
  scanTask_.stop();
  scanTask_ = TaskHandle();
  ++scanGeneration_;  // its late answer is dropped
  services_.config->setLastScan(scanBefore_);
  services_.notices->appendDiagnosticLog("モデルスキャンを中止しました。");
  services_.notices->showToast("モデルスキャンを中止しました。", ToastTone::Warning);
  emit changed();
}

void PathsController::changeModelLibrary(const Json& modelLibrary, bool explicitSave) {
  // A running scan's record stays as the scan left it.
  ModelLibrary next = ModelLibrary::fromJson(modelLibrary);
  // The caller's document may hold an older scan record, so the record is taken from the current
  // configuration and the rest from the caller.
  next.lastScan = ModelLibrary::fromJson(services_.config->modelLibrary()).lastScan;
  services_.config->setModelLibrary(next.toJson());
  services_.config->saveCurrent(/*silent=*/!explicitSave);
  emit changed();
}

// Calls `done` only on success; a failure or a stop ends in a log line and detectionFailed(). The
// root and the stored paths are copied into the task, so the caller's references need not outlive
// this call.
void PathsController::runDetection(const std::string& root, const Json& stored,
                                   std::function<void(const DetectionOutcome&)> done) {
  services_.tasks->run<DetectionOutcome>(
      this, [core = services_.core, root, stored](TaskControl&) { return detectInstallPaths(*core, root, stored); },
      [this, done = std::move(done)](const TaskResult<DetectionOutcome>& result) {
        if (result.ok()) {
          done(*result.value);
          return;
        }
        services_.notices->appendDiagnosticLog("install detection failed: " +
                                               (result.error.empty() ? "stopped" : result.error));
        emit detectionFailed();
      });
}

void PathsController::detectPaths() {
  const AppConfig& config = services_.config->document();
  runDetection(jsonText(config, "stability_matrix_root_path"), jsonMember(config, "detected_paths"),
               [this](const DetectionOutcome& outcome) {
                 // Paths go into the configuration before the save below, and the rows are
                 // replaced before changed() is emitted.
                 services_.config->setDetectedPaths(outcome.detectedPaths);
                 rows_ = outcome.results;
                 std::vector<std::string> lines{"Stability Matrix関連パスを検出しました。"};
                 lines.insert(lines.end(), outcome.logs.begin(), outcome.logs.end());
                 // Replaces the log instead of adding to it. With the headline first, it survives
                 // the limit of 20: 25 detection lines make 26, and the headline and the first 19
                 // remain.
                 services_.notices->setDiagnosticLog(lines);
                 services_.config->saveCurrent(/*silent=*/true);
                 emit changed();
               });
}

}  // namespace varnook::frontend
