#pragma once

#include <QCache>
#include <QCheckBox>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/image_bytes.h"
#include "frontend/services/clipboard.h"

namespace varnook::frontend {

class PoolProgressView;

class GenerationController;
class HistoryController;
class PathsController;
class NoticesController;
class TaskRunner;

// What the output panel works with: the generation (runs, output, history
// list), restoring from history, where images are saved, and the notices.
struct OutputPanelControllers {
  GenerationController* generation = nullptr;
  HistoryController* history = nullptr;
  PathsController* paths = nullptr;
  NoticesController* notices = nullptr;
  std::shared_ptr<TaskRunner> tasks;  // decodes the thumbnails
  std::shared_ptr<Clipboard> clipboard;  // the copy buttons; none: they say they could not copy
};
class CardWidget;
class ElidedLabel;
class TaskRunner;
struct GeneratedImage;
struct HistoryEntry;

// Decodes images on the task runner, scaled to the size asked for,
// and keeps them by key: a history of fifty cards decodes each thumbnail once
// and never on the UI thread. What is kept is bounded by its size in memory
// (the least recently used pictures go first), and only a few decodes run
// at once; the others wait their turn in order. Decodes start on the next
// turn of the event loop, so the sizes one refresh asks of a picture (the
// preview, the grid card, the history card) come from one decode of it.
class ImageDecodeCache : public QObject {
  Q_OBJECT

 public:
  // Room for four full-size views at 4096 px (64 MB each), or about ninety
  // 840 px previews, or thousands of thumbnails.
  static constexpr qint64 kBudgetBytes = qint64{256} * 1024 * 1024;
  // Each running decode holds a whole picture (up to kMaxDecodedPixels).
  static constexpr int kDecodesInFlight = 2;

  ImageDecodeCache(std::shared_ptr<TaskRunner> tasks, QObject* parent = nullptr, qint64 budgetBytes = kBudgetBytes);
  // The image when decoded; otherwise starts decoding (once per key) and
  // returns null; `decoded` tells when it is there.
  // The task reads the picture's bytes shared, without a copy.
  const QPixmap* get(const QString& key, const ImageBytes& picture, QSize box);
  // A live preview; a newer request replaces one not yet started.
  void decodeLatest(const QString& key, SharedBytes bytes, QSize box);
  const QPixmap* find(const QString& key) const;
  // Decodes running or waiting.
  int pendingCount() const { return pending_.size(); }
  // Decodes started so far; a picture asked for at several sizes at once counts once.
  int decodesStarted() const { return decodesStarted_; }
  qint64 cachedBytes() const { return cache_.totalCost(); }

 signals:
  void decoded(const QString& key);

 private:
  struct Request {
    QString key;
    SharedBytes bytes;
    QSize box;
    bool latest = false;  // from decodeLatest: replaced by a newer one while waiting
  };
  void enqueue(Request request);
  void scheduleStart();
  void startWaiting();

  std::shared_ptr<TaskRunner> tasks_;
  QCache<QString, QPixmap> cache_;
  QSet<QString> pending_;
  std::deque<Request> waiting_;
  int running_ = 0;
  int decodesStarted_ = 0;
  bool startScheduled_ = false;
};

// The cache key of an output image at a size. Every part is written with its
// length, so no two different images (or sizes) can share a key whatever
// their names hold.
QString imageKey(const GeneratedImage& image, int size);

// The output panel ("Output Preview") with the live progress of the running
// job, the result grids, and the recent history ("最新生成結果").
class OutputPanel : public QWidget {
  Q_OBJECT

 public:
  explicit OutputPanel(OutputPanelControllers controllers, QWidget* parent = nullptr);

  // For tests and the screenshots.
  QLabel* statusBadge() const { return badge_; }
  QLabel* previewImage() const { return previewImage_; }
  QLabel* previewText() const { return previewText_; }
  QPushButton* button(const QString& text) const;
  QFrame* progressBox() const { return progressBox_; }
  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressDetail() const { return progressDetail_; }
  QPushButton* stopButton() const { return stop_; }
  QCheckBox* autosaveBox() const { return autosave_; }
  ElidedLabel* saveWhereLabel() const { return saveWhere_; }
  QLabel* resultsHeader() const { return resultsHeader_; }
  QLabel* compareHeader() const { return compareHeader_; }
  const std::vector<QFrame*>& resultCards() const { return resultCards_; }
  const std::vector<QFrame*>& compareCards() const { return compareCards_; }
  const std::vector<QFrame*>& historyCards() const { return historyCards_; }
  QPushButton* clearHistoryButton() const { return clearHistory_; }
  QWidget* overlay() const { return overlay_; }
  QString detailValue(const QString& label) const;
  ImageDecodeCache& images() { return *images_; }

  // Card size of the thumbnails.
  static constexpr int kThumbSize = 96;

 private:
  void build();
  CardWidget* buildPreviewCard();
  CardWidget* buildHistoryCard();
  void render();
  void renderPreview();
  void renderSaving();
  void renderProgress();
  void renderGrid(const std::vector<GeneratedImage>& images, QVBoxLayout* grid, std::vector<QFrame*>& cards,
                  QString& signature, QLabel* header, const char* title);
  void renderHistory();
  QFrame* makeResultCard(const GeneratedImage& image);
  QFrame* makeHistoryCard(const HistoryEntry& entry);
  void setThumb(QLabel* label, const QString& key, const ImageBytes& picture);
  void refreshThumbs(const QString& key);
  void copyText(const std::string& label, const std::string& value);
  void showOverlay();
  void closeOverlay();

  GenerationController* generation_;
  HistoryController* history_;
  PathsController* paths_;
  NoticesController* notices_;
  std::shared_ptr<Clipboard> clipboard_;
  std::unique_ptr<ImageDecodeCache> images_;
  QLabel* badge_ = nullptr;
  QFrame* progressBox_ = nullptr;
  QLabel* progressHeadline_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressDetail_ = nullptr;
  PoolProgressView* poolProgress_ = nullptr;
  QPushButton* stop_ = nullptr;
  QCheckBox* autosave_ = nullptr;
  ElidedLabel* saveWhere_ = nullptr;
  QFrame* frame_ = nullptr;
  QLabel* previewImage_ = nullptr;
  QLabel* previewText_ = nullptr;
  QPushButton* zoom_ = nullptr;
  QString previewKey_;
  QString livePreviewKey_;
  std::shared_ptr<const void> livePreview_;  // the live preview last shown
  quint64 livePreviewSerial_ = 0;
  std::vector<std::pair<QLabel*, QLabel*>> details_;
  std::vector<QPushButton*> buttons_;
  QLabel* resultsHeader_ = nullptr;
  QWidget* resultsBox_ = nullptr;
  QVBoxLayout* resultsGrid_ = nullptr;
  std::vector<QFrame*> resultCards_;
  QString resultsSignature_;
  QLabel* compareHeader_ = nullptr;
  QWidget* compareBox_ = nullptr;
  QVBoxLayout* compareGrid_ = nullptr;
  std::vector<QFrame*> compareCards_;
  QString compareSignature_;
  QPushButton* clearHistory_ = nullptr;
  QVBoxLayout* historyList_ = nullptr;
  QWidget* historyEmpty_ = nullptr;
  std::vector<QFrame*> historyCards_;
  QString historySignature_;
  QString activePromptId_;
  QHash<QString, QList<QPointer<QLabel>>> thumbLabels_;
  QWidget* overlay_ = nullptr;
};

}  // namespace varnook::frontend
