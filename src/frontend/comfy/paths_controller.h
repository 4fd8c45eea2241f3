#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/comfy/config_controller.h"
#include "frontend/common/notices_controller.h"
#include "frontend/files/output_folder.h"
#include "frontend/install/install_detection.h"
#include "frontend/services/core_client.h"
#include "frontend/services/dialogs.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

struct PathsServices {
  std::shared_ptr<CoreClient> core;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<TaskRunner> tasks;
  NoticesController* notices = nullptr;
  // The configuration whose detected paths and model library this changes.
  ConfigController* config = nullptr;
  // Where images are saved when no folder is chosen or detected.
  std::string defaultOutputFolder;
  // The wildcard folder when none is chosen; empty: none.
  std::string defaultWildcardFolder;
  // Writes a part of the window's stored settings (the output folder and auto-save).
  std::function<void(const Json& partial)> saveSettings = [](const Json&) {};
};

// The ComfyUI install on disk: the detected and hand-set paths with their
// rows, the model library scan (a task that can be stopped) and model
// library changes, and where the images go (the chosen output folder and the
// auto-save switch).
class PathsController : public QObject {
  Q_OBJECT

 public:
  explicit PathsController(PathsServices services, QObject* parent = nullptr);

  const std::vector<DetectionRow>& detectionRows() const { return rows_; }
  // The folder the user chose (empty: the default one, see outputFolder()).
  const std::string& outputDirectory() const { return outputDirectory_; }
  // On unless the user turned it off.
  bool autosave() const { return autosave_; }
  // The output folder chooser is open.
  bool choosingOutputFolder() const { return choosing_; }
  // Where the next images are saved: the chosen folder, else ComfyUI's
  // output folder, else the default one.
  OutputFolder outputFolder() const;
  // The wildcard folder the user chose (empty: the default one), and the
  // one the runs read: the chosen folder, else the default.
  const std::string& wildcardDirectory() const { return wildcardDirectory_; }
  const std::string& defaultWildcardFolder() const { return services_.defaultWildcardFolder; }
  std::string wildcardFolder() const;

  // Install detection as a task; `done` gets the outcome here. A failed one
  // is logged and announced with detectionFailed.
  void runDetection(const std::string& root, const Json& stored, std::function<void(const DetectionOutcome&)> done);
  // "自動検出" / "再スキャン": install detection with the configured root.
  void detectPaths();
  void setManualPath(const std::string& key, const std::string& text);

  // The setters below are parts of a larger change the shell makes (start-up,
  // a reset) and announces when it is done; they emit nothing.
  void setDetectionRows(std::vector<DetectionRow> rows) { rows_ = std::move(rows); }
  // The stored output settings; saving is on unless it was turned off.
  void restoreStoredOutput(const Json& storedOutput);
  void restoreStoredWildcardFolder(std::string folder) { wildcardDirectory_ = std::move(folder); }
  // The default folders, saving on (a settings reset).
  void resetOutput();
  // Back to the state of a fresh start.
  void clear();

  void setOutputDirectory(const std::string& directory);
  void setAutosave(bool autosave);
  void chooseOutputFolder();
  void openOutputFolder();
  void setWildcardFolder(const std::string& directory);
  void chooseWildcardFolder();

  // Model library: the scan runs as a task and can be stopped; a change
  // replaces the configuration's model_library and saves it (with a notice
  // only when the user pressed "選択を保存").
  void scanModels();
  void stopModelScan();
  void changeModelLibrary(const Json& modelLibrary, bool explicitSave);

  // The shell set parts quietly, or the configuration's detected paths changed.
  void notifyInputsChanged() { emit inputsChanged(); }

 signals:
  void changed();
  void inputsChanged();
  void detectionFailed();

 private:
  void writeOutputSettings();

  PathsServices services_;
  std::vector<DetectionRow> rows_;
  std::string outputDirectory_;
  bool autosave_ = true;
  std::string wildcardDirectory_;
  bool choosing_ = false;
  // The running model scan and the scan it replaces (kept for a stop).
  TaskHandle scanTask_;
  Json scanBefore_;
  int scanGeneration_ = 0;
};

}  // namespace varnook::frontend
