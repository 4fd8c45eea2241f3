/*
 * Builds the library screen, with search box, thumbnail grid, detail pane and an overlay comparing
 * two images, and keeps it in step with the controller. Searches and selections are passed to the
 * controller; its stateChanged and rowsChanged signals come back to render(), which redraws the
 * widgets from the controller's state. The chips, the folder list and the detail texts remember
 * what they last showed and skip rebuilding when it is unchanged. Large pictures can arrive later
 * than the data: a cache miss shows a waiting text, and the cache's ready signal triggers another
 * pass.
 */
#include "frontend/ui/library/library_view.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "base/text/unicode_text.h"
#include "frontend/library/library_controller.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/widget_text.h"
#include "frontend/ui/library/library_grid_model.h"
#include "frontend/ui/common/thumbnail_cache.h"
#include "frontend/ui/common/thumbnail_grid.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// GridDelegate::sizeHint() and the grid size in eventFilter() both build on these two values. A
// 160 pixel thumbnail gives a cell 160 + 2 * 8 = 176 wide and 176 + 22 = 198 high.
constexpr int kCellPadding = 8;
constexpr int kNameHeight = 22;

// The locale is fixed so that digits are grouped the same on every system: 12345 reads "12,345".
QString count(std::int64_t n) { return QLocale(QLocale::Japanese).toString(static_cast<qlonglong>(n)); }

// A time of zero or less gives a dash; others are shown in local time.
QString fileTime(std::int64_t ms) {
  return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd HH:mm") : QString("-");
}

// 1572864 bytes give "1.5 MB". Below one megabyte the division drops the remainder, so 2047 bytes
// read "1 KB", and the lower bound of 1 keeps a 300 byte file from showing as "0 KB".
QString byteSize(std::int64_t bytes) {
  if (bytes >= 1024 * 1024) return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + " MB";
  return QString::number(std::max<std::int64_t>(1, bytes / 1024)) + " KB";
}

// A model name as the chips and filters show it: without the folder and extension.
QString shortModelName(const std::string& name) {
  QString shown = toQString(name);
  // Both kinds of separator count, and the later one wins. lastIndexOf gives -1 when there is
  // none, so a bare name passes through whole, while "sdxl/fox.safetensors" ends up as "fox".
  const int slash = std::max(shown.lastIndexOf('/'), shown.lastIndexOf('\\'));
  if (slash >= 0) shown = shown.mid(slash + 1);
  // The loop goes on after a match: "fox.pt.ckpt" loses ".ckpt" first and then ".pt" as well.
  for (const char* ext : {".safetensors", ".ckpt", ".pt", ".bin"}) {
    if (shown.endsWith(QString::fromLatin1(ext), Qt::CaseInsensitive)) shown.chop(static_cast<int>(qstrlen(ext)));
  }
  return shown;
}

// A value with a space is put in quotes so that it stays one phrase in the search box. Quotes
// inside it are dropped first, as they would end the phrase early: my "big" fox becomes "my big
// fox". The removal works on a copy, since the argument is const.
QString filterValue(const QString& value) {
  return value.contains(' ') || value.contains('"') ? '"' + QString(value).remove('"') + '"' : value;
}

QPushButton* actionButton(const QString& text, QWidget* parent, const char* name = "small") {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QFrame* subPanel(QWidget* parent, const char* name = "subPanel") {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  // buildSearch() casts layout() back to QVBoxLayout to add nested rows, so the type chosen here
  // must stay.
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(6);
  return frame;
}

QPlainTextEdit* textBlock(QWidget* parent, const QString& name, int height) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setObjectName("textBlock");
  edit->setReadOnly(true);
  edit->setAccessibleName(name);
  edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  edit->setFixedHeight(height);
  // Tab passes the block by, while a click still gives it focus for selecting and copying.
  edit->setFocusPolicy(Qt::ClickFocus);
  return edit;
}

