#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/common/notices_controller.h"
#include "frontend/generation/presets.h"
#include "frontend/services/clock.h"
#include "frontend/services/dialogs.h"
#include "frontend/services/local_store.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

struct PresetServices {
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Random> random;
  std::shared_ptr<TaskRunner> tasks;
  NoticesController* notices = nullptr;
};

// What the presets read from the other areas, asked for when needed: the
// active mode, the screen's current settings (for "save from current") and
// what a preset's verdict is checked against.
struct PresetInputs {
  std::function<GenerationMode()> mode = [] { return GenerationMode::Standard; };
  std::function<PresetSource()> current = [] { return PresetSource{}; };
  std::function<PresetValidationContext()> validation = [] { return PresetValidationContext{}; };
};

// The preset list (stored on every change) and the one the card shows; the
// card's actions. Applying a preset changes other areas: the controller
// announces it and the shell applies it.
class PresetController : public QObject {
  Q_OBJECT

 public:
  PresetController(PresetServices services, PresetInputs inputs, QObject* parent = nullptr);

  const std::vector<Preset>& presets() const { return presets_; }
  const std::string& selectedId() const { return selectedId_; }
  GenerationMode mode() const { return inputs_.mode(); }

  // Reads the stored list (the built-in ones when there is none).
  void load();
  // Replaces the list with the built-in presets (a full settings reset).
  void resetToBuiltIn();
  // The mode changed: the first preset that fits it is selected.
  void followMode(GenerationMode mode);
  // Forgets the list and the selection (a reload reads them again).
  void clear();
  // The verdict's inputs or the mode changed elsewhere: the card renders again.
  void notifyInputsChanged() { emit inputsChanged(); }

  void select(const std::string& id);
  void saveFromCurrent(const std::string& name);
  void applySelected();
  void renameSelected(const std::string& name);
  void duplicateSelected();
  void deleteSelected();
  // Both ask for a file through the dialogs; the file is written or read as a task.
  void exportAll();
  void importFromFile();
  // The selected preset's verdict.
  WorkflowValidation selectedValidation() const;

 signals:
  // The list or the selection changed.
  void changed();
  void inputsChanged();
  // "適用": the shell sets the mode, model selection, prompts, add-on ticks,
  // blocklist and workflow settings from `preset`.
  void applyRequested(const Preset& preset);

 private:
  void setPresets(std::vector<Preset> presets, const std::string& selectId);
  void log(const std::string& line, LogTone tone = LogTone::Info, std::optional<std::string> detail = {});

  PresetServices services_;
  PresetInputs inputs_;
  std::vector<Preset> presets_;
  std::string selectedId_;
};

}  // namespace varnook::frontend
