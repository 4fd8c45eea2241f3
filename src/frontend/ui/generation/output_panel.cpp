/*
 * Draws the generation output that GenerationController holds: the current picture, the progress
 * of the running job, the save setting, the details, and cards for results and recent history.
 * Controller signals lead to render(), renderProgress() or renderSaving(), which read the state
 * afresh, and clicks go back to the controllers. Pictures pass through ImageDecodeCache: a widget
 * asks for a key, shows a placeholder while there is no pixmap, and is filled by refreshThumbs()
 * when the key is reported as decoded. The card lists keep a signature of what they show, so that
 * a render with the same content leaves the cards in place.
 */
#include "frontend/ui/generation/output_panel.h"

#include <QBuffer>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <map>

#include "base/api_url.h"
#include "base/text/unicode_text.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/generation/output_texts.h"
#include "frontend/services/image_limits.h"
#include "frontend/services/task_runner.h"
#include "frontend/comfy/paths_controller.h"
#include "frontend/common/notices_controller.h"
#include "frontend/generation/history_controller.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/elided_label_widget.h"
#include "frontend/ui/common/widget_text.h"
#include "frontend/ui/generation/pool_progress_view.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {


QPushButton* smallButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName("small");
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Calls `onClick` when the watched widget is clicked (its buttons keep their own clicks).
class ClickFilter final : public QObject {
 public:
  // The parent owns the filter. Callers pass the watched widget itself, so the filter lives as
  // long as the widget it serves.
  ClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), onClick_(std::move(onClick)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A release that a child of the watched widget ignores is passed up by Qt and arrives here
    // too, so a card also reacts to clicks on such children. Returning true ends the handling of
    // the event.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      onClick_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onClick_;
};

// The picture in `data`, once per box and at most that size; null pictures
// when it does not decode or its header claims more than kMaxDecodedPixels.
// The file is decoded once for all boxes.
std::vector<QImage> decodeWithin(const std::string& data, const std::vector<QSize>& boxes) {
  // Wraps the bytes without copying them, so `data` has to stay alive and unchanged until the read
  // below is done.
  QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size comes from the header, before memory for the pixels is taken. A format that does not
  // report its size gives an invalid one and goes on to the read.
  const QSize stored = reader.size();
  if (stored.isValid() && !withinDecodeLimit(stored.width(), stored.height())) return std::vector<QImage>(boxes.size());
  const QImage image = reader.read();
  std::vector<QImage> out;
  out.reserve(boxes.size());
  for (const QSize box : boxes) {
    // Pictures are only ever scaled down: 1024x1536 in a box of 840x840 becomes 560x840, while
    // 512x512 stays as it is. An invalid box asks for the full size.
    const bool larger = box.isValid() && (image.width() > box.width() || image.height() > box.height());
    out.push_back(!image.isNull() && larger ? image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                            : image);
  }
  return out;
}

// The approximate size in bytes, which is the unit of the cache budget: 840x840 at 32 bits costs
// 2,822,400. The minimum of 1 makes the null pixmaps kept for failed decodes count too, since at
// cost 0 they could pile up without ever using the budget.
qsizetype pixmapCost(const QPixmap& pixmap) {
  return std::max<qsizetype>(1, qsizetype{pixmap.width()} * pixmap.height() * std::max(pixmap.depth(), 8) / 8);
}

// The length in front keeps the parts apart even when they contain the separator: "a|b" and "c"
// give "3:a|b|1:c|", while "a" and "b|c" give "1:a|3:b|c|".
void appendKeyPart(QString& key, const std::string& part) {
  key += QString::number(part.size()) + ':' + toQString(part) + '|';
}

// A detail's whole value, also where the label shows it cut.
QString shownText(const QLabel* value) {
  const auto* elided = dynamic_cast<const ElidedLabel*>(value);
  return elided ? elided->fullText() : value->text();
}

// The full-size view over the whole window: Escape, a click outside the
// image or "閉じる" close it.
class ImageOverlay final : public QWidget {
 public:
  ImageOverlay(QWidget* window, std::function<void()> onClose) : QWidget(window), onClose_(std::move(onClose)) {
    setObjectName("imageOverlay");
    // A plain QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 24, 40, 40);
    auto* top = new QHBoxLayout();
    caption_ = makeLabel({}, "overlayCaption", this, false);
    auto* close = new QPushButton("閉じる", this);
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, [this] { onClose_(); });
    top->addWidget(caption_, 1);
    top->addWidget(close);
    layout->addLayout(top);
    image_ = new QLabel(this);
    image_->setAlignment(Qt::AlignCenter);
    image_->setAccessibleName("ComfyUI生成結果");
    layout->addWidget(image_, 1);
    // Covers the window as it is now. The filter on the window then keeps the overlay at the
    // window's size through later resizes.
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  // The room left for the picture: the side margins take 2 x 40, and the height leaves space for
  // the vertical margins and the caption row. An overlay of 1280x800 gives 1200x680.
  QSize imageBox() const { return size() - QSize(80, 120); }
  void setImage(const QPixmap* pixmap, const QString& caption) {
    caption_->setText(caption);
    if (pixmap) {
      image_->setPixmap(*pixmap);
      image_->setText({});
    } else {
      image_->setText("読み込み中...");
    }
  }
  QLabel* imageLabel() const { return image_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Arrives only while the overlay has the focus, which showOverlay() gives it on opening.
    if (event->key() == Qt::Key_Escape) {
      onClose_();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // The label fills the space under the caption row, so the picture's own rectangle is rebuilt
    // from the pixmap size, centred as the label draws it. With no pixmap yet the rectangle is
    // empty, and a press anywhere on this area closes the view.
    const QPixmap pix = image_->pixmap();
    QRect shown = pix.isNull() ? QRect() : QRect(QPoint(), pix.size());
    shown.moveCenter(image_->geometry().center());
    if (!shown.contains(event->position().toPoint())) onClose_();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
  }

 private:
  std::function<void()> onClose_;
  QLabel* caption_;
  QLabel* image_;
};

}  // namespace