// Only ever shrinks: 600 x 400 in a box of 300 x 300 becomes 300 x 200, and a smaller picture
// keeps its size. A box without area, as a label may have before its first layout, returns the
// picture unscaled.
QPixmap fitted(const QPixmap& pixmap, QSize box) {
  if (pixmap.isNull() || box.width() <= 0 || box.height() <= 0) return pixmap;
  if (pixmap.width() <= box.width() && pixmap.height() <= box.height()) return pixmap;
  return pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// One grid cell: the thumbnail centred in a rounded tile, the file name below.
class GridDelegate final : public QStyledItemDelegate {
 public:
  GridDelegate(int thumbnail, QObject* parent) : QStyledItemDelegate(parent), thumbnail_(thumbnail) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {thumbnail_ + 2 * kCellPadding, thumbnail_ + 2 * kCellPadding + kNameHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The view uses one painter for many cells, so pen, font, clip and render hint must be put
    // back by the restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect cell = option.rect.adjusted(3, 3, -3, -3);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hover = option.state & QStyle::State_MouseOver;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter->fillPath(tile, selected ? QColor("#241c44") : hover ? QColor("#1c1829") : QColor("#15121e"));
    painter->setPen(QPen(selected ? QColor("#7c5cff") : QColor("#262036"), selected ? 2 : 1));
    painter->drawPath(tile);

    // The cell is already inset by 3, so taking 3 off the padding puts the picture 8 pixels from
    // the item's edge. An item 176 wide gives a cell of 170 and a picture area of 170 - 2 * 5 =
    // 160. Wider items widen this area, but its height stays at the thumbnail size.
    const QRect picture(cell.left() + kCellPadding - 3, cell.top() + kCellPadding - 3, cell.width() - 2 * (kCellPadding - 3),
                        thumbnail_);
    // Three looks follow from two roles: a thumbnail if there is one, an empty dark well while it
    // is awaited, and the well with a text when the file gives no preview.
    const bool pending = index.data(LibraryGridModel::PlaceholderRole).toBool();
    if (pending) {
      QPainterPath well;
      well.addRoundedRect(QRectF(picture).adjusted(6, 6, -6, -6), 8, 8);
      painter->fillPath(well, QColor("#0e0c14"));
      if (index.data(LibraryGridModel::NoPreviewRole).toBool()) {
        painter->setPen(QColor("#6a6287"));
        QFont small = option.font;
        small.setPixelSize(11);
        painter->setFont(small);
        painter->drawText(picture, Qt::AlignCenter, QStringLiteral("プレビューなし"));
      }
    } else {
      const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
      QSize shown = pixmap.size();
      // A thumbnail too large for the area is scaled down in proportion; a smaller one is drawn at
      // its own size and centred, never enlarged.
      if (shown.width() > picture.width() || shown.height() > picture.height()) {
        shown.scale(picture.size(), Qt::KeepAspectRatio);
      }
      QRect target(QPoint(), shown);
      target.moveCenter(picture.center());
      QPainterPath clip;
      clip.addRoundedRect(QRectF(target), 6, 6);
      // The clip rounds the picture's corners. It has to be off again before the name is drawn
      // below the picture, or the name would be cut away.
      painter->setClipPath(clip);
      painter->drawPixmap(target, pixmap);
      painter->setClipping(false);
    }
    const QRect name(cell.left() + 8, picture.bottom() + 4, cell.width() - 16, kNameHeight - 4);
    painter->setPen(selected ? QColor("#f3efff") : QColor("#b3abcf"));
    QFont font = option.font;
    font.setPixelSize(11);
    painter->setFont(font);
    // The width is measured with the painter's current font, so the font must be set before this.
    // Eliding in the middle keeps both the start of the name and its end, where numbers and the
    // extension tend to be.
    const QString text = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                           name.width());
    painter->drawText(name, Qt::AlignHCenter | Qt::AlignVCenter, text);
    painter->restore();
  }

 private:
  int thumbnail_;
};

}  // namespace

LibraryView::LibraryView(LibraryController* controller, std::shared_ptr<TaskRunner> tasks, LibraryViewOptions options,
                         QWidget* parent)
    : QWidget(parent), controller_(controller), options_(std::move(options)) {
  setObjectName("libraryView");
  setAttribute(Qt::WA_StyledBackground);
  // Both caches share the task runner and the thumbnail folder but are set up with different
  // sizes: one for the grid cells, one for the detail pane and the comparison. The model connects
  // to the first, so the caches come before it.
  thumbnails_ = makeGridThumbnailCache(tasks, options_.gridThumbnail, options_.thumbnailFolder, this);
  detailImages_ = makeDetailImageCache(tasks, options_.detailImage, options_.thumbnailFolder, this);
  model_ = new LibraryGridModel(controller_, thumbnails_, this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(16);

  auto* main = new CardWidget("画像ライブラリ", "Library", this);
  auto* close = actionButton("ワークスペースに戻る", main);
  close->setToolTip("Ctrl+L / Esc");
  connect(close, &QPushButton::clicked, this, &LibraryView::closeRequested);
  main->addHeaderWidget(close);
  main->body()->addWidget(buildSearch());

  grid_ = makeThumbnailGrid("libraryGrid", "画像一覧", QAbstractItemView::ExtendedSelection, main);
  grid_->setItemDelegate(new GridDelegate(options_.gridThumbnail, grid_));
  grid_->setModel(model_);
  main->body()->addWidget(grid_, 1);
  // setModel() gives the view a new selection model, so this connection would be lost if it were
  // made earlier.
  connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &LibraryView::selectionChanged);
  // The clicked index goes unused: the first click of the pair has normally passed its row to the
  // controller through selectionChanged() already.
  connect(grid_, &QListView::doubleClicked, controller_, [this] { controller_->openInExtraction(); });

  grid_->viewport()->installEventFilter(this);

  // The label is a child of the viewport and in no layout, so it lies over the grid and is placed
  // by hand wherever the viewport's size may have changed.
  empty_ = makeLabel({}, "libraryEmpty", grid_->viewport());
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->hide();

  layout->addWidget(main, 1);
  detail_ = buildDetail();
  layout->addWidget(detail_);
  buildComparison();

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // This context keeps the shortcut to the times when the focus is in this view or in one of its
  // children, so Escape elsewhere in the window is left alone.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    // Escape steps back one level at a time: the first press closes an open comparison, the next
    // one leaves the view.
    if (comparison_->isVisible()) {
      controller_->closeComparison();
    } else {
      emit closeRequested();
    }
  });

  connect(controller_, &LibraryController::stateChanged, this, &LibraryView::render);
  connect(controller_, &LibraryController::rowsChanged, this, [this] {
    // The model reset clears the view's selection; put the controller's back.
    const int selected = controller_->state().selected;
    if (selected >= 0) {
      // Blocked because the controller already holds this row; otherwise selectionChanged() would
      // call select() again for every change of the rows.
      const QSignalBlocker block(grid_->selectionModel());
      grid_->selectionModel()->setCurrentIndex(model_->index(selected), QItemSelectionModel::ClearAndSelect);
    }
    render();
  });
  connect(detailImages_, &ThumbnailCache::ready, this, [this] { renderDetailImage(); });
  // Brings the new widgets in line with a state the controller may have had before any signal was
  // connected.
  render();
}

