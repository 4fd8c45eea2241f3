#pragma once

// The model browser in the window: the search field and the filters (kind,
// base model, folder, preview, family), the grid of model cards with their
// previews (decoded on the task runner), the scan's progress with Stop, and
// the detail pane of the selected model with its trigger words, training
// tags, hash and actions. It renders the controller's state and forwards
// what the user does.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

namespace varnook::frontend {

class FlowLayout;
class ModelBrowserController;
class ModelGridModel;
class TaskRunner;
class ThumbnailCache;

struct ModelBrowserViewOptions {
  QString thumbnailFolder;  // the disk cache; empty: memory only
  int cardPicture = 180;    // the card's picture height
  int cardWidth = 176;
  int detailPane = 400;    // the detail pane's width
  int detailImage = 640;   // the decoded size of the detail's picture
};

class ModelBrowserView : public QWidget {
  Q_OBJECT

 public:
  ModelBrowserView(ModelBrowserController* controller, std::shared_ptr<TaskRunner> tasks,
                   ModelBrowserViewOptions options, QWidget* parent = nullptr);
  ~ModelBrowserView() override;

  QLineEdit* searchField() const { return search_; }
  QComboBox* kindFilter() const { return kind_; }
  QComboBox* baseModelFilter() const { return baseModel_; }
  QComboBox* folderFilter() const { return folder_; }
  QComboBox* familyFilter() const { return family_; }
  QComboBox* previewFilter() const { return preview_; }
  QListView* grid() const { return grid_; }
  ModelGridModel* model() const { return model_; }
  ThumbnailCache* previews() const { return previews_; }
  QLabel* emptyState() const { return empty_; }
  QLabel* detailTitle() const { return detailTitle_; }
  QLabel* notListedMark() const { return notListed_; }
  QWidget* triggerChips() const { return chips_; }
  QLabel* hashText() const { return hash_; }
  QPushButton* computeHashButton() const { return computeHash_; }
  QPushButton* useCheckpointButton() const { return useCheckpoint_; }
  QPushButton* detailLoraButton() const { return detailLora_; }
  QPushButton* characterLoraButton() const { return characterLora_; }
  QPushButton* insertLoraButton() const { return insertLora_; }
  QPushButton* copyHashButton() const { return copyHash_; }
  QPushButton* revealButton() const { return reveal_; }
  QDoubleSpinBox* strengthBox() const { return strength_; }
  QPushButton* rescanButton() const { return rescan_; }
  QPushButton* stopButton() const { return stop_; }

 signals:
  // "ワークスペースに戻る": back to the workspace.
  void closeRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildSearch();
  QWidget* buildDetail();
  void render();
  void renderFilters();
  void renderDetail();
  void renderDetailImage();
  void renderHash();
  void selectionChanged();
  void filtersEdited();

  ModelBrowserController* controller_;
  ModelBrowserViewOptions options_;
  ThumbnailCache* previews_;
  ThumbnailCache* detailImages_;
  ModelGridModel* model_;
  QLineEdit* search_;
  QComboBox* kind_;
  QComboBox* baseModel_;
  QComboBox* folder_;
  QComboBox* family_;
  QComboBox* preview_;
  QLabel* counts_;
  QFrame* progressBox_;
  QLabel* progressText_;
  QProgressBar* progress_;
  QPushButton* stop_;
  QPushButton* rescan_;
  QListView* grid_;
  QLabel* empty_;
  QWidget* detail_;
  QLabel* detailImage_;
  QLabel* detailTitle_;
  QLabel* detailSubtitle_;
  QWidget* detailBody_;
  QLabel* kindBadge_;
  QLabel* baseBadge_;
  QLabel* notListed_;
  QLabel* chipsCaption_;
  QWidget* chips_;
  FlowLayout* chipsLayout_;
  QLabel* noTriggers_;
  QLabel* descriptionHeader_;
  QPlainTextEdit* description_;
  QLabel* tagsHeader_;
  QLabel* tags_;
  QLabel* hash_;
  QPushButton* computeHash_;
  QProgressBar* hashProgress_;
  QLabel* path_;
  QLabel* meta_;
  QLabel* notes_;
  QWidget* actions_;
  QWidget* loraActions_;
  QPushButton* useCheckpoint_;
  QDoubleSpinBox* strength_;
  QPushButton* detailLora_;
  QPushButton* characterLora_;
  QPushButton* insertLora_;
  QPushButton* reveal_;
  QPushButton* copyHash_;
  std::string shownDetailPath_;
  QString shownImage_;
  std::vector<std::string> shownChips_;
  std::vector<std::string> shownBaseModels_;
  std::vector<std::string> shownFolders_;
};

}  // namespace varnook::frontend
