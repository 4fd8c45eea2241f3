#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <vector>

#include "base/json.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/model_library_view_model.h"

namespace varnook::frontend {

class ConfigController;
class PathsController;
class ModeController;

// The "モデル" tab: the scanned checkpoints, LoRAs and VAEs filtered for the
// active mode, the selections of the model library and its extra folders.
// Every edit goes to the paths controller as a new model library.
class ModelLibraryPanel : public QWidget {
  Q_OBJECT

 public:
  ModelLibraryPanel(ConfigController* config, PathsController* paths, ModeController* mode, QWidget* parent = nullptr);

  QComboBox* checkpointSelector() const { return checkpoint_; }
  QLineEdit* searchField() const { return search_; }
  QLabel* countsLabel() const { return counts_; }
  QLabel* statusBadge() const { return status_; }
  QProgressBar* scanProgress() const { return progress_; }
  QPushButton* rescanButton() const { return rescan_; }
  QPushButton* stopScanButton() const { return stopScan_; }
  // "モデルブラウザで探す": shown once the window has a model browser.
  QPushButton* browseButton() const { return browse_; }
  void offerBrowser() { browse_->show(); }

 signals:
  void browseRequested();

 private:
  // Plain pointers, so a copy refers to the same widgets. buildLoraCard() takes one as an out
  // parameter, which lets it work on either detail_ or character_.
  struct LoraWidgets {
    QCheckBox* enabled;
    QComboBox* file;
    QLabel* selection;
    QLabel* strengthLabel;
    QSlider* strength;
  };
  struct CandidateWidgets {
    QComboBox* selector;
    QLineEdit* typed;
    QLabel* note;
  };

  void render();
  void edit(const Json& patch, bool explicitSave = false);
  QWidget* buildLoraCard(const char* title, const char* libraryKey, const char* placeholder, LoraWidgets& out);
  CandidateWidgets buildCandidate(const char* caption, const char* field, const char* placeholder, QVBoxLayout* into);
  void renderCandidate(CandidateWidgets& w, const std::vector<std::string>& candidates, const std::string& stored);
  void renderLora(LoraWidgets& w, const Json& slot, const ModelChoices& choices,
                  const std::string& placeholder);

  ConfigController* config_;
  PathsController* paths_;
  ModeController* mode_;
  QLabel* status_;
  QLabel* counts_;
  QProgressBar* progress_;
  QPushButton* stopScan_;
  QLabel* modeLabel_;
  QLabel* modeDescription_;
  QLabel* familyCounts_;
  QLineEdit* search_;
  QComboBox* checkpoint_;
  QLabel* checkpointSelection_;
  QFrame* detection_;
  QLabel* detectionName_;
  QLabel* detectionBadge_;
  QLabel* detectionPairs_;
  QLabel* detectionNotes_;
  QWidget* manual_;
  QLineEdit* manualCheckpoint_;
  QFrame* anima_;
  QLabel* animaCounts_;
  QCheckBox* animaManual_;
  std::vector<CandidateWidgets> animaFields_;
  LoraWidgets detail_{};
  LoraWidgets character_{};
  QPushButton* advancedToggle_;
  QWidget* advanced_;
  QComboBox* vae_;
  QLabel* vaeSelection_;
  std::vector<QLineEdit*> folders_;
  QPushButton* rescan_;
  QPushButton* browse_;

  // The listing is recomputed only when its inputs change (a scan can hold
  // thousands of files).
  ModelChoices listedFrom_;
  GenerationMode listedMode_ = GenerationMode::Standard;
  std::string listedSearch_;
  // Starts false because the default mode and the empty search text above are also valid inputs:
  // comparing them alone could not tell a first listing from an unchanged one.
  bool listedOnce_ = false;
  std::vector<ModelFileEntry> listed_;
  bool manualNames_ = false;
};

}  // namespace varnook::frontend