LibraryView::~LibraryView() = default;

QWidget* LibraryView::buildSearch() {
  auto* box = new QWidget(this);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);

  search_ = new QLineEdit(box);
  search_->setObjectName("librarySearch");
  search_->setAccessibleName("ライブラリ検索");
  search_->setClearButtonEnabled(true);
  search_->setPlaceholderText("検索: red fox \"snowy forest\" -blurry model:animagine lora:detail seed:42 steps:20-30 "
                              "size:832x1216 after:2026-11-01 sort:oldest");
  search_->setToolTip(
      "語と\"フレーズ\"はPrompt・モデル名・LoRA名・ファイル名から探します。-語 で除外。\n"
      "フィルタ: model: lora: seed: sampler: steps: cfg: size:幅x高さ source:(comfyui, a1111, novelai, fooocus, "
      "invokeai, swarmui, none) folder: after: before:(YYYY-MM-DD) neg:(Negative内)\n"
      "並び順: sort:newest / sort:oldest / sort:name");
  // Each edit goes straight to the controller as the new query. render() compares against the
  // query text held there, so the two stay equal while the user types.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { controller_->setQuery(fromQString(text)); });
  v->addWidget(search_);

  queryError_ = makeLabel({}, "errorText", box);
  queryError_->setAccessibleName("検索の誤り");
  queryError_->hide();
  v->addWidget(queryError_);

  // Left empty here; renderChips() fills it and relies on its layout being a QHBoxLayout.
  chips_ = new QWidget(box);
  chips_->setObjectName("libraryChips");
  auto* chipLayout = new QHBoxLayout(chips_);
  chipLayout->setContentsMargins(0, 0, 0, 0);
  chipLayout->setSpacing(6);
  v->addWidget(chips_);

  auto* status = new QHBoxLayout();
  status->setSpacing(8);
  counts_ = makeLabel({}, "muted", box, false);
  status->addWidget(counts_, 1);
  reindex_ = actionButton("再索引", box);
  reindex_->setToolTip("フォルダを見直し、新しい画像・変更された画像を索引に加えます（変わっていない画像は読み直しません）");
  connect(reindex_, &QPushButton::clicked, controller_, &LibraryController::indexAll);
  status->addWidget(reindex_);
  // Whether the folder panel is open is kept in this button alone and not in the controller's
  // state, so render() neither opens nor closes it.
  foldersToggle_ = actionButton("フォルダ", box);
  foldersToggle_->setCheckable(true);
  status->addWidget(foldersToggle_);
  v->addLayout(status);

  progressBox_ = subPanel(box, "analysisProgress");
  auto* progressRow = new QHBoxLayout();
  progressText_ = makeClippedLabel({}, "small", progressBox_, false);
  progressRow->addWidget(progressText_, 1);
  stop_ = actionButton("索引作成を中止", progressBox_, "danger");
  connect(stop_, &QPushButton::clicked, controller_, &LibraryController::stopIndexing);
  progressRow->addWidget(stop_);
  // addLayout() is a member of the box layout and not of QLayout, hence the cast; it holds because
  // subPanel() creates a QVBoxLayout.
  static_cast<QVBoxLayout*>(progressBox_->layout())->addLayout(progressRow);
  progress_ = new QProgressBar(progressBox_);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  progressBox_->layout()->addWidget(progress_);
  progressBox_->hide();
  v->addWidget(progressBox_);

  foldersBox_ = subPanel(box);
  foldersBox_->layout()->addWidget(makeLabel("LIBRARY FOLDERS", "sectionHeader", foldersBox_, false));
  // The folder rows get a container of their own so that renderFolders() can clear it completely
  // without touching the heading above or the add button below.
  folderRows_ = new QWidget(foldersBox_);
  auto* rows = new QVBoxLayout(folderRows_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  foldersBox_->layout()->addWidget(folderRows_);
  auto* add = actionButton("フォルダを追加…", foldersBox_);
  connect(add, &QPushButton::clicked, controller_, &LibraryController::addFolder);
  auto* addRow = new QHBoxLayout();
  addRow->addWidget(makeLabel("外したフォルダの画像は索引から消えます。ファイルは削除しません。", "caption", foldersBox_), 1);
  addRow->addWidget(add);
  static_cast<QVBoxLayout*>(foldersBox_->layout())->addLayout(addRow);
  foldersBox_->hide();
  connect(foldersToggle_, &QPushButton::toggled, foldersBox_, &QWidget::setVisible);
  v->addWidget(foldersBox_);
  return box;
}

