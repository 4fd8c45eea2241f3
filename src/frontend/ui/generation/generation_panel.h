/*
 * Declares a widget that keeps pointers to the controls it must update later, while the settings
 * themselves stay in the controller. The private build methods fill these pointers once, during
 * construction, and the two render methods then refresh the controls behind them. The accessors
 * hand out the same live widgets, so a change made through one runs the normal handlers. Apart
 * from the widgets, the panel stores only the checkpoint list its tick boxes were built from.
 */
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

namespace varnook::frontend {

class GenerationController;
class CardWidget;
class XyGridCard;

// The generation panel: template, settings, validation, Generate, the submit
// status, Checkpoint Compare and the X/Y grid. It renders the generation controller's
// state and hands every edit and click back to it.
class GenerationPanel : public QWidget {
  Q_OBJECT

 public:
  explicit GenerationPanel(GenerationController* controller, QWidget* parent = nullptr);

  // For tests and the screenshots.
  QLabel* statusBadge() const { return statusBadge_; }
  QComboBox* templateBox() const { return templateBox_; }
  // Returns null for a name that has no integer spin box; CFG is reached through cfgField().
  QSpinBox* field(const std::string& name) const;
  QDoubleSpinBox* cfgField() const { return cfg_; }
  QLineEdit* seedField() const { return seed_; }
  QLineEdit* prefixField() const { return prefix_; }
  QComboBox* samplerBox() const { return sampler_; }
  QComboBox* schedulerBox() const { return scheduler_; }
  QComboBox* sizePresetBox() const { return sizePreset_; }
  QPushButton* randomSeedButton() const { return randomSeed_; }
  QPushButton* generateButton() const { return generate_; }
  QLabel* validationHeadline() const { return validationHeadline_; }
  QLabel* validationDetails() const { return detailsList_; }
  QPushButton* detailsButton() const { return details_; }
  QLabel* submitText() const { return submitText_; }
  QToolButton* compareToggle() const { return compareToggle_; }
  QWidget* compareBody() const { return compareBody_; }
  // Returns null unless the checkpoint is among the current candidates. The pointer becomes
  // invalid after the boxes are rebuilt, so look it up again when the mode or the model list
  // changes.
  QCheckBox* compareTick(const std::string& checkpoint) const;
  QPushButton* compareButton() const { return compareGenerate_; }
  QPushButton* stopAfterCurrentButton() const { return stopAfterCurrent_; }
  QLabel* compareEstimate() const { return compareEstimate_; }
  QLabel* compareProgressLabel() const { return compareProgressText_; }
  XyGridCard* xyGrid() const { return xyGrid_; }

 private:
  void build();
  CardWidget* buildTemplateCard();
  CardWidget* buildSettingsCard();
  CardWidget* buildValidationCard();
  CardWidget* buildSubmitCard();
  CardWidget* buildCompareCard();
  void render();
  void renderCompare();
  // The field is a settings name such as seed or filename_prefix, and typed is its value as text,
  // even for numbers.
  void edit(const std::string& field, const QString& typed);
  // Each item is an id followed by its label; value is matched against the ids.
  void setCombo(QComboBox* box, const std::vector<std::pair<std::string, std::string>>& items, const std::string& value);

  // Held as a plain pointer and not deleted by the panel.
  GenerationController* controller_;
  QLabel* statusBadge_ = nullptr;
  // Template card.
  QLabel* templateTitle_ = nullptr;
  QComboBox* templateBox_ = nullptr;
  QLabel* templateDescription_ = nullptr;
  // In the order the chips were created, which render() relies on to match them with the
  // template's features.
  std::vector<QLabel*> templateTags_;
  QWidget* animaSummary_ = nullptr;
  QLabel* animaFacts_ = nullptr;
  QLabel* animaCandidates_ = nullptr;
  // Settings card.
  QLabel* sizeTitle_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* optionSources_ = nullptr;
  QComboBox* sizePreset_ = nullptr;
  std::map<std::string, QSpinBox*> spins_;
  QDoubleSpinBox* cfg_ = nullptr;
  QComboBox* sampler_ = nullptr;
  QComboBox* scheduler_ = nullptr;
  QLineEdit* seed_ = nullptr;
  QComboBox* modelType_ = nullptr;
  QComboBox* promptStyle_ = nullptr;
  QPushButton* randomSeed_ = nullptr;
  QLabel* seedNote_ = nullptr;
  QLineEdit* prefix_ = nullptr;
  QLabel* upscaleNote_ = nullptr;
  // Validation, Generate, submit.
  CardWidget* validationCard_ = nullptr;
  QLabel* validationHeadline_ = nullptr;
  QPushButton* details_ = nullptr;
  QLabel* detailsList_ = nullptr;
  QPushButton* generate_ = nullptr;
  QLabel* submitText_ = nullptr;
  QLabel* submitError_ = nullptr;
  QLabel* nodeErrors_ = nullptr;
  // Checkpoint Compare.
  QToolButton* compareToggle_ = nullptr;
  QLabel* compareCount_ = nullptr;
  QWidget* compareBody_ = nullptr;
  QLabel* compareEstimate_ = nullptr;
  QLabel* compareJobs_ = nullptr;
  QLabel* compareWarnings_ = nullptr;
  QFrame* compareProgress_ = nullptr;
  QLabel* compareProgressTitle_ = nullptr;
  QLabel* compareProgressText_ = nullptr;
  QVBoxLayout* compareTicks_ = nullptr;
  QLabel* compareEmpty_ = nullptr;
  // Compared with the fresh list on each render to decide whether the tick boxes must be rebuilt.
  std::vector<std::string> compareCandidates_;
  // Keyed by checkpoint name. The boxes are Qt children of compareBody_, so the map does not own
  // them, and it must be cleared whenever they are scheduled for deletion.
  std::map<std::string, QCheckBox*> tickBoxes_;
  QPushButton* compareGenerate_ = nullptr;
  QPushButton* stopAfterCurrent_ = nullptr;
  XyGridCard* xyGrid_ = nullptr;
};

}  // namespace varnook::frontend
