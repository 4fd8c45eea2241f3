#pragma once

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frontend/extraction/extraction_panel_texts.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {


class ExtractionController;
class VisionSetupController;

// The extraction panel ("Prompt抽出"): starts the analysis of the current
// image, shows its result (prompts, settings, checks, vision diagnostics,
// refinement) and hands it on to the prompt fields and the generation
// settings. Without a usable vision node it becomes the setup guide for the
// vision node packs. It renders the extraction controller's state and
// forwards every click to it.
class ExtractionPanel : public QWidget {
  Q_OBJECT

 public:
  ExtractionPanel(ExtractionController* controller, VisionSetupController* setup, QWidget* parent = nullptr);

  // For tests and the screenshots. `button` finds a button by its current
  // text among all of the panel's buttons, visible or not.
  QPushButton* button(const QString& text) const;
  QLabel* badge() const { return badge_; }
  QLabel* sourceLabel() const { return source_; }
  QLabel* imageLabel() const { return imageName_; }
  QPushButton* modeChip(AnalysisMode mode) const;
  QWidget* noneNotice() const { return noneText_; }
  QFrame* setupGuide() const { return guide_; }
  QPushButton* installButton(const std::string& packId) const;
  QPushButton* copyCommandButton(const std::string& packId) const;
  QPushButton* requirementsButton(const std::string& packId) const;
  QWidget* managerSteps() const { return managerSteps_; }
  QFrame* diagnosisBox() const { return diagnosisBox_; }
  // The install or diagnosis under way, with its busy bar.
  QWidget* setupProgress() const { return setupProgress_; }
  QFrame* progressBox() const { return progressBox_; }
  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressDetail() const { return progressDetail_; }
  QPushButton* stopButton() const { return stop_; }
  QFrame* checkStrip() const { return checks_; }
  QPlainTextEdit* refinedPositive() const { return refinedPositive_; }
  QPlainTextEdit* refinedNegative() const { return refinedNegative_; }
  QToolButton* refinementSettingsToggle() const { return blocklistToggle_; }
  QPlainTextEdit* blocklistEditor() const { return blocklist_; }
  QToolButton* detailsToggle() const { return detailsToggle_; }
  QWidget* detailsBody() const { return detailsBody_; }
  QWidget* applyChoices() const { return choices_; }
  QLabel* noAnalyzerNotice() const { return noAnalyzer_; }
  // "再検出" is marked as the next step (after an install).
  bool redetectRecommended() const { return redetect_->property("recommended").toString() == "true"; }
  // The value shown beside a caption in the summary lists ("Source",
  // "checkpoint", "実行ノード名", "prompt_id", "Before Positive", …);
  // empty when no visible line has that caption.
  QString lineValue(const QString& caption) const;
  // The text of a details block by its title (after the section was opened).
  QString detailText(const QString& title) const;
  // Sends what the blocklist field holds now, without waiting for typing to pause.
  void commitBlocklist();

 signals:
  // "この画像から生成": the current image with the extracted prompts (empty
  // when nothing was extracted), for img2img.
  void generateFromImageRequested(const std::string& positive, const std::string& negative);

 private:
  struct LineRow {
    QLabel* caption = nullptr;
    QLabel* value = nullptr;
  };
  // A caption/value grid whose rows are reused as the lines change.
  struct LineList {
    QWidget* box = nullptr;
    QVBoxLayout* rows = nullptr;
    std::vector<LineRow> shown;
    std::vector<LabeledValue> lines;
  };

  void build();
  QWidget* buildHeader(QWidget* parent);
  QFrame* buildProgressBox(QWidget* parent);
  QFrame* buildSetupGuide(QWidget* parent);
  QFrame* buildChecks(QWidget* parent);
  QWidget* buildRefinedCards(QWidget* parent);
  QWidget* buildBlocklistSection(QWidget* parent);
  QWidget* buildDetailsSection(QWidget* parent);
  QWidget* buildActions(QWidget* parent);
  QPushButton* addButton(const QString& text, QWidget* parent, const char* objectName = "small");
  LineList makeLineList(QWidget* parent, const char* objectName);
  void setLines(LineList& list, const std::vector<LabeledValue>& lines);

  void render();
  void renderProgress();
  void renderGuide(const ExtractionState& state);
  void renderResult(const ExtractionResult& result);
  void renderDiagnosis(const ExtractionResult& result);
  void renderDetails();
  void renderActions(const ExtractionState& state);
  void onApplyRefined();

  ExtractionController* controller_;
  VisionSetupController* setup_;
  std::vector<QPushButton*> buttons_;
  // Header and summary.
  QLabel* badge_ = nullptr;
  QLabel* source_ = nullptr;
  QLabel* imageName_ = nullptr;
  QButtonGroup* modes_ = nullptr;
  std::map<AnalysisMode, QPushButton*> modeChips_;
  QFrame* progressBox_ = nullptr;
  QLabel* progressHeadline_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressDetail_ = nullptr;
  QLabel* progressSteps_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* noneText_ = nullptr;
  // Setup guide.
  QFrame* guide_ = nullptr;
  QLabel* rootValue_ = nullptr;
  QLabel* customNodesValue_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  QPushButton* diagnose_ = nullptr;
  QPushButton* managerToggle_ = nullptr;
  QWidget* managerSteps_ = nullptr;
  QPushButton* redetect_ = nullptr;
  QWidget* setupProgress_ = nullptr;
  QLabel* setupProgressText_ = nullptr;
  QProgressBar* installBar_ = nullptr;
  std::map<std::string, QPushButton*> copyButtons_;
  std::map<std::string, QPushButton*> installButtons_;
  std::map<std::string, QString> installLabels_;
  QFrame* diagnosisBox_ = nullptr;
  QVBoxLayout* diagnosisList_ = nullptr;
  std::vector<DiagnosisPackView> diagnosisShown_;
  std::map<std::string, QPushButton*> requirementsButtons_;
  // Result.
  LineList vision_;
  LineList compact_;
  QFrame* checks_ = nullptr;
  std::vector<std::pair<QLabel*, QLabel*>> checkCells_;
  LineList visionDetails_;
  LineList refinement_;
  QWidget* refinedCards_ = nullptr;
  QPlainTextEdit* refinedPositive_ = nullptr;
  QPlainTextEdit* refinedNegative_ = nullptr;
  QToolButton* blocklistToggle_ = nullptr;
  QWidget* blocklistBody_ = nullptr;
  QPlainTextEdit* blocklist_ = nullptr;
  QTimer blocklistTimer_;
  std::vector<std::string> blocklistShown_;
  QWidget* warningsBox_ = nullptr;
  QVBoxLayout* warningsList_ = nullptr;
  std::vector<std::string> warningsShown_;
  QWidget* detailsSection_ = nullptr;
  QToolButton* detailsToggle_ = nullptr;
  QWidget* detailsBody_ = nullptr;
  QVBoxLayout* detailsList_ = nullptr;
  std::vector<std::pair<QString, QWidget*>> detailBlocks_;
  std::vector<QPushButton*> removedTagButtons_;
  bool detailsDirty_ = true;
  // Actions.
  QLabel* noAnalyzer_ = nullptr;
  QPushButton* chooseApply_ = nullptr;
  QWidget* choices_ = nullptr;
  bool choicesOpen_ = false;
  // The result last rendered, so that an unchanged one rebuilds nothing.
  std::optional<ExtractionResult> shownResult_;
};

}  // namespace varnook::frontend