QWidget* LibraryView::buildDetail() {
  auto* card = new CardWidget("選択した画像", "Detail", this);
  card->setFixedWidth(options_.detailPane);
  auto* scroll = new QScrollArea(card);
  scroll->setObjectName("columnScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(0, 0, 6, 0);
  v->setSpacing(8);

  detailImage_ = new QLabel(inner);
  detailImage_->setObjectName("thumb");
  detailImage_->setAlignment(Qt::AlignCenter);
  detailImage_->setMinimumHeight(options_.detailPane * 2 / 3);
  // Ignoring the width hint keeps a wide pixmap from pushing the pane open. The picture is scaled
  // to the label's width, so the label must not in turn take its width from the picture.
  detailImage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  v->addWidget(detailImage_);
  detailTitle_ = makeClippedLabel({}, "strong", inner, false);
  v->addWidget(detailTitle_);
  // What only a selected image has; hidden until one is.
  detailBody_ = new QWidget(inner);
  auto* body = new QVBoxLayout(detailBody_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(8);
  v->addWidget(detailBody_);
  detailPath_ = makeClippedLabel({}, "caption", inner, false);
  body->addWidget(detailPath_);
  detailMeta_ = makeLabel({}, "small", inner);
  body->addWidget(detailMeta_);

  body->addWidget(makeLabel("POSITIVE", "sectionHeader", inner, false));
  positive_ = textBlock(inner, "Positive Prompt", 84);
  body->addWidget(positive_);
  body->addWidget(makeLabel("NEGATIVE", "sectionHeader", inner, false));
  negative_ = textBlock(inner, "Negative Prompt", 56);
  body->addWidget(negative_);

  auto* cells = new QWidget(inner);
  auto* grid = new QGridLayout(cells);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  // The order is shared with the values array in renderDetail(), which matches by index: a new
  // label needs its value at the same position there.
  const char* labels[] = {"Seed", "Steps", "CFG", "Size", "Sampler", "Scheduler"};
  int i = 0;
  for (const char* label : labels) {
    auto* cell = new QFrame(cells);
    cell->setObjectName("checkCell");
    auto* cv = new QVBoxLayout(cell);
    cv->setContentsMargins(8, 4, 8, 4);
    cv->setSpacing(0);
    auto* name = makeLabel(label, "checkLabel", cell, false);
    auto* value = makeClippedLabel({}, "checkState", cell, false);
    cv->addWidget(name);
    cv->addWidget(value);
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Two columns, filled row by row: index 3, "Size", lands in row 1, column 1.
    grid->addWidget(cell, i / 2, i % 2);
    cells_.emplace_back(cell, value);
    ++i;
  }
  body->addWidget(cells);
  body->addWidget(makeLabel("CHECKPOINT / LORA", "sectionHeader", inner, false));
  loras_ = makeLabel({}, "small", inner);
  loras_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->addWidget(loras_);

  // The actions stay in sight below the scrolling detail.
  detailActions_ = new QWidget(card);
  auto* actions = new QGridLayout(detailActions_);
  actions->setContentsMargins(0, 4, 0, 0);
  actions->setSpacing(6);
  // The buttons are created with inner as parent, but adding them to the layout moves them to
  // detailActions_. That is why they stay outside the scroll area and disappear together with
  // detailActions_.
  applyPrompts_ = actionButton("Promptを反映", inner, "primary");
  applyPrompts_->setToolTip("この画像のPositive / NegativeをPrompt欄へ入れます");
  restore_ = actionButton("設定を復元", inner);
  restore_->setToolTip("Seed・Steps・CFG・サイズ・Sampler・モデルを生成設定へ戻します（復元カードと同じ操作）");
  openInExtraction_ = actionButton("抽出パネルで開く", inner);
  copy_ = actionButton("Promptをコピー", inner);
  reveal_ = actionButton("フォルダを開く", inner);
  compare_ = actionButton("2枚を並べて比較", inner);
  compare_->setToolTip("一覧でCtrlを押しながら2枚を選ぶと比較できます");
  actions->addWidget(applyPrompts_, 0, 0, 1, 2);
  actions->addWidget(restore_, 1, 0);
  actions->addWidget(openInExtraction_, 1, 1);
  actions->addWidget(copy_, 2, 0);
  actions->addWidget(reveal_, 2, 1);
  actions->addWidget(compare_, 3, 0, 1, 2);
  generateFromImage_ = actionButton("この画像から生成", inner);
  generateFromImage_->setToolTip("この画像を元画像にしてimg2imgを選び、PromptをPrompt欄へ入れます");
  actions->addWidget(generateFromImage_, 4, 0, 1, 2);
  connect(generateFromImage_, &QPushButton::clicked, controller_, &LibraryController::generateFromImage);
  v->addStretch(1);
  connect(applyPrompts_, &QPushButton::clicked, controller_, &LibraryController::applyPrompts);
  connect(restore_, &QPushButton::clicked, controller_, &LibraryController::restoreSettings);
  connect(openInExtraction_, &QPushButton::clicked, controller_, &LibraryController::openInExtraction);
  connect(copy_, &QPushButton::clicked, controller_, &LibraryController::copyPrompt);
  connect(reveal_, &QPushButton::clicked, controller_, &LibraryController::reveal);
  connect(compare_, &QPushButton::clicked, this, [this] {
    const QModelIndexList picked = grid_->selectionModel()->selectedIndexes();
    // The count is checked again here because compare() needs exactly two rows, and the enabled
    // state of the button is only as fresh as its last update. The row numbers are those of the
    // controller's rows, as the model is a flat list over them.
    if (picked.size() == 2) controller_->compare(picked[0].row(), picked[1].row());
  });

  scroll->setWidget(inner);
  card->body()->addWidget(scroll, 1);
  card->body()->addWidget(detailActions_);
  return card;
}

void LibraryView::buildComparison() {
  // Parented to the view but in none of its layouts, so that it can cover the grid and the detail
  // pane together; resizeEvent() gives it its size.
  comparison_ = new QFrame(this);
  comparison_->setObjectName("libraryCompare");
  comparison_->setAttribute(Qt::WA_StyledBackground);
  auto* v = new QVBoxLayout(comparison_);
  v->setContentsMargins(32, 20, 32, 28);
  auto* top = new QHBoxLayout();
  auto* heading = new QVBoxLayout();
  heading->setSpacing(0);
  heading->addWidget(makeLabel("COMPARE", "eyebrow", comparison_, false));
  heading->addWidget(makeLabel("2枚の比較", "cardTitle", comparison_, false));
  top->addLayout(heading, 1);
  auto* close = actionButton("閉じる", comparison_, "");
  connect(close, &QPushButton::clicked, controller_, &LibraryController::closeComparison);
  top->addWidget(close, 0, Qt::AlignTop);
  v->addLayout(top);
  auto* pair = new QHBoxLayout();
  pair->setSpacing(20);
  for (int i = 0; i < 2; ++i) {
    auto* side = new QVBoxLayout();
    compareImages_[i] = new QLabel(comparison_);
    compareImages_[i]->setAlignment(Qt::AlignCenter);
    // Without ignoring both hints, a large pixmap would dictate the label's size, and that size is
    // what renderComparison() scales to. Equal stretch then gives each side half of the width.
    compareImages_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    side->addWidget(compareImages_[i], 1);
    compareTexts_[i] = makeLabel({}, "small", comparison_);
    compareTexts_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    side->addWidget(compareTexts_[i]);
    pair->addLayout(side, 1);
  }
  v->addLayout(pair, 1);
  comparison_->hide();
}

void LibraryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // This runs at every showing, not just the first. viewShown() is added from the second showing
  // on, so the first one goes through start() alone.
  controller_->start();
  // Files copied in while the view was away are picked up here.
  if (shownOnce_) controller_->viewShown();
  shownOnce_ = true;
  search_->setFocus();
}

void LibraryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Neither the overlay nor the empty text belongs to a layout, so both are fitted here. An open
  // comparison is drawn again because its pictures were scaled for the old size.
  comparison_->setGeometry(rect());
  empty_->setGeometry(grid_->viewport()->rect().adjusted(40, 40, -40, -40));
  if (comparison_->isVisible()) renderComparison();
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) {
    // Columns spread over the whole width instead of leaving a gap at the right.
    const int cell = options_.gridThumbnail + 2 * kCellPadding;
    // A little less than the viewport: the layout wraps a row that fills it exactly.
    const int width = grid_->viewport()->width() - 6;
    // With 160 pixel thumbnails a cell is 176. A viewport of 800 leaves 794, which holds 4
    // columns, and each is then stretched to 794 / 4 = 198. The lower bound of 1 avoids a division
    // by zero in a viewport narrower than one cell.
    const int columns = std::max(1, width / cell);
    const QSize grid(std::max(cell, width / columns), cell + kNameHeight);
    // Setting the grid size lays the items out anew, which can show or hide the scroll bar and so
    // resize the viewport again. Skipping equal sizes keeps that from repeating without need.
    if (grid_->gridSize() != grid) grid_->setGridSize(grid);
    empty_->setGeometry(grid_->viewport()->rect().adjusted(40, 40, -40, -40));
  }
  // The event is only observed, so it still has to reach the viewport itself.
  return QWidget::eventFilter(watched, event);
}

