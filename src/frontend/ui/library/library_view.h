#pragma once

// The image library in the window: the search field with the query
// language, the most used checkpoints and LoRAs as chips, the thumbnail grid
// (a list view over a model, thumbnails from the task runner), the detail
// pane of the selected image with its actions, indexing progress with Stop,
// the library folders, and two images side by side. It renders the
// controller's state and forwards what the user does.

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <vector>

namespace varnook::frontend {

class LibraryController;
class LibraryGridModel;
class TaskRunner;
class ThumbnailCache;

struct LibraryViewOptions {
  QString thumbnailFolder;  // the disk cache; empty: memory only
  int gridThumbnail = 168;
  int detailPane = 400;    // the detail pane's width
  int detailImage = 640;   // the decoded size of the detail and comparison pictures
};

class LibraryView : public QWidget {
  Q_OBJECT

 public:
  LibraryView(LibraryController* controller, std::shared_ptr<TaskRunner> tasks, LibraryViewOptions options,
              QWidget* parent = nullptr);
  ~LibraryView() override;

  QLineEdit* searchField() const { return search_; }
  QLabel* queryError() const { return queryError_; }
  QListView* grid() const { return grid_; }
  LibraryGridModel* model() const { return model_; }
  ThumbnailCache* thumbnails() const { return thumbnails_; }
  QLabel* emptyState() const { return empty_; }
  QLabel* detailTitle() const { return detailTitle_; }
  QPlainTextEdit* detailPositive() const { return positive_; }
  QPlainTextEdit* detailNegative() const { return negative_; }
  QPushButton* applyPromptsButton() const { return applyPrompts_; }
  QPushButton* generateFromImageButton() const { return generateFromImage_; }
  QPushButton* restoreButton() const { return restore_; }
  QPushButton* compareButton() const { return compare_; }
  QPushButton* stopButton() const { return stop_; }
  QWidget* comparison() const { return comparison_; }
  QWidget* chips() const { return chips_; }

 signals:
  // "閉じる": back to the workspace.
  void closeRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildSearch();
  QWidget* buildDetail();
  void buildComparison();
  void render();
  void renderChips();
  void renderFolders();
  void renderDetail();
  void renderComparison();
  void renderDetailImage();
  void selectionChanged();
  void addToQuery(const QString& filter);

  LibraryController* controller_;
  LibraryViewOptions options_;
  ThumbnailCache* thumbnails_;
  ThumbnailCache* detailImages_;
  LibraryGridModel* model_;
  QLineEdit* search_;
  QLabel* queryError_;
  QWidget* chips_;
  QLabel* counts_;
  QFrame* progressBox_;
  QLabel* progressText_;
  QProgressBar* progress_;
  QPushButton* stop_;
  QPushButton* reindex_;
  QPushButton* foldersToggle_;
  QFrame* foldersBox_;
  QWidget* folderRows_;
  QListView* grid_;
  QLabel* empty_;
  QWidget* detail_;
  QLabel* detailImage_;
  QLabel* detailTitle_;
  QWidget* detailBody_;
  QWidget* detailActions_;
  QLabel* detailPath_;
  QLabel* detailMeta_;
  QPlainTextEdit* positive_;
  QPlainTextEdit* negative_;
  std::vector<std::pair<QFrame*, QLabel*>> cells_;
  QLabel* loras_;
  QPushButton* applyPrompts_;
  QPushButton* restore_;
  QPushButton* openInExtraction_;
  QPushButton* generateFromImage_ = nullptr;
  QPushButton* copy_;
  QPushButton* reveal_;
  QPushButton* compare_;
  QWidget* comparison_;
  QLabel* compareImages_[2] = {nullptr, nullptr};
  QLabel* compareTexts_[2] = {nullptr, nullptr};
  std::vector<std::string> shownChips_;
  std::vector<std::string> shownFolders_;
  std::string shownDetailPath_;
  bool shownOnce_ = false;
};

}  // namespace varnook::frontend