// ---------------------------------------------------------------------------

QString imageKey(const GeneratedImage& image, int size) {
  // The size is part of the key because the same picture is cached separately for each size it is
  // shown at. The fetch time separates two fetches that have the same prompt and file name.
  QString key;
  for (const std::string* part : {&image.promptId, &image.subfolder, &image.filename, &image.type, &image.fetchedAt}) {
    appendKeyPart(key, *part);
  }
  return key + QString::number(size);
}

// The budget is the cache's maximum total cost, so it has to use the same unit as pixmapCost().
// Beyond it, QCache drops the entries that were used least recently.
ImageDecodeCache::ImageDecodeCache(std::shared_ptr<TaskRunner> tasks, QObject* parent, qint64 budgetBytes)
    : QObject(parent), tasks_(std::move(tasks)), cache_(static_cast<qsizetype>(budgetBytes)) {}

// The cache keeps ownership, and a later insert may evict the entry, so use the pointer at once
// and do not store it. A non-null pointer to a null pixmap means that the decode failed, which is
// why callers test both.
const QPixmap* ImageDecodeCache::find(const QString& key) const { return cache_.object(key); }

// Does not wait: on a miss the picture is queued and the caller gets null, then calls again or
// uses find() once decoded(key) is emitted.
const QPixmap* ImageDecodeCache::get(const QString& key, const ImageBytes& picture, QSize box) {
  if (const QPixmap* found = find(key)) return found;
  // A kept text that holds no picture decodes to nothing, once, like any
  // picture that does not decode.
  if (!picture.empty()) enqueue(Request{key, picture.bytes() ? picture.bytes() : shareBytes({}), box});
  // Also the answer for an empty picture. Nothing was queued in that case, so this call leads to
  // no decoded signal.
  return nullptr;
}

// For live previews, where only the newest matters: unlike get(), the request may replace an older
// one that is still waiting. Missing bytes are ignored.
void ImageDecodeCache::decodeLatest(const QString& key, SharedBytes bytes, QSize box) {
  if (find(key) || !bytes) return;
  enqueue(Request{key, std::move(bytes), box, /*latest=*/true});
}

void ImageDecodeCache::enqueue(Request request) {
  // pending_ holds the keys that are waiting as well as those being decoded, so a key that is
  // asked for on each render is queued once.
  if (pending_.contains(request.key)) return;
  if (request.latest) {
    // A newer live preview makes the one still waiting pointless.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      // Each new live request removes the one before it, so at most one is waiting and the search
      // can stop there. With "live|4" waiting, "live|5" takes its place. A decode that has already
      // started is left to finish.
      if (!it->latest) continue;
      // Without this the dropped key would count as pending for good, and later requests for it
      // would be ignored.
      pending_.remove(it->key);
      waiting_.erase(it);
      break;
    }
  }
  pending_.insert(request.key);
  waiting_.push_back(std::move(request));
  scheduleStart();
}

void ImageDecodeCache::scheduleStart() {
  // Starting through the event loop lets a whole render pass queue its requests first, so that
  // startWaiting() can put those for the same picture together. The flag turns the many calls of
  // one pass into a single start.
  if (startScheduled_) return;
  startScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the start, so that a request arriving from now on can schedule the next
        // one.
        startScheduled_ = false;
        startWaiting();
      },
      Qt::QueuedConnection);
}