void LibraryView::addToQuery(const QString& filter) {
  QString text = search_->text().trimmed();
  // Words are compared whole, so "model:fox" is still added when the query holds "model:foxy", but
  // a second click on the same one-word filter changes nothing.
  if (text.split(' ', Qt::SkipEmptyParts).contains(filter)) return;
  // Signals are not blocked here, unlike in render(): textChanged is what hands the longer query
  // to the controller.
  search_->setText(text.isEmpty() ? filter : text + ' ' + filter);
}

void LibraryView::selectionChanged() {
  const QModelIndexList picked = grid_->selectionModel()->selectedIndexes();
  const QModelIndex current = grid_->selectionModel()->currentIndex();
  int row = -1;
  // The current item need not be selected: a Ctrl click that deselects an item leaves it current.
  // In that case the first selected row is used, and -1 tells the controller that nothing is
  // selected.
  if (current.isValid() && grid_->selectionModel()->isSelected(current)) {
    row = current.row();
  } else if (!picked.isEmpty()) {
    row = picked.first().row();
  }
  controller_->select(row);
  compare_->setEnabled(picked.size() == 2);
}

void LibraryView::render() {
  const LibraryState& s = controller_->state();
  // The text is only written when it differs, as setText() would move the cursor to the end while
  // the user is typing. The blocker keeps the controller's own query from being sent back to it as
  // an edit.
  if (fromQString(search_->text()) != s.queryText) {
    const QSignalBlocker block(search_);
    search_->setText(toQString(s.queryText));
  }
  setLabelText(queryError_, s.queryError.empty() ? std::string() : "検索できません: " + s.queryError);
  queryError_->setVisible(!s.queryError.empty());

  QString counts;
  // Opening comes before an error and an error before the numbers, since the counts mean little
  // until the library is open.
  if (s.opening) {
    counts = "ライブラリを開いています…";
  } else if (!s.openError.empty()) {
    counts = toQString(s.openError);
  } else {
    counts = count(s.totalImages) + " 枚中 " + count(static_cast<std::int64_t>(s.rows.size())) + " 件を表示";
    if (s.limited) counts += "（先頭のみ。条件を絞ってください）";
    counts += "  ·  フォルダ " + QString::number(s.folders.size());
    // The summary is held back while indexing runs; the progress panel below speaks for the run
    // until it ends.
    if (!s.indexing.running && !s.indexing.summary.empty()) counts += "  ·  " + toQString(s.indexing.summary);
  }
  setLabelText(counts_, counts);
  counts_->setToolTip(counts);
  reindex_->setEnabled(!s.opening && s.openError.empty() && !s.indexing.running);

  progressBox_->setVisible(s.indexing.running);
  if (s.indexing.running) {
    const LibraryScanProgress& p = s.indexing.progress;
    QString line = s.indexing.stopping ? QString("中止しています…") : QString("索引を作成中");
    if (!p.folder.empty()) line += "  ·  " + toQString(p.folder);
    if (p.found > 0) {
      line += "  ·  " + count(static_cast<std::int64_t>(p.found)) + " 枚を確認";
      if (p.toRead > 0) {
        line += "、" + count(static_cast<std::int64_t>(p.read)) + " / " + count(static_cast<std::int64_t>(p.toRead)) +
                " 枚を読み込み";
      }
    }
    setLabelText(progressText_, line);
    if (p.toRead > 0) {
      // The progress bar counts in int, so the range is capped at 2^30. The range is set before
      // the value because a value outside the current range is ignored, and read is held to toRead
      // for the same reason.
      progress_->setRange(0, static_cast<int>(std::min<std::size_t>(p.toRead, 1u << 30)));
      progress_->setValue(static_cast<int>(std::min(p.read, p.toRead)));
    } else {
      // As long as nothing is known to need reading, a range of 0 to 0 makes the bar show a busy
      // state instead of a share.
      progress_->setRange(0, 0);
    }
    stop_->setEnabled(!s.indexing.stopping);
  }

  QString empty;
  // The order matters, as each text assumes that the cases above it do not apply. An empty
  // library, for instance, is only put down to a lack of images once it is known to be open and to
  // have folders.
  if (s.rows.empty()) {
    if (s.opening) {
      empty = "ライブラリを開いています…";
    } else if (!s.openError.empty()) {
      empty = toQString(s.openError);
    } else if (!s.queryError.empty() || s.searching) {
      // Left blank on purpose: a query error has its own label above the grid, and while a search
      // is running "no matches" would be premature.
      empty = {};
    } else if (s.folders.empty()) {
      empty = "ライブラリにフォルダがありません。\n「フォルダ」→「フォルダを追加…」で、画像のあるフォルダを選んでください。";
    } else if (s.totalImages == 0 && s.indexing.running) {
      empty = "画像を索引に追加しています…\n見つかった画像から順にここへ並びます。";
    } else if (s.totalImages == 0) {
      empty = "まだ画像がありません。\n生成した画像や、ライブラリのフォルダに入れた画像がここに並びます。";
    } else {
      empty = "条件に合う画像はありません。\n語を減らすか、フィルタ（model: lora: seed: など）を外してみてください。";
    }
  }
  setLabelText(empty_, empty);
  empty_->setVisible(!empty.isEmpty());
  empty_->setGeometry(grid_->viewport()->rect().adjusted(40, 40, -40, -40));

  renderChips();
  renderFolders();
  renderDetail();
  renderComparison();
}

void LibraryView::renderChips() {
  const LibraryState& s = controller_->state();
  // One string for each count holds kind, name and number, so a change in any of them rebuilds the
  // chips. Without the comparison, every state change, such as a step in the indexing progress,
  // would destroy and recreate the buttons.
  std::vector<std::string> wanted;
  for (const LibraryCount& c : s.topCheckpoints) wanted.push_back("model\n" + c.name + "\n" + std::to_string(c.count));
  for (const LibraryCount& c : s.topLoras) wanted.push_back("lora\n" + c.name + "\n" + std::to_string(c.count));
  if (wanted == shownChips_) return;
  shownChips_ = wanted;
  auto* layout = static_cast<QHBoxLayout*>(chips_->layout());
  // takeAt() hands over the layout item but not the widget, which still belongs to chips_, so both
  // are deleted. For the closing stretch widget() is null, and deleting null does nothing.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto addChips = [&](const char* caption, const std::vector<LibraryCount>& counts, const char* filter,
                            std::size_t most) {
    if (counts.empty()) return;
    layout->addWidget(makeLabel(caption, "caption", chips_, false));
    for (std::size_t i = 0; i < counts.size() && i < most; ++i) {
      // Only the button's label is cut: a name of 30 characters shows as 12 + 1 + 9 = 22. The
      // filter gets the uncut short name, so "sdxl/my mix.ckpt" searches for model:"my mix", and
      // the tooltip keeps the full name.
      const QString name = shortModelName(counts[i].name);
      // Long model names differ at their end (versions): keep both ends.
      const QString shown = name.size() > 22 ? name.left(12) + "…" + name.right(9) : name;
      auto* chip = actionButton(shown + "  " + count(counts[i].count), chips_, "libraryChip");
      chip->setToolTip(toQString(counts[i].name) + "（" + count(counts[i].count) + " 枚）で絞り込む");
      const QString value = QString::fromLatin1(filter) + filterValue(name);
      connect(chip, &QPushButton::clicked, this, [this, value] { addToQuery(value); });
      layout->addWidget(chip);
    }
  };
  addChips("よく使うモデル", s.topCheckpoints, "model:", 3);
  addChips("LoRA", s.topLoras, "lora:", 3);
  layout->addStretch(1);
  chips_->setVisible(!wanted.empty());
}