void ImageDecodeCache::startWaiting() {
  while (running_ < kDecodesInFlight && !waiting_.empty()) {
    // The first waiting request, with every other one for the same picture
    // (the same shared bytes): one decode serves them all.
    std::vector<Request> batch;
    batch.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      // Compares the shared pointers, not the contents. If a preview for 840x840 and a thumbnail
      // for 72x72 share their bytes, both keys are filled by one decode.
      if (it->bytes == batch.front().bytes) {
        batch.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    // Keys and boxes stay in batch order. decodeWithin() returns its images in the order of the
    // boxes, and the callback matches them to the keys by index.
    std::vector<QString> keys;
    std::vector<QSize> boxes;
    for (const Request& r : batch) {
      keys.push_back(r.key);
      boxes.push_back(r.box);
    }
    // Counts decodes, not requests: a batch of several keys takes one of the kDecodesInFlight
    // places.
    ++running_;
    ++decodesStarted_;
    // The task holds the shared bytes itself, because decodeWithin() reads them in place and the
    // request they came from is gone by the end of this pass of the loop.
    tasks_->run<std::vector<QImage>>(
        this,
        [bytes = batch.front().bytes, boxes](TaskControl&) { return decodeWithin(*bytes, boxes); },
        [this, keys](const TaskResult<std::vector<QImage>>& result) {
          --running_;
          for (std::size_t i = 0; i < keys.size(); ++i) {
            pending_.remove(keys[i]);
            // A picture that does not decode is remembered as empty, so it is not tried again.
            const bool decoded = result.ok() && i < result.value->size();
            // QPixmap belongs to the GUI thread while QImage does not, so the task returns images
            // and the conversion is left to this callback. The cache takes ownership of the new
            // pixmap.
            auto* pixmap = new QPixmap(decoded ? QPixmap::fromImage((*result.value)[i]) : QPixmap());
            cache_.insert(keys[i], pixmap, pixmapCost(*pixmap));
          }
          // Signals go out only after the whole batch is stored and no longer pending, so a
          // listener that looks up another key of the batch already meets its final state.
          for (const QString& key : keys) emit decoded(key);
          // The finished decode freed a place, so the next waiting batch can start.
          startWaiting();
        });
  }
}

// ---------------------------------------------------------------------------

OutputPanel::OutputPanel(OutputPanelControllers controllers, QWidget* parent)
    : QWidget(parent),
      generation_(controllers.generation),
      history_(controllers.history),
      paths_(controllers.paths),
      notices_(controllers.notices),
      clipboard_(std::move(controllers.clipboard)),
      images_(std::make_unique<ImageDecodeCache>(controllers.tasks)) {
  setObjectName("outputPanel");
  // The widgets have to exist before the signals are connected and before the first render, since
  // the render methods use them without checks.
  build();
  GenerationController* g = generation_;
  connect(g, &GenerationController::stateChanged, this, &OutputPanel::render);
  connect(g, &GenerationController::jobProgressChanged, this, &OutputPanel::renderProgress);
  connect(images_.get(), &ImageDecodeCache::decoded, this, &OutputPanel::refreshThumbs);
  connect(paths_, &PathsController::changed, this, &OutputPanel::renderSaving);
  connect(paths_, &PathsController::inputsChanged, this, &OutputPanel::renderSaving);
  // The signals report only changes, so the state that exists already is drawn once here.
  render();
}

// Searches the buttons below the details by their visible text. Stop, the zoom button and the
// buttons on the cards are not in buttons_. Null when no text matches.
QPushButton* OutputPanel::button(const QString& text) const {
  for (QPushButton* b : buttons_) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

QString OutputPanel::detailValue(const QString& label) const {
  // A row that is visible wins. The second pass also finds hidden rows, and it is the one that
  // answers while the panel itself is not shown, because isVisible() is then false for all of its
  // children.
  for (const auto& [caption, value] : details_) {
    if (caption->text() == label && caption->isVisible()) return shownText(value);
  }
  for (const auto& [caption, value] : details_) {
    if (caption->text() == label) return shownText(value);
  }
  return {};
}

void OutputPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(buildPreviewCard());
  layout->addWidget(buildHistoryCard());
}

CardWidget* OutputPanel::buildPreviewCard() {
  auto* card = new CardWidget("Output Preview", "Output", this);
  badge_ = makeLabel({}, "statusBadge", card, false);
  auto* titleRow = new QHBoxLayout();
  titleRow->addStretch(1);
  titleRow->addWidget(badge_);
  card->body()->insertLayout(0, titleRow);

  // The running job: queue place or steps, and Stop.
  progressBox_ = new QFrame(card);
  progressBox_->setObjectName("progressBox");
  auto* progress = new QVBoxLayout(progressBox_);
  progress->setContentsMargins(12, 10, 12, 10);
  progress->setSpacing(6);
  auto* head = new QHBoxLayout();
  progressHeadline_ = makeClippedLabel({}, "strong", progressBox_);
  stop_ = new QPushButton("Stop", progressBox_);
  stop_->setObjectName("danger");
  stop_->setCursor(Qt::PointingHandCursor);
  // The button only passes the request on. The box is shown or hidden by renderProgress() from the
  // controller's state.
  connect(stop_, &QPushButton::clicked, generation_, &GenerationController::stop);
  head->addWidget(progressHeadline_, 1);
  head->addWidget(stop_);
  progress->addLayout(head);
  progressBar_ = new QProgressBar(progressBox_);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(8);
  progress->addWidget(progressBar_);
  progressDetail_ = makeClippedLabel({}, "muted", progressBox_);
  progress->addWidget(progressDetail_);
  poolProgress_ = new PoolProgressView(progressBox_);
  poolProgress_->hide();
  progress->addWidget(poolProgress_);
  progressBox_->hide();
  card->body()->addWidget(progressBox_);

  // The preview frame.
  frame_ = new QFrame(card);
  frame_->setObjectName("previewFrame");
  frame_->setMinimumHeight(260);
  auto* frameLayout = new QVBoxLayout(frame_);
  frameLayout->setContentsMargins(10, 10, 10, 10);
  previewImage_ = new QLabel(frame_);
  previewImage_->setAlignment(Qt::AlignCenter);
  previewImage_->setAccessibleName("ComfyUI生成結果");
  previewImage_->setCursor(Qt::PointingHandCursor);
  // The picture follows the column's width instead of widening it.
  previewImage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  // The size policy ignores the height as well, so this minimum is what reserves the space.
  // renderPreview() raises it for a tall picture and sets it back afterwards.
  previewImage_->setMinimumHeight(240);
  // previewKey_ is set only while a finished picture is shown, so a click on a live preview does
  // nothing.
  previewImage_->installEventFilter(new ClickFilter(previewImage_, [this] {
    if (!previewKey_.isEmpty()) showOverlay();
  }));
  previewText_ = makeClippedLabel({}, "previewText", frame_);
  previewText_->setAlignment(Qt::AlignCenter);
  // Picture and text share the frame, and renderPreview() shows one of them and hides the other.
  frameLayout->addWidget(previewImage_, 1);
  frameLayout->addWidget(previewText_, 1);
  zoom_ = smallButton("拡大表示", frame_);
  zoom_->setToolTip("拡大表示");
  connect(zoom_, &QPushButton::clicked, this, &OutputPanel::showOverlay);
  frameLayout->addWidget(zoom_, 0, Qt::AlignRight);
  card->body()->addWidget(frame_);

  // Saving: the switch and the folder the next images go to.
  auto* save = new QFrame(card);
  save->setObjectName("saveRow");
  auto* saveLayout = new QHBoxLayout(save);
  saveLayout->setContentsMargins(10, 6, 10, 6);
  saveLayout->setSpacing(10);
  autosave_ = new QCheckBox("自動保存", save);
  autosave_->setAccessibleName("自動保存");
  // Follows the user's clicks. renderSaving() blocks this signal when it sets the box from the
  // stored value.
  connect(autosave_, &QCheckBox::toggled, paths_, &PathsController::setAutosave);
  saveWhere_ = new ElidedLabel("small", save, Qt::ElideMiddle);
  saveWhere_->setAccessibleName("保存先の状態");
  saveLayout->addWidget(autosave_);
  saveLayout->addWidget(saveWhere_, 1);
  card->body()->addWidget(save);

  // Details.
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(3);
  // renderPreview() fills these rows by position from outputDetailLines() and leaves the captions
  // alone, so the order here has to agree with the order of those lines.
  const char* labels[] = {"Status", "Prompt ID", "File",   "Node",   "Used Seed",    "Submitted", "Fetched",
                          "View",   "保存状態",  "保存先", "保存ファイル", "保存パス", "Model warning"};
  // Names, URLs and paths have no break points: one line each, cut with
  // "…" (paths in the middle, to keep the file name), the whole in the tooltip.
  const std::map<std::string, Qt::TextElideMode> oneLine{{"File", Qt::ElideRight},
                                                          {"View", Qt::ElideRight},
                                                          {"保存先", Qt::ElideMiddle},
                                                          {"保存ファイル", Qt::ElideMiddle},
                                                          {"保存パス", Qt::ElideMiddle}};
  int row = 0;
  for (const char* label : labels) {
    auto* caption = makeLabel(label, "caption", card, false);
    const auto elided = oneLine.find(label);
    QLabel* value = elided != oneLine.end() ? new ElidedLabel("detailValue", card, elided->second)
                                            : makeClippedLabel({}, "detailValue", card);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(caption, row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1);
    details_.emplace_back(caption, value);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  card->body()->addLayout(grid);

  // Buttons, two to a row so that the narrow column keeps them whole.
  auto* buttons = new QGridLayout();
  buttons->setSpacing(6);
  // The text is also the button's identity: button() and the enabling in renderPreview() compare
  // it, so a label changed here has to be changed there too.
  auto add = [&](const char* text, int r, int c, std::function<void()> onClick) {
    QPushButton* b = smallButton(text, card);
    connect(b, &QPushButton::clicked, this, std::move(onClick));
    buttons->addWidget(b, r, c);
    buttons_.push_back(b);
    return b;
  };
  // Looks up the state at the moment of the click, so the handlers act on the picture that is
  // current then and not on the one from when the panel was built.
  auto preview = [this]() -> const OutputFetchState& { return generation_->output().preview; };
  add("Prompt ID", 0, 0, [this, preview] { copyText("Prompt ID", preview().promptId); });
  add("File", 0, 1, [this, preview] { copyText("File名", preview().image ? preview().image->filename : ""); });
  // The full address is put together on each click from the API URL set at that time and the
  // image's view path.
  add("View URL", 1, 0, [this, preview] {
    const auto& image = preview().image;
    const std::string base = normalizeApiUrl(generation_->environment().apiUrl);
    copyText("View URL", image ? base + viewPathText(*image) : "");
  });
  add("このSeedを使う", 2, 0, [this, preview] {
    if (preview().usedSeed) history_->useSeed(static_cast<double>(*preview().usedSeed));
  });
  add("保存先を開く", 2, 1, [this, preview] {
    history_->openOutputPath("保存先", preview().image ? preview().image->save.directory : "");
  });
  add("画像を開く", 3, 0, [this, preview] {
    history_->openOutputPath("画像", preview().image ? preview().image->save.fullPath : "");
  });
  add("保存パス", 1, 1, [this, preview] {
    const std::string path = preview().image ? preview().image->save.fullPath : "";
    // The button is enabled for any image, including one that was not saved, so a missing path is
    // answered with a hint and the clipboard is left alone.
    if (path.empty()) {
      notices_->showToast("保存パスはまだありません。自動保存ONで生成するか、保存先設定を確認してください。",
                        ToastTone::Warning);
      return;
    }
    copyText("保存パス", path);
  });
  QPushButton* clear = add("Clear Output", 3, 1, [this] { generation_->clearOutput(); });
  // Replaces the object name "small" that smallButton() gave it. The two names are alternatives.
  clear->setObjectName("danger");
  card->body()->addLayout(buttons);

  // Result grids.
  auto grid2 = [&](QLabel*& header, QWidget*& box, QVBoxLayout*& list) {
    // Fills the three members passed by reference. The header has to be a direct child of the box,
    // because renderGrid() reaches the box through header->parentWidget().
    box = new QWidget(card);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 8, 0, 0);
    v->setSpacing(8);
    header = makeLabel({}, "sectionHeader", box, false);
    v->addWidget(header);
    list = new QVBoxLayout();
    list->setSpacing(8);
    v->addLayout(list);
    card->body()->addWidget(box);
  };
  grid2(resultsHeader_, resultsBox_, resultsGrid_);
  grid2(compareHeader_, compareBox_, compareGrid_);
  return card;
}

CardWidget* OutputPanel::buildHistoryCard() {
  auto* card = new CardWidget("最新生成結果", "Recent", this);
  clearHistory_ = smallButton("Clear History", card);
  clearHistory_->setObjectName("danger");
  connect(clearHistory_, &QPushButton::clicked, history_, &HistoryController::clearHistory);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  row->addWidget(clearHistory_);
  card->body()->insertLayout(0, row);
  historyEmpty_ = new QWidget(card);
  auto* empty = new QVBoxLayout(historyEmpty_);
  empty->setContentsMargins(0, 0, 0, 0);
  empty->addWidget(makeClippedLabel("履歴はまだありません", "strong", historyEmpty_));
  empty->addWidget(makeClippedLabel("生成成功後、最新5件までここに表示します。", "muted", historyEmpty_));
  card->body()->addWidget(historyEmpty_);
  historyList_ = new QVBoxLayout();
  historyList_->setSpacing(8);
  card->body()->addLayout(historyList_);
  return card;
}

void OutputPanel::copyText(const std::string& label, const std::string& value) {
  // Either way the user gets one toast, and a failed copy does not claim success.
  if (!copyToClipboard(clipboard_.get(), value)) {
    notices_->showToast(label + "をコピーできませんでした。", ToastTone::Danger);
    return;
  }
  notices_->showToast(label + "をコピーしました。");
}

void OutputPanel::renderSaving() {
  const PathsController& paths = *paths_;
  {
    // Without the block, setting the box from the stored value would emit toggled and send that
    // value back to the paths controller as if the user had changed it.
    const QSignalBlocker block(autosave_);
    autosave_->setChecked(paths.autosave());
  }
  saveWhere_->setFullText(toQString(paths.autosave() ? outputFolderText(paths.outputFolder())
                                                     : std::string("OFF: 生成画像は保存されません。")));
  setStyleProperty(saveWhere_, "tone", paths.autosave() ? "neutral" : "warning");
}

void OutputPanel::render() {
  renderSaving();
  renderPreview();
  renderProgress();
  // The two grids share renderGrid(), each with its own cards and signature, so a change in one
  // does not rebuild the other.
  const GenerationOutputState& out = generation_->output();
  renderGrid(out.preview.images, resultsGrid_, resultCards_, resultsSignature_, resultsHeader_, "今回の生成結果");
  renderGrid(out.compareResults, compareGrid_, compareCards_, compareSignature_, compareHeader_,
             "Checkpoint Compare Results");
  renderHistory();
}

void OutputPanel::renderPreview() {
  const OutputFetchState& p = generation_->output().preview;
  const OutputStatusText status = outputStatusText(p.status);
  setLabelText(badge_, status.label);
  setStyleProperty(badge_, "tone", status.tone);
  const std::vector<DetailLine> lines = outputDetailLines(p);
  // Rows beyond the last line are hidden: with 13 rows and 9 lines, the last four disappear
  // together with their captions.
  for (std::size_t i = 0; i < details_.size(); ++i) {
    const bool shown = i < lines.size();
    details_[i].first->setVisible(shown);
    details_[i].second->setVisible(shown);
    if (!shown) continue;
    if (auto* elided = dynamic_cast<ElidedLabel*>(details_[i].second)) {
      elided->setFullText(toQString(lines[i].value));
    } else {
      setLabelText(details_[i].second, lines[i].value);
    }
  }
  // Points into the controller's state and is used only within this call. An image can be present
  // without its bytes, for instance when only its saved path is known, hence the separate
  // hasImage.
  const GeneratedImage* image = p.image ? &*p.image : nullptr;
  const bool hasImage = image && !image->picture.empty();
  const bool idle = p.status == OutputStatus::Idle && p.promptId.empty() && !p.image;
  // Enabling goes by the button text, so a text not listed here stays enabled.
  for (QPushButton* b : buttons_) {
    const QString t = b->text();
    bool enabled = true;
    if (t == "Prompt ID") enabled = !p.promptId.empty();
    else if (t == "File" || t == "View URL") enabled = image != nullptr;
    else if (t == "このSeedを使う") enabled = p.usedSeed.has_value();
    else if (t == "保存先を開く" || t == "画像を開く" || t == "保存パス") enabled = image != nullptr;
    else if (t == "Clear Output") enabled = !idle;
    b->setEnabled(enabled);
  }
  // Cleared first, so that each way out below without a finished picture leaves no key for a click
  // or refreshThumbs() to act on.
  previewKey_.clear();
  // Before the first layout the frame has no useful width, and 300 stands in for it. A frame 500
  // wide gives a box of 476x420.
  const QSize box(frame_->width() > 60 ? frame_->width() - 24 : 300, 420);
  if (hasImage) {
    previewKey_ = imageKey(*image, 0);
    // Decoded once for a box of 840x840 and fitted to the frame below, so a change of width needs
    // no new decode. A 1024x1536 picture is kept at 560x840 and shown at 280x420 in a box of
    // 476x420.
    const QPixmap* pix = images_->get(previewKey_, image->picture, QSize(840, 840));
    if (pix && !pix->isNull()) {
      // Limiting the box to the picture's own size prevents enlargement: a 64x64 picture stays
      // 64x64.
      const QPixmap shown = pix->scaled(box.boundedTo(pix->size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
      // As tall as the picture, so that a tall one (a grid) is shown whole, not cut.
      previewImage_->setMinimumHeight(std::max(240, shown.height()));
      previewImage_->setPixmap(shown);
    } else {
      previewImage_->setPixmap(QPixmap());
      previewImage_->setText("読み込み中...");
    }
    previewImage_->show();
    previewText_->hide();
    zoom_->show();
    // A finished picture takes precedence, so a live preview is not looked at once there is one.
    return;
  }
  zoom_->hide();
  // While a job runs, its latest live preview.
  const auto& job = generation_->output().jobProgress;
  // The prompt IDs have to match, so a preview from one job is not shown under the details of
  // another.
  if (generation_->running() && job && job->preview && job->promptId == p.promptId) {
    // Each new preview gets the next number. The one shown is held, so a new
    // preview can never sit at its address and be taken for it.
    if (job->preview.get() != livePreview_.get()) {
      livePreview_ = job->preview;
      ++livePreviewSerial_;
    }
    livePreviewKey_ = "live|" + QString::number(livePreviewSerial_);
    // Shares ownership of the whole preview while pointing at its bytes, so the decoder keeps them
    // alive without a copy.
    auto bytes = std::shared_ptr<const std::string>(job->preview, &job->preview->bytes);
    // Does nothing when this key is already decoded or queued. Once the decode is done,
    // refreshThumbs() recognises livePreviewKey_ and calls this method again, and find() then
    // returns the picture.
    images_->decodeLatest(livePreviewKey_, bytes, QSize(840, 840));
    if (const QPixmap* pix = images_->find(livePreviewKey_); pix && !pix->isNull()) {
      const QPixmap shown = pix->scaled(box.boundedTo(pix->size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
      previewImage_->setMinimumHeight(std::max(240, shown.height()));
      previewImage_->setPixmap(shown);
      previewImage_->show();
      previewText_->hide();
      return;
    }
  }
  previewImage_->hide();
  // Otherwise the frame would stay as tall as the last tall picture.
  previewImage_->setMinimumHeight(240);
  previewImage_->setPixmap(QPixmap());
  previewText_->show();
  std::string text;
  // The first case that fits wins: a missing CLIP comes before the note about a saved file, and
  // both come before the general status text.
  if (p.errorType && *p.errorType == kClipMissingErrorType) {
    text = "このWorkflowでは生成できません\n" + p.message + "\nCheckpoint: " + p.errorCheckpoint.value_or("");
  } else if (image && image->picture.empty() && !image->save.fullPath.empty()) {
    text = "保存済み画像があります\n" + image->save.fullPath;
  } else {
    // The idle message says the same as the status text: once is enough.
    text = p.message == status.empty + "。" ? p.message : status.empty + "\n" + p.message;
  }
  setLabelText(previewText_, text);
}

void OutputPanel::renderProgress() {
  GenerationController& g = *generation_;
  const JobProgressView view = jobProgressView(g.output().jobProgress, g.output().preview, g.running());
  // A run on several servers: one line per server under the overall count.
  const auto& pool = g.output().poolProgress;
  // Checked before the single-job view, because a pool run uses the same box and bar and returns
  // early.
  if (pool && g.running()) {
    progressBox_->setVisible(true);
    poolProgress_->setVisible(true);
    poolProgress_->render(*pool);
    std::size_t up = 0;
    for (const PoolServerLine& line : pool->servers) up += line.down ? 0 : 1;
    setLabelText(progressHeadline_, "サーバー " + std::to_string(up) + " 台で生成中");
    progressDetail_->hide();
    // A range of 0 to 0 would turn the bar into a busy indicator, so an empty pool still gets a
    // maximum of 1.
    progressBar_->setRange(0, std::max(pool->total, 1));
    // Failed jobs count as done, so the bar can reach its end: 5 completed and 1 failed out of 8
    // stand at 6.
    progressBar_->setValue(pool->completed + pool->failed);
    return;
  }
  // Undoes what the pool branch changed, since the next job may run on a single server.
  poolProgress_->hide();
  progressDetail_->show();
  progressBox_->setVisible(view.visible);
  if (!view.visible) return;
  setLabelText(progressHeadline_, view.headline);
  setLabelText(progressDetail_, view.detail);
  if (view.determinate) {
    // The value is in thousandths, so 250 fills a quarter of the bar.
    progressBar_->setRange(0, 1000);
    progressBar_->setValue(view.value);
  } else {
    progressBar_->setRange(0, 0);  // busy
  }
  // A new live preview arrives with the progress.
  const auto& job = g.output().jobProgress;
  // With an image already set there is no need to draw the preview again on each progress step.
  if (job && job->preview && !g.output().preview.image) renderPreview();
}

// Returned without a parent, which renderGrid() then sets. The handlers hold their own copy of the
// image, because the controller's list can change while the card is still there.
QFrame* OutputPanel::makeResultCard(const GeneratedImage& image) {
  auto* card = new QFrame();
  card->setObjectName("resultCard");
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  auto* thumb = new QLabel(card);
  thumb->setObjectName("thumb");
  thumb->setFixedSize(kThumbSize, kThumbSize);
  thumb->setAlignment(Qt::AlignCenter);
  thumb->setCursor(Qt::PointingHandCursor);
  // Has to follow setFixedSize(), since setThumb() uses the label's size as the decode box. The
  // size in the key has to be that same size.
  setThumb(thumb, imageKey(image, kThumbSize), image.picture);
  // Starts from the current preview and replaces only image, seed and prompt ID, so the other
  // fields, such as status and message, carry over.
  thumb->installEventFilter(new ClickFilter(thumb, [this, image] {
    OutputFetchState next = generation_->output().preview;
    next.image = image;
    next.usedSeed = image.usedSeed;
    next.promptId = image.promptId;
    generation_->showPreview(next);
  }));
  row->addWidget(thumb, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  const ResultCardText t = resultCardText(image);
  // The first line of the card is the strong one: the checkpoint if there is one, otherwise the
  // file name.
  if (!t.checkpoint.empty()) text->addWidget(makeClippedLabel(toQString(t.checkpoint), "strong", card));
  auto* file = makeClippedLabel(toQString(t.file), t.checkpoint.empty() ? "strong" : "detailValue", card);
  text->addWidget(file);
  text->addWidget(makeClippedLabel(toQString(t.promptId + "  ·  " + t.position), "small", card));
  text->addWidget(makeClippedLabel(toQString(t.seed), "small", card));
  text->addWidget(makeClippedLabel(toQString(t.saveState), image.save.status == ImageSaveStatus::Saved ? "okText" : "small", card));
  auto* path = makeClippedLabel(toQString(t.path), "small", card);
  path->setToolTip(toQString(t.path));
  text->addWidget(path);
  auto* buttons = new QGridLayout();
  buttons->setSpacing(4);
  auto* seed = smallButton("このSeed", card);
  seed->setEnabled(image.usedSeed.has_value());
  connect(seed, &QPushButton::clicked, this, [this, image] {
    if (image.usedSeed) history_->useSeed(static_cast<double>(*image.usedSeed));
  });
  auto* open = smallButton("画像を開く", card);
  connect(open, &QPushButton::clicked, this, [this, image] { history_->openOutputPath("画像", image.save.fullPath); });
  auto* folder = smallButton("保存先", card);
  connect(folder, &QPushButton::clicked, this, [this, image] { history_->openOutputPath("保存先", image.save.directory); });
  auto* copy = smallButton("保存パス", card);
  connect(copy, &QPushButton::clicked, this, [this, image] {
    if (image.save.fullPath.empty()) {
      notices_->showToast("保存パスはまだありません。", ToastTone::Warning);
      return;
    }
    copyText("保存パス", image.save.fullPath);
  });
  int cell = 0;
  for (QPushButton* b : {seed, open, folder, copy}) {
    // Two buttons to a row: cell 2 goes to row 1, column 0.
    buttons->addWidget(b, cell / 2, cell % 2);
    ++cell;
  }
  text->addLayout(buttons);
  row->addLayout(text, 1);
  return card;
}

void OutputPanel::renderGrid(const std::vector<GeneratedImage>& images, QVBoxLayout* grid, std::vector<QFrame*>& cards,
                             QString& signature, QLabel* header, const char* title) {
  // The cards are rebuilt only when a prompt ID, file name, save status or saved path changes, or
  // when the number or order of the images does. A change in another field alone leaves them as
  // they are.
  QString sig;
  for (const GeneratedImage& image : images) {
    sig += toQString(image.promptId + "|" + image.filename + "|" + imageSaveStatusName(image.save.status) + "|" + image.save.fullPath) + ";";
  }
  header->parentWidget()->setVisible(!images.empty());
  setLabelText(header, std::string(title) + "  ·  " + std::to_string(images.size()) + " images");
  if (sig == signature) return;
  signature = sig;
  // The render may have been set off by a click inside one of these cards, whose handler is then
  // still running, so they are deleted later from the event loop.
  for (QFrame* card : cards) card->deleteLater();
  cards.clear();
  for (const GeneratedImage& image : images) {
    QFrame* card = makeResultCard(image);
    card->setParent(header->parentWidget());
    grid->addWidget(card);
    cards.push_back(card);
  }
}

QFrame* OutputPanel::makeHistoryCard(const HistoryEntry& entry) {
  auto* card = new QFrame();
  card->setObjectName("historyCard");
  // Read back by renderHistory() to find the card that belongs to the current preview.
  card->setProperty("promptId", toQString(entry.promptId));
  card->setCursor(Qt::PointingHandCursor);
  // The entry is copied into the handler, so the card still works after the controller's list has
  // changed.
  card->installEventFilter(new ClickFilter(card, [this, entry] { history_->showHistoryEntry(entry); }));
  auto* outer = new QVBoxLayout(card);
  outer->setContentsMargins(10, 10, 10, 10);
  outer->setSpacing(8);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  auto* thumb = new QLabel(card);
  thumb->setObjectName("thumb");
  thumb->setFixedSize(72, 72);
  thumb->setAlignment(Qt::AlignCenter);
  setThumb(thumb, imageKey(entry.image, 72), entry.image.picture);
  row->addWidget(thumb, 0, Qt::AlignTop);
  const HistoryCardText t = historyCardText(entry);
  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  auto* title = makeClippedLabel(toQString(t.title), "strong", card);
  title->setToolTip(toQString(entry.image.filename));
  text->addWidget(title);
  text->addWidget(makeClippedLabel(toQString(t.meta), "small", card));
  auto* badge = makeLabel(toQString(t.badge), "pill", card, false);
  text->addWidget(badge, 0, Qt::AlignLeft);
  text->addStretch(1);
  row->addLayout(text, 1);
  outer->addLayout(row);
  auto* buttons = new QGridLayout();
  buttons->setSpacing(4);
  struct Action {
    const char* text;
    RestoreScope scope;
    bool random;
    const char* label;
  };
  // The last two restore the same scope and differ only in the random flag and the label passed
  // along.
  const Action actions[] = {{"Prompt復元", RestoreScope::Prompts, false, ""},
                            {"Settings復元", RestoreScope::Settings, false, ""},
                            {"Workflow復元", RestoreScope::Workflow, false, ""},
                            {"再生成", RestoreScope::All, false, "history regenerate requested"},
                            {"Seed変更", RestoreScope::All, true, "history regenerate requested: random seed"}};
  int i = 0;
  for (const Action& a : actions) {
    auto* b = smallButton(a.text, card);
    // A copy for the handler, because the array ends with this method. The texts it points to are
    // literals and stay valid.
    const Action action = a;
    connect(b, &QPushButton::clicked, this, [this, entry, action] {
      history_->restoreFromHistoryEntry(entry, action.scope, action.random, action.label);
    });
    buttons->addWidget(b, i / 3, i % 3);
    ++i;
  }
  auto* seed = smallButton("このSeed", card);
  seed->setEnabled(entry.usedSeed.has_value());
  connect(seed, &QPushButton::clicked, this, [this, entry] {
    if (entry.usedSeed) history_->useSeed(static_cast<double>(*entry.usedSeed));
  });
  // The five actions fill cells 0 to 4 of a grid three wide, which leaves row 1, column 2 for this
  // button. A sixth action would land in the same cell.
  buttons->addWidget(seed, 1, 2);
  outer->addLayout(buttons);
  return card;
}

void OutputPanel::renderHistory() {
  const GenerationOutputState& out = generation_->output();
  QString sig;
  // Entries are compared by ID and order alone, so an entry that changes under the same ID keeps
  // its card.
  for (const HistoryEntry& e : out.recent) sig += toQString(e.id) + ";";
  clearHistory_->setEnabled(!out.recent.empty());
  historyEmpty_->setVisible(out.recent.empty());
  if (sig != historySignature_) {
    historySignature_ = sig;
    for (QFrame* card : historyCards_) card->deleteLater();
    historyCards_.clear();
    QWidget* owner = historyEmpty_->parentWidget();
    for (const HistoryEntry& entry : out.recent) {
      QFrame* card = makeHistoryCard(entry);
      card->setParent(owner);
      historyList_->addWidget(card);
      historyCards_.push_back(card);
    }
    // New cards carry no "active" property yet. A value unlike a usual prompt ID makes the
    // comparison below fail, so the marking runs even when the active prompt is the same.
    activePromptId_ = QString("\x01");  // mark again below
  }
  const QString active = toQString(out.preview.promptId);
  if (active != activePromptId_) {
    activePromptId_ = active;
    for (QFrame* card : historyCards_) {
      // Several cards can be marked if they share the prompt ID. With no current prompt none is,
      // not even a card whose own ID is empty.
      setStyleProperty(card, "active",
                       !active.isEmpty() && card->property("promptId").toString() == active ? "true" : "false");
    }
  }
}

void OutputPanel::setThumb(QLabel* label, const QString& key, const ImageBytes& picture) {
  // Several labels can wait for one key, for example when both grids show the same picture. A
  // QPointer turns null when its label is deleted, so those entries are cleared out here.
  QList<QPointer<QLabel>>& labels = thumbLabels_[key];
  labels.removeAll(QPointer<QLabel>());  // cards rebuilt since
  labels.append(label);
  const QPixmap* pix = images_->get(key, picture, label->size());
  if (pix && !pix->isNull()) {
    label->setPixmap(*pix);
  } else {
    // Without bytes no decode follows, so "saved" is the final text. The dots stay until
    // refreshThumbs() replaces them.
    label->setText(picture.empty() ? "saved" : "…");
  }
}

// Runs for each decoded key, including those of the preview and the overlay. For these value()
// gives an empty list and the loop does nothing.
void OutputPanel::refreshThumbs(const QString& key) {
  const QPixmap* pix = images_->find(key);
  for (const QPointer<QLabel>& label : thumbLabels_.value(key)) {
    if (!label) continue;
    if (pix && !pix->isNull()) {
      label->setPixmap(*pix);
    } else {
      // The decode gave no picture. The failure is cached as a null pixmap, so the label gets a
      // text in place of the dots.
      label->setText("saved");
    }
  }
  if (key == previewKey_ || key == livePreviewKey_) renderPreview();
  // If the overlay was closed in the meantime nothing opens again, and the picture simply stays in
  // the cache for the next time.
  if (overlay_ && key.startsWith("full|")) showOverlay();
}

// Both opens the view and refreshes it: the click creates the overlay, and the call after the
// decode finds it open and only sets the picture.
void OutputPanel::showOverlay() {
  const OutputFetchState& p = generation_->output().preview;
  if (!p.image || p.image->picture.empty()) return;
  QWidget* top = window();
  if (!overlay_) {
    auto* overlay = new ImageOverlay(top, [this] { closeOverlay(); });
    overlay_ = overlay;
    overlay->show();
    overlay->raise();
    overlay->setFocus();
  }
  // The cast holds because overlay_ is set only to the ImageOverlay created above or to null.
  auto* overlay = static_cast<ImageOverlay*>(overlay_);
  // The prefix separates this larger decode from the preview's, whose key is otherwise the same.
  // Without it the overlay would get the smaller picture cached for the preview.
  const QString key = "full|" + imageKey(*p.image, 0);
  const QPixmap* pix = images_->get(key, p.image->picture, QSize(4096, 4096));
  QPixmap shown;
  if (pix && !pix->isNull()) {
    // Fitted to the overlay without enlarging: with an image box of 1200x680, a 1024x1536 picture
    // is shown at 453x680.
    shown = pix->scaled(overlay->imageBox().boundedTo(pix->size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  overlay->setImage(shown.isNull() ? nullptr : &shown, toQString(p.image->filename));
}

void OutputPanel::closeOverlay() {
  if (!overlay_) return;
  // Called from the overlay's own key, mouse and button handlers, so it is hidden at once but
  // deleted only after they have returned. With the pointer cleared, the next showOverlay()
  // creates a new one.
  overlay_->hide();
  overlay_->deleteLater();
  overlay_ = nullptr;
}

}  // namespace varnook::frontend