void LibraryView::renderFolders() {
  const LibraryState& s = controller_->state();
  // The second test is for the first call: with no folders yet, the remembered list and the new
  // one are both empty, but the text saying so still has to be put in place.
  if (s.folders == shownFolders_ && !folderRows_->layout()->isEmpty()) return;
  shownFolders_ = s.folders;
  QLayout* layout = folderRows_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (s.folders.empty()) {
    layout->addWidget(makeLabel("フォルダはまだありません。", "muted", folderRows_));
    return;
  }
  for (const std::string& folder : s.folders) {
    auto* row = new QWidget(folderRows_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* path = makeClippedLabel(toQString(folder), "mono", row, false);
    path->setToolTip(toQString(folder));
    h->addWidget(path, 1);
    auto* remove = actionButton("外す", row);
    remove->setAccessibleName("外す: " + toQString(folder));
    // The folder is captured by value, since the list it comes from belongs to the controller and
    // can be replaced before the click.
    connect(remove, &QPushButton::clicked, this, [this, folder] { controller_->removeFolder(folder); });
    h->addWidget(remove);
    layout->addWidget(row);
  }
}

void LibraryView::renderDetail() {
  const LibraryState& s = controller_->state();
  const bool has = s.detail.has_value();
  for (QPushButton* b : {applyPrompts_, restore_, openInExtraction_, copy_, reveal_, generateFromImage_}) {
    b->setEnabled(has);
  }
  // This depends on the grid's selection and not on the detail, so it is worked out apart from the
  // buttons above.
  compare_->setEnabled(grid_->selectionModel()->selectedIndexes().size() == 2);
  detailBody_->setVisible(has);
  detailActions_->setVisible(has);
  if (!has) {
    // Forgetting the path makes the next detail fill the pane in full. If it were kept, selecting
    // the same image again would take the early return below and leave the fields blank.
    shownDetailPath_.clear();
    detailImage_->setPixmap({});
    // A selected row without detail means that its data is still on the way; only with no row
    // selected is the hint shown.
    detailImage_->setText(s.selected >= 0 ? "読み込み中…" : "一覧から画像を選ぶと、\nここにPromptと設定が表示されます。");
    setLabelText(detailTitle_, "");
    setLabelText(detailPath_, "");
    setLabelText(detailMeta_, "");
    positive_->setPlainText({});
    negative_->setPlainText({});
    for (auto& [cell, value] : cells_) {
      setLabelText(value, "-");
      setStyleProperty(cell, "extracted", (false) ? "true" : "false");
      setStyleProperty(value, "extracted", (false) ? "true" : "false");
    }
    setLabelText(loras_, "");
    return;
  }
  const LibraryImage& d = *s.detail;
  // For the image already on show only the picture is looked up again. Setting the texts anew at
  // every state change would lose the user's scroll position and selection in the prompt boxes.
  if (shownDetailPath_ == d.path) {
    renderDetailImage();
    return;
  }
  shownDetailPath_ = d.path;
  setLabelText(detailTitle_, d.name);
  setLabelText(detailPath_, d.path);
  detailPath_->setToolTip(toQString(d.path));
  setLabelText(detailMeta_, fileTime(d.modifiedMs) + "  ·  " + byteSize(d.size) + "  ·  生成元 " + toQString(d.source));
  positive_->setPlainText(d.positive.empty() ? QString("（Positive Promptはありません）") : toQString(d.positive));
  negative_->setPlainText(d.negative.empty() ? QString("（Negative Promptはありません）") : toQString(d.negative));
  // Six significant digits without trailing zeros: 7.0 reads "7" and 0.85 reads "0.85".
  const auto number = [](double v) { return QString::number(v, 'g', 6); };
  // An empty string marks an unknown value. The optional itself is tested and not its number, so a
  // seed of 0 is still shown as "0", while a width without a height counts as unknown.
  const QString values[] = {
      d.seed ? QString::number(*d.seed) : QString(),
      d.steps ? QString::number(*d.steps) : QString(),
      d.cfg ? number(*d.cfg) : QString(),
      d.width && d.height ? QString("%1×%2").arg(*d.width).arg(*d.height) : QString(),
      toQString(d.sampler),
      toQString(d.scheduler)};
  // cells_ sets the bound, so the values array must have at least as many entries as buildDetail()
  // has labels.
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const bool known = !values[i].isEmpty();
    setLabelText(cells_[i].second, known ? values[i] : QString("-"));
    cells_[i].second->setToolTip(values[i]);
    setStyleProperty(cells_[i].first, "extracted", (known) ? "true" : "false");
    setStyleProperty(cells_[i].second, "extracted", (known) ? "true" : "false");
  }
  QStringList models;
  models << (d.checkpoint.empty() ? QString("Checkpoint: -") : "Checkpoint: " + toQString(d.checkpoint));
  for (const LibraryLora& lora : d.loras) {
    models << "LoRA: " + toQString(lora.name) + (lora.strength ? "  (" + number(*lora.strength) + ")" : QString());
  }
  setLabelText(loras_, models.join('\n'));
  renderDetailImage();
}

void LibraryView::renderDetailImage() {
  const LibraryState& s = controller_->state();
  if (!s.detail) return;
  const LibraryImage& d = *s.detail;
  // Size and modification time go into the lookup along with the path, so a file that was
  // rewritten under the same name is told apart from its earlier picture.
  if (const QPixmap* pixmap = detailImages_->find(d.path, d.size, d.modifiedMs)) {
    // A QLabel holds either a text or a pixmap and the last call wins, so the text is cleared
    // first. The other branch sets them the other way round for the same reason.
    detailImage_->setText({});
    detailImage_->setPixmap(fitted(*pixmap, QSize(detailImage_->width() - 8, options_.detailPane * 2 / 3 - 8)));
  } else {
    detailImage_->setPixmap({});
    detailImage_->setText("読み込み中…");
  }
  // The comparison draws from the same cache, so the picture that has just become ready may belong
  // to one of its two sides.
  if (comparison_->isVisible()) renderComparison();
}

namespace {

// The settings one side of the comparison shows, each marked when the other
// side differs, so that what changed between the two stands out.
QString comparisonText(const LibraryImage& d, const LibraryImage& other) {
  // The result is shown as rich text, so names and prompts must be escaped: a prompt holding
  // <lora:fox:0.8> would otherwise lose that part as an unknown tag.
  QString text = "<b>" + toQString(d.name).toHtmlEscaped() + "</b><br>";
  // No prompt and no settings: a plain picture, or a workflow kept without its prompt.
  if (d.positive.empty() && !d.seed && !d.steps && !d.cfg && d.checkpoint.empty()) {
    return text + "<span style='color:#9c94b9'>Promptと設定の記録がない画像です。</span>";
  }
  const auto number = [](const std::optional<std::int64_t>& n) { return n ? QString::number(*n) : QString("-"); };
  const auto cfg = [](const std::optional<double>& n) { return n ? QString::number(*n, 'g', 6) : QString("-"); };
  const auto word = [](const std::string& w) { return w.empty() ? QString("-") : toQString(w).toHtmlEscaped(); };
  const auto size = [](const LibraryImage& image) {
    return image.width && image.height ? QString::number(*image.width) + " x " + QString::number(*image.height)
                                       : QString("-");
  };
  // Each row pairs this side's value with the other's, both formatted by the same function, so
  // comparing the strings is enough. Two missing values are both "-" and count as equal.
  const std::pair<const char*, std::pair<QString, QString>> rows[] = {
      {"Seed", {number(d.seed), number(other.seed)}},
      {"Steps", {number(d.steps), number(other.steps)}},
      {"CFG", {cfg(d.cfg), cfg(other.cfg)}},
      {"Sampler", {word(d.sampler), word(other.sampler)}},
      {"Scheduler", {word(d.scheduler), word(other.scheduler)}},
      {"Size", {size(d), size(other)}},
      {"Model", {word(d.checkpoint), word(other.checkpoint)}},
  };
  QStringList parts;
  for (const auto& [label, values] : rows) {
    // With 20 steps on one side and 30 on the other, both sides mark their own value, because the
    // function runs once for each with the arguments swapped. A missing value against a known one
    // is marked too, as a coloured dash.
    const QString value = values.first == values.second
                              ? values.first
                              : "<span style='color:#b9a6ff;font-weight:600'>" + values.first + "</span>";
    parts << QString(label) + " " + value;
  }
  text += parts.join("  ·  ") + "<br>";
  // The cut to 400 characters comes before the escaping; the other way round it could split an
  // entity such as &amp; in two.
  text += "<span style='color:#9c94b9'>" + toQString(d.positive).left(400).toHtmlEscaped() + "</span>";
  return text;
}

}  // namespace

void LibraryView::renderComparison() {
  const LibraryState& s = controller_->state();
  // Visibility follows the controller's state alone, so closing means asking the controller and
  // waiting for the next render.
  comparison_->setVisible(s.comparison.has_value());
  if (!s.comparison) return;
  // The overlay shares its parent with the cards and has to lie above them to cover them.
  comparison_->raise();
  const LibraryImage* sides[2] = {&s.comparison->first, &s.comparison->second};
  for (int i = 0; i < 2; ++i) {
    const LibraryImage& d = *sides[i];
    const QPixmap* pixmap = detailImages_->find(d.path, d.size, d.modifiedMs);
    if (pixmap) {
      compareImages_[i]->setText({});
      // Scaled to the label's present size, which is why resizeEvent() calls this function again
      // while the comparison is open.
      compareImages_[i]->setPixmap(fitted(*pixmap, compareImages_[i]->size()));
    } else {
      compareImages_[i]->setPixmap({});
      compareImages_[i]->setText("読み込み中…");
    }
    // Set explicitly, so that the label does not have to guess from the content whether it holds
    // markup.
    compareTexts_[i]->setTextFormat(Qt::RichText);
    // For i = 0 the other side is 1 - 0 = 1 and for i = 1 it is 0, so each text is marked against
    // its counterpart.
    compareTexts_[i]->setText(comparisonText(d, *sides[1 - i]));
  }
}

}  // namespace varnook::frontend
