/*
 * Shows a searchable grid of models with a detail pane, drawn from the controller's state. Edits,
 * clicks and selections go to the controller; its stateChanged and rowsChanged signals lead back
 * to render, which updates the filters, the counts, the scan progress, the empty text and the
 * detail. Where render writes into the search field, the facet combos or the strength box, it
 * blocks their signals, so that the controller does not hear its own values again. The shown…
 * members hold what was last drawn and let the costly parts be skipped, because progress causes
 * many renders. Pictures arrive later from the caches, whose signals redraw the detail picture.
 */
#include "frontend/ui/models/model_browser_view.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/models/model_browser_controller.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/thumbnail_cache.h"
#include "frontend/ui/common/thumbnail_grid.h"
#include "frontend/ui/common/widget_text.h"
#include "frontend/ui/models/flow_layout.h"
#include "frontend/ui/models/model_grid_model.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

constexpr int kInset = 4;    // between a cell's edge and its tile
constexpr int kPadding = 7;  // between the tile's edge and the picture
// Room for the text rows that paint draws below the picture: a gap of 6, then rows of 18, 16 and
// 16, which takes 56 of these 58 pixels. A new or taller row needs a larger value here.
constexpr int kTextHeight = 58;
// Upper limit for the training tags that renderDetail lists; further ones are dropped from the end
// of topTags.
constexpr int kMostTags = 14;

// Groups the digits in the Japanese manner, so 12345 reads 12,345.
QString count(std::int64_t n) { return QLocale(QLocale::Japanese).toString(static_cast<qlonglong>(n)); }

QPushButton* actionButton(const QString& text, QWidget* parent, const char* name = "small") {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// The frame comes with a QVBoxLayout already installed; buildSearch casts layout() back to that
// type, so the two must change together.
QFrame* subPanel(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName("subPanel");
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(6);
  return frame;
}

QComboBox* filterCombo(const QString& name, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName("modelFilter");
  combo->setAccessibleName(name);
  combo->setToolTip(name);
  // The width follows the eight characters set below and not the longest entry, so a long folder
  // name cannot stretch the filter row.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(8);
  combo->setCursor(Qt::PointingHandCursor);
  return combo;
}

// Shrinks a picture to fit the box but never enlarges it: 600x900 in a 300x300 box becomes
// 200x300, while 100x100 stays as it is. An empty box, as before the first layout, returns the
// picture unscaled.
QPixmap fitted(const QPixmap& pixmap, QSize box) {
  if (pixmap.isNull() || box.width() <= 0 || box.height() <= 0) return pixmap;
  if (pixmap.width() <= box.width() && pixmap.height() <= box.height()) return pixmap;
  return pixmap.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Draws a pill in the top left or top right corner of the area. It leaves its own font and pen set
// on the painter, so the caller has to set both again before drawing other text.
void paintBadge(QPainter* painter, const QRect& area, const QString& text, const QColor& fill, const QColor& ink,
                bool right) {
  QFont font = painter->font();
  font.setPixelSize(10);
  font.setBold(true);
  painter->setFont(font);
  // Measured after the bold font is set, since the metrics belong to the painter's current font.
  // The 12 extra pixels leave 6 on either side of the text.
  const int width = painter->fontMetrics().horizontalAdvance(text) + 12;
  QRect badge(right ? area.right() - 6 - width : area.left() + 6, area.top() + 6, width, 17);
  QPainterPath path;
  path.addRoundedRect(QRectF(badge), 8, 8);
  painter->fillPath(path, fill);
  painter->setPen(ink);
  painter->drawText(badge, Qt::AlignCenter, text);
}

// One model card: the preview filling a rounded picture, the kind (and the
// "not in ComfyUI" mark) over it, then the name, the folder and the base
// model with the size.
class CardDelegate final : public QStyledItemDelegate {
 public:
  // The grid is also the delegate's QObject parent, so the delegate is deleted with it and the
  // stored grid pointer does not outlive the view.
  CardDelegate(QListView* grid, int width, int picture)
      : QStyledItemDelegate(grid), grid_(grid), width_(width), picture_(picture) {}

  // A card fills its grid cell, whose width the view spreads over the row.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Without a grid size the width is not positive, and the configured card width stands in until
    // eventFilter has computed the spread width.
    const int cell = grid_->gridSize().width();
    // The same height sum stands in eventFilter, and both have to change together. A picture
    // height of 200 gives 200 + 14 + 8 + 58 = 280.
    return {cell > 0 ? cell : width_, picture_ + 2 * kPadding + 2 * kInset + kTextHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The view paints its cells with one painter, so the fonts, pens and hints changed here are
    // undone by the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect cell = option.rect.adjusted(kInset, kInset, -kInset, -kInset);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hover = option.state & QStyle::State_MouseOver;
    QPainterPath tile;
    // The half pixel inset puts the centre of a one pixel border in the middle of a pixel row,
    // which keeps the antialiased line sharp.
    tile.addRoundedRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    // Selection wins over hover, so a selected card does not change colour under the mouse.
    painter->fillPath(tile, selected ? QColor("#241c44") : hover ? QColor("#1c1829") : QColor("#17141f"));
    painter->setPen(QPen(selected ? QColor("#7c5cff") : QColor("#29233b"), selected ? 2 : 1));
    painter->drawPath(tile);

    // The width follows the spread cell while the height stays fixed, so the picture's proportions
    // vary with the window's width.
    const QRect picture(cell.left() + kPadding, cell.top() + kPadding, cell.width() - 2 * kPadding, picture_);
    QPainterPath well;
    well.addRoundedRect(QRectF(picture), 9, 9);
    const QString kind = index.data(ModelGridModel::KindRole).toString();
    // A placeholder means there is no pixmap to draw. The text appears just when the model also
    // reports that there is no preview; otherwise the plain gradient is shown.
    if (index.data(ModelGridModel::PlaceholderRole).toBool()) {
      QLinearGradient shade(picture.topLeft(), picture.bottomRight());
      shade.setColorAt(0, QColor("#1d1830"));
      shade.setColorAt(1, QColor("#110e19"));
      painter->fillPath(well, shade);
      if (index.data(ModelGridModel::NoPreviewRole).toBool()) {
        QFont big = option.font;
        big.setPixelSize(20);
        big.setBold(true);
        painter->setFont(big);
        painter->setPen(QColor("#3d3460"));
        // Taking 14 off the bottom lifts the centred text by 7 pixels, and taking 30 off the top
        // of the smaller line below lowers that one by 15, which keeps the two apart.
        painter->drawText(picture.adjusted(0, 0, 0, -14), Qt::AlignCenter, kind);
        QFont small = option.font;
        small.setPixelSize(10);
        painter->setFont(small);
        painter->setPen(QColor("#6a6287"));
        painter->drawText(picture.adjusted(0, 30, 0, 0), Qt::AlignCenter, QStringLiteral("プレビューなし"));
      }
    } else {
      const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
      // Fill the picture, cutting what sticks out (previews are mostly portrait).
      QSize shown = pixmap.size().scaled(picture.size(), Qt::KeepAspectRatioByExpanding);
      // A 400x600 pixmap for a 200x180 picture is scaled to 200x300; centring it leaves 60 pixels
      // outside at the top and at the bottom, which the clip below removes.
      QRect target(QPoint(), shown);
      target.moveCenter(picture.center());
      painter->setClipPath(well);
      painter->fillPath(well, QColor("#0e0c14"));
      painter->drawPixmap(target, pixmap);
      // The clip has to end here, or the name, folder and detail rows below the picture would be
      // cut away.
      painter->setClipping(false);
    }
    // Badges come after the picture so that they lie on top of it, in both the placeholder and the
    // pixmap case.
    paintBadge(painter, picture, kind, QColor(18, 15, 26, 215), QColor("#c9bcff"), false);
    if (index.data(ModelGridModel::NotListedRole).toBool()) {
      paintBadge(painter, picture, QStringLiteral("未登録"), QColor(64, 48, 12, 230), QColor("#ffc857"), true);
    }

    const int left = cell.left() + kPadding + 2;
    const int width = cell.width() - 2 * kPadding - 4;
    // bottom() is the last row inside the picture, so adding 7 leaves a gap of 6 pixels.
    int y = picture.bottom() + 7;
    // Starts again from the option's font, because the painter still carries the badge's small
    // bold one. The font is set before the text is elided, since eliding measures with it.
    QFont name = option.font;
    name.setPixelSize(12);
    name.setBold(true);
    painter->setFont(name);
    painter->setPen(selected ? QColor("#ffffff") : QColor("#ece8fa"));
    painter->drawText(QRect(left, y, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    y += 18;
    QFont small = option.font;
    small.setPixelSize(11);
    painter->setFont(small);
    // The folder is elided in the middle, which keeps the start of the path and the innermost
    // folder readable. An empty folder stands for the top level and gets its own wording.
    const QString folder = index.data(ModelGridModel::FolderRole).toString();
    painter->setPen(QColor("#8d84ad"));
    painter->drawText(QRect(left, y, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(folder.isEmpty() ? QStringLiteral("（フォルダ直下）") : folder + "/",
                                                        Qt::ElideMiddle, width));
    y += 16;
    painter->setPen(QColor("#b9a6ff"));
    painter->drawText(QRect(left, y, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(ModelGridModel::DetailRole).toString(), Qt::ElideRight,
                                                        width));
    painter->restore();
  }

 private:
  QListView* grid_;
  // Fallback width for sizeHint while the grid has no cell size.
  int width_;
  int picture_;
};

}  // namespace

// The order matters: the caches come before the grid model that takes one of them, and both build
// methods come before render, which writes into the widgets they create.
ModelBrowserView::ModelBrowserView(ModelBrowserController* controller, std::shared_ptr<TaskRunner> tasks,
                                   ModelBrowserViewOptions options, QWidget* parent)
    : QWidget(parent), controller_(controller), options_(std::move(options)) {
  setObjectName("modelBrowser");
  setAttribute(Qt::WA_StyledBackground);
  // Portrait previews fill the card's width with some to spare.
  previews_ = makeGridThumbnailCache(tasks, options_.cardPicture * 4 / 3, options_.thumbnailFolder, this);
  // A second cache with its own decode size, so the detail picture is not an enlarged grid
  // thumbnail. Both share the same disk folder.
  detailImages_ = makeDetailImageCache(tasks, options_.detailImage, options_.thumbnailFolder, this);
  model_ = new ModelGridModel(controller_, previews_, this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(16);

  auto* main = new CardWidget("モデルブラウザ", "Models", this);
  auto* close = actionButton("ワークスペースに戻る", main);
  close->setToolTip("Ctrl+M / Esc");
  connect(close, &QPushButton::clicked, this, &ModelBrowserView::closeRequested);
  main->addHeaderWidget(close);
  main->body()->addWidget(buildSearch());

  grid_ = makeThumbnailGrid("modelGrid", "モデル一覧", QAbstractItemView::SingleSelection, main);
  // setItemDelegate takes no ownership; the delegate lives as long as the grid because it is the
  // grid's child.
  grid_->setItemDelegate(new CardDelegate(grid_, options_.cardWidth, options_.cardPicture));
  grid_->setModel(model_);
  main->body()->addWidget(grid_, 1);
  // Has to follow setModel, which gives the view a new selection model; a connection made earlier
  // would listen to the wrong object.
  connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ModelBrowserView::selectionChanged);
  // The viewport is watched rather than the grid because it also changes its width when a scroll
  // bar comes or goes.
  grid_->viewport()->installEventFilter(this);

  // The label floats over the viewport outside any layout, so resizeEvent, eventFilter and render
  // each set its geometry by hand.
  empty_ = makeLabel({}, "modelEmpty", grid_->viewport());
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->hide();

  layout->addWidget(main, 1);
  detail_ = buildDetail();
  layout->addWidget(detail_);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape closes the browser just while the focus is in this view or one of its children, so it
  // does not take the key from the rest of the window.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &ModelBrowserView::closeRequested);

  connect(controller_, &ModelBrowserController::stateChanged, this, &ModelBrowserView::render);
  connect(controller_, &ModelBrowserController::rowsChanged, this, [this] {
    // The model reset clears the view's selection; put the controller's back.
    const int selected = controller_->state().selected;
    if (selected >= 0) {
      // Blocked so that putting the selection back does not reach selectionChanged and is not
      // reported to the controller as a new pick.
      const QSignalBlocker block(grid_->selectionModel());
      grid_->selectionModel()->setCurrentIndex(model_->index(selected), QItemSelectionModel::ClearAndSelect);
    }
    render();
  });
  // The lambdas ignore which picture arrived: renderDetailImage looks up the selected model's
  // picture again, so a late arrival for a model selected earlier cannot replace it.
  connect(detailImages_, &ThumbnailCache::ready, this, [this] { renderDetailImage(); });
  connect(detailImages_, &ThumbnailCache::failedToLoad, this, [this] { renderDetailImage(); });
  // Fills the widgets once from the present state, without waiting for the controller's first
  // signal.
  render();
}

ModelBrowserView::~ModelBrowserView() = default;

// Builds the search field, the filter row, the status row and the scan panel. It needs controller_
// to be set, and creates the widgets that render, renderFilters and filtersEdited read.
QWidget* ModelBrowserView::buildSearch() {
  auto* box = new QWidget(this);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);

  search_ = new QLineEdit(box);
  search_->setObjectName("modelSearch");
  search_->setAccessibleName("モデル検索");
  search_->setClearButtonEnabled(true);
  search_->setPlaceholderText("検索: モデル名・フォルダ・トリガーワード・ベースモデル・学習タグ（例: pony detail glasses）");
  // Each keystroke goes to the controller. When render sets the text itself it blocks this signal,
  // which keeps the two from calling each other in a loop.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { controller_->setQuery(fromQString(text)); });
  v->addWidget(search_);

  auto* filters = new QHBoxLayout();
  filters->setSpacing(8);
  kind_ = filterCombo("種類", box);
  // The entry's data carries the choice: -1 means no restriction, other values are the ModelKind
  // as a number. filtersEdited relies on this coding.
  kind_->addItem("すべての種類", -1);
  for (ModelKind kind : modelKinds()) kind_->addItem(QString::fromLatin1(catalogKindLabel(kind)), static_cast<int>(kind));
  // This combo and the folder one stay empty here; renderFilters fills them from the facets in the
  // state.
  baseModel_ = filterCombo("ベースモデル", box);
  folder_ = filterCombo("フォルダ", box);
  family_ = filterCombo("系統", box);
  family_->addItem("すべての系統", QString());
  for (const std::string& family : modelBrowserFamilies()) family_->addItem(toQString(family), toQString(family));
  preview_ = filterCombo("プレビュー", box);
  // Three states in one number: -1 for no restriction, 1 for with a preview, 0 for without.
  // filtersEdited turns them back into the filter.
  preview_->addItem("プレビュー: すべて", -1);
  preview_->addItem("プレビューあり", 1);
  preview_->addItem("プレビューなし", 0);
  for (QComboBox* combo : {kind_, baseModel_, folder_, family_, preview_}) {
    filters->addWidget(combo, 1);
    // activated is sent for the user's choice and not for changes made in code, so refilling a
    // combo does not start a new search.
    connect(combo, &QComboBox::activated, this, &ModelBrowserView::filtersEdited);
  }
  v->addLayout(filters);

  auto* status = new QHBoxLayout();
  status->setSpacing(8);
  counts_ = makeLabel({}, "muted", box, false);
  status->addWidget(counts_, 1);
  rescan_ = actionButton("再スキャン", box);
  rescan_->setToolTip("モデルフォルダを読み直します（変わったファイルだけを読みます）");
  connect(rescan_, &QPushButton::clicked, controller_, &ModelBrowserController::rescan);
  status->addWidget(rescan_);
  v->addLayout(status);

  progressBox_ = subPanel(box);
  auto* progressRow = new QHBoxLayout();
  progressText_ = makeLabel({}, "small", progressBox_, false);
  progressRow->addWidget(progressText_, 1);
  stop_ = actionButton("スキャンを中止", progressBox_, "danger");
  connect(stop_, &QPushButton::clicked, controller_, &ModelBrowserController::stopScan);
  progressRow->addWidget(stop_);
  static_cast<QVBoxLayout*>(progressBox_->layout())->addLayout(progressRow);
  progress_ = new QProgressBar(progressBox_);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  // A range of 0 to 0 makes the bar a moving busy indicator, as the scan reports how many files it
  // has seen but no total here.
  progress_->setRange(0, 0);
  progressBox_->layout()->addWidget(progress_);
  progressBox_->hide();
  v->addWidget(progressBox_);
  return box;
}

// Builds the detail pane in two parts: a scrolling column with the facts and, below it, the action
// buttons. renderDetail later shows or hides parts according to the selected model and its kind.
QWidget* ModelBrowserView::buildDetail() {
  auto* card = new CardWidget("選択したモデル", "Detail", this);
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
  // Reserves a 16:9 area for the picture, 225 pixels high in a pane of 400, so the text below does
  // not jump when the picture arrives or is missing. renderDetailImage scales to the same height.
  detailImage_->setMinimumHeight(options_.detailPane * 9 / 16);
  // Ignored keeps the pixmap's own width out of the layout. The label's width is what
  // renderDetailImage scales to, so letting the picture decide it would make the two depend on
  // each other.
  detailImage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  detailImage_->setWordWrap(true);
  v->addWidget(detailImage_);
  detailTitle_ = makeClippedLabel({}, "strong", inner, false);
  detailTitle_->setAccessibleName("モデル名");
  v->addWidget(detailTitle_);

  // Groups what makes sense just with a model selected, so renderDetail can hide all of it with
  // one call while the picture area and its hint text stay.
  detailBody_ = new QWidget(inner);
  auto* body = new QVBoxLayout(detailBody_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(8);
  v->addWidget(detailBody_);
  detailSubtitle_ = makeLabel({}, "small", inner);
  body->addWidget(detailSubtitle_);
  auto* badges = new QHBoxLayout();
  badges->setSpacing(6);
  kindBadge_ = makeLabel({}, "badge", inner, false);
  baseBadge_ = makeLabel({}, "badge", inner, false);
  notListed_ = makeLabel("ComfyUIに未登録", "notListedBadge", inner, false);
  notListed_->setToolTip("最後の接続テストでComfyUIが一覧に出さなかったモデルです。\n"
                         "ComfyUIの管理外のフォルダにあるか、ComfyUIがまだ読み直していません。");
  badges->addWidget(kindBadge_);
  badges->addWidget(baseBadge_);
  badges->addWidget(notListed_);
  badges->addStretch(1);
  body->addLayout(badges);

  body->addWidget(makeLabel("TRIGGER WORDS", "sectionHeader", inner, false));
  chips_ = new QWidget(inner);
  chips_->setObjectName("triggerChips");
  chipsLayout_ = new FlowLayout(chips_, 6);
  body->addWidget(chips_);
  chipsCaption_ = makeLabel("クリックでプロンプトに追加", "caption", inner, false);
  body->addWidget(chipsCaption_);
  noTriggers_ = makeLabel("トリガーワードの記録はありません。", "caption", inner);
  body->addWidget(noTriggers_);

  descriptionHeader_ = makeLabel("DESCRIPTION", "sectionHeader", inner, false);
  body->addWidget(descriptionHeader_);
  description_ = new QPlainTextEdit(inner);
  description_->setObjectName("textBlock");
  description_->setReadOnly(true);
  description_->setAccessibleName("説明");
  description_->setFixedHeight(84);
  // Focus by click still allows selecting and copying the text, while the Tab key passes over it.
  description_->setFocusPolicy(Qt::ClickFocus);
  body->addWidget(description_);

  tagsHeader_ = makeLabel("TRAINING TAGS", "sectionHeader", inner, false);
  body->addWidget(tagsHeader_);
  tags_ = makeLabel({}, "small", inner);
  tags_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->addWidget(tags_);

  body->addWidget(makeLabel("SHA-256", "sectionHeader", inner, false));
  auto* hashRow = new QHBoxLayout();
  hashRow->setSpacing(6);
  hash_ = makeClippedLabel({}, "mono", inner, false);
  hash_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  hash_->setAccessibleName("ハッシュ");
  hashRow->addWidget(hash_, 1);
  computeHash_ = actionButton("計算", inner);
  computeHash_->setToolTip("ファイル全体を読んでSHA-256を計算します（大きなモデルは時間がかかります）");
  connect(computeHash_, &QPushButton::clicked, controller_, &ModelBrowserController::computeHash);
  hashRow->addWidget(computeHash_);
  body->addLayout(hashRow);
  hashProgress_ = new QProgressBar(inner);
  hashProgress_->setTextVisible(false);
  hashProgress_->setFixedHeight(6);
  hashProgress_->hide();
  body->addWidget(hashProgress_);

  body->addWidget(makeLabel("FILE", "sectionHeader", inner, false));
  path_ = makeClippedLabel({}, "caption", inner, false);
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->addWidget(path_);
  meta_ = makeLabel({}, "small", inner);
  body->addWidget(meta_);
  notes_ = makeLabel({}, "warningSmall", inner);
  body->addWidget(notes_);
  v->addStretch(1);

  // The actions stay in sight below the scrolling detail.
  actions_ = new QWidget(card);
  auto* actions = new QVBoxLayout(actions_);
  actions->setContentsMargins(0, 4, 0, 0);
  actions->setSpacing(6);
  useCheckpoint_ = actionButton("チェックポイントに使う", actions_, "primary");
  useCheckpoint_->setToolTip("モデルライブラリのCheckpointにします（「モデル」タブの選択と同じ）");
  connect(useCheckpoint_, &QPushButton::clicked, controller_, &ModelBrowserController::useAsCheckpoint);
  actions->addWidget(useCheckpoint_);

  // LoRA actions sit in a widget of their own, so renderDetail can show them for that kind alone.
  loraActions_ = new QWidget(actions_);
  auto* lora = new QGridLayout(loraActions_);
  lora->setContentsMargins(0, 0, 0, 0);
  lora->setSpacing(6);
  auto* strengthRow = new QHBoxLayout();
  strengthRow->setSpacing(6);
  strengthRow->addWidget(makeLabel("強度", "caption", loraActions_, false));
  strength_ = new QDoubleSpinBox(loraActions_);
  strength_->setAccessibleName("LoRAの強度");
  strength_->setRange(0.0, 1.5);
  strength_->setSingleStep(0.05);
  strength_->setDecimals(2);
  // The order is deliberate: the range and decimals come first because setValue clamps and rounds
  // to them, and the connection comes after, so the starting value is not sent back to the
  // controller.
  strength_->setValue(controller_->state().loraStrength);
  connect(strength_, &QDoubleSpinBox::valueChanged, controller_, &ModelBrowserController::setLoraStrength);
  strengthRow->addWidget(strength_, 1);
  lora->addLayout(strengthRow, 0, 0);
  insertLora_ = actionButton("<lora:…>を挿入", loraActions_);
  insertLora_->setToolTip("Positive Promptに <lora:名前:強度> を書き入れます。\n"
                          "この書き方を読むノード（A1111形式のプロンプトを使うワークフロー）向けです。");
  lora->addWidget(insertLora_, 0, 1);
  detailLora_ = actionButton("詳細LoRAに入れる", loraActions_, "primary");
  characterLora_ = actionButton("キャラLoRAに入れる", loraActions_, "primary");
  lora->addWidget(detailLora_, 1, 0);
  lora->addWidget(characterLora_, 1, 1);
  // The strength is read at the moment of the click. The two slot buttons differ just in the slot
  // name they pass.
  connect(detailLora_, &QPushButton::clicked, this, [this] { controller_->putInLoraSlot("detail", strength_->value()); });
  connect(characterLora_, &QPushButton::clicked, this,
          [this] { controller_->putInLoraSlot("character", strength_->value()); });
  connect(insertLora_, &QPushButton::clicked, this, [this] { controller_->insertLoraTag(strength_->value()); });
  actions->addWidget(loraActions_);

  auto* common = new QHBoxLayout();
  common->setSpacing(6);
  reveal_ = actionButton("フォルダを開く", actions_);
  copyHash_ = actionButton("ハッシュをコピー", actions_);
  copyHash_->setToolTip("SHA-256をコピーします。まだ計算していなければ先に計算します");
  common->addWidget(reveal_);
  common->addWidget(copyHash_);
  connect(reveal_, &QPushButton::clicked, controller_, &ModelBrowserController::revealFolder);
  connect(copyHash_, &QPushButton::clicked, controller_, &ModelBrowserController::copyHash);
  actions->addLayout(common);

  // The scroll area takes ownership of the inner widget, which is handed over once its layout is
  // complete.
  scroll->setWidget(inner);
  card->body()->addWidget(scroll, 1);
  card->body()->addWidget(actions_);
  return card;
}

// Runs each time the view is shown, not once, so reopening the browser calls start again,
// refreshes the names from ComfyUI and puts the cursor into the search field.
void ModelBrowserView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  controller_->start();
  controller_->refreshComfyNames();
  search_->setFocus();
}

void ModelBrowserView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  empty_->setGeometry(grid_->viewport()->rect().adjusted(40, 40, -40, -40));
}

bool ModelBrowserView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) {
    // Columns spread over the whole width instead of leaving a gap at the right.
    const int cell = options_.cardWidth;
    // Six pixels are held back before dividing, so the columns do not fill the viewport to its
    // last pixel. With 806 pixels and a card width of 190, 800 / 190 gives 4 columns of 200 each;
    // a viewport narrower than one card still gets one column of full card width.
    const int width = grid_->viewport()->width() - 6;
    const int columns = std::max(1, width / cell);
    const QSize size(std::max(cell, width / columns), options_.cardPicture + 2 * kPadding + 2 * kInset + kTextHeight);
    // Set just on a change, because a new grid size lays out the list again and may show or hide
    // the scroll bar, which sends another resize here.
    if (grid_->gridSize() != size) grid_->setGridSize(size);
    empty_->setGeometry(grid_->viewport()->rect().adjusted(40, 40, -40, -40));
  }
  // The event is passed on after the grid size is set, so the viewport still handles its own
  // resize.
  return QWidget::eventFilter(watched, event);
}

// Translates the grid's selection into a row number for the controller, with -1 for none. The
// constructor maps that number back to a model index, so grid rows and controller rows must keep
// the same order.
void ModelBrowserView::selectionChanged() {
  const QModelIndexList picked = grid_->selectionModel()->selectedIndexes();
  controller_->select(picked.isEmpty() ? -1 : picked.first().row());
}

// Builds the filters anew from all five combos, whichever was changed. A value of -1 leaves kind
// or hasPreview at its default, and an empty string stands for no restriction in the other three.
void ModelBrowserView::filtersEdited() {
  ModelBrowserFilters filters;
  if (const int kind = kind_->currentData().toInt(); kind >= 0) filters.kind = static_cast<ModelKind>(kind);
  filters.baseModel = fromQString(baseModel_->currentData().toString());
  filters.folder = fromQString(folder_->currentData().toString());
  filters.family = fromQString(family_->currentData().toString());
  if (const int preview = preview_->currentData().toInt(); preview >= 0) filters.hasPreview = preview == 1;
  controller_->setFilters(filters);
}

void ModelBrowserView::render() {
  const ModelBrowserState& s = controller_->state();
  // Compared first because setText moves the cursor to the end: while the user types, both texts
  // agree and the field is left alone.
  if (fromQString(search_->text()) != s.queryText) {
    const QSignalBlocker block(search_);
    search_->setText(toQString(s.queryText));
  }
  search_->setEnabled(s.available);
  // Without a catalogue there is nothing to narrow or to scan.
  for (QWidget* w : std::initializer_list<QWidget*>{kind_, baseModel_, folder_, family_, preview_, rescan_}) {
    w->setVisible(s.available);
  }
  // Runs before the rest so that the facet combos match the rows counted below.
  renderFilters();

  QString counts;
  if (!s.available) {
    counts = "モデルカタログは準備中です";
  } else {
    counts = count(static_cast<std::int64_t>(s.rows.size())) + " 件";
    if (s.limited) counts += "（先頭のみ。条件を絞ってください）";
    if (!s.comfyNames) counts += "  ·  ComfyUI未接続のため登録状況は不明";
    // The summary of the last scan is held back while a new one runs, when the progress panel
    // takes its place.
    if (!s.scan.running && !s.scan.summary.empty()) counts += "  ·  " + toQString(s.scan.summary);
  }
  setLabelText(counts_, counts);
  counts_->setToolTip(counts);
  rescan_->setEnabled(s.available && !s.scan.running);

  progressBox_->setVisible(s.scan.running);
  if (s.scan.running) {
    const ModelScanProgress& p = s.scan.progress;
    QString line = s.scan.stopping ? QString("中止しています…") : QString("モデルフォルダを読み込み中");
    if (p.filesSeen > 0) line += "  ·  " + count(p.filesSeen) + " 個を確認、" + count(p.filesRead) + " 個を読み込み";
    if (!p.current.empty()) line += "  ·  " + toQString(p.current);
    setLabelText(progressText_, line);
    progressText_->setToolTip(toQString(p.current));
    // After the first press the state is stopping, and the button stays disabled until the scan
    // has ended.
    stop_->setEnabled(!s.scan.stopping);
  }

  // An empty text means the label is hidden. It stays empty while there are rows, and also while a
  // search is under way with nothing certain to say yet.
  QString empty;
  if (s.rows.empty()) {
    // A query of blanks alone does not count as a filter, so the text does not advise removing
    // words that are not there.
    const bool filtered = !text::isBlank(s.queryText) || !(s.filters == ModelBrowserFilters{});
    if (!s.available) {
      empty = "モデルカタログはまだ使えません。\nこの版ではモデルの一覧を読み込めません。"
              "Checkpoint・LoRAはこれまでどおり設定の「モデル」タブで選べます。";
    } else if (s.searching && !s.started) {
      // The first search has not delivered yet; a message here would flash up just before the
      // models appear.
      empty = {};
    } else if (filtered && !s.searching) {
      // Asked before the scan, so with filters set and no search running the advice is to loosen
      // them, even while files are still being read.
      empty = "条件に合うモデルはありません。\n語を減らすか、フィルタを「すべて」に戻してみてください。";
    } else if (s.scan.running) {
      empty = "モデルフォルダを読み込んでいます…\n見つかったモデルから順にここへ並びます。";
    } else if (!s.searching) {
      empty = "モデルが見つかりません。\n設定の「モデル」タブでモデルフォルダを確かめてから、「再スキャン」を押してください。";
    }
  }
  setLabelText(empty_, empty);
  empty_->setVisible(!empty.isEmpty());
  empty_->setGeometry(grid_->viewport()->rect().adjusted(40, 40, -40, -40));
  renderDetail();
}

void ModelBrowserView::renderFilters() {
  const ModelBrowserState& s = controller_->state();
  // Refills one combo from its facets, with the unrestricted entry first, and remembers in shown
  // what it now contains.
  const auto refill = [](QComboBox* combo, const QString& any, const std::vector<ModelFacet>& facets,
                         std::vector<std::string>& shown, const std::string& current) {
    std::vector<std::string> wanted;
    // The count is part of the key, so a folder going from 12 to 13 models also refreshes its
    // label. The line break separates the value from the number.
    for (const ModelFacet& f : facets) wanted.push_back(f.value + "\n" + std::to_string(f.count));
    // The count check matters on the first run: with no facets both lists are empty and equal, yet
    // the unrestricted entry still has to be added.
    if (wanted == shown && combo->count() > 0) return;
    shown = wanted;
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(any, QString());
    for (const ModelFacet& f : facets) {
      // The label carries the count, the data just the value, so filtersEdited passes on the plain
      // name and not the text with its number.
      combo->addItem(toQString(f.value) + "  (" + count(f.count) + ")", toQString(f.value));
    }
    // An empty current value finds the first entry, whose data is empty too. findData gives -1
    // when nothing matches, and the first entry is used then as well.
    const int at = combo->findData(toQString(current));
    combo->setCurrentIndex(at < 0 ? 0 : at);
  };
  refill(baseModel_, "すべてのベースモデル", s.baseModels, shownBaseModels_, s.filters.baseModel);
  refill(folder_, "すべてのフォルダ", s.folders, shownFolders_, s.filters.folder);
}

void ModelBrowserView::renderDetail() {
  const ModelBrowserState& s = controller_->state();
  const bool has = s.detail.has_value();
  detailBody_->setVisible(has);
  actions_->setVisible(has);
  // With no model selected, the remembered keys are cleared too. Otherwise choosing the same model
  // again would match them, and the hint text written here would stay in the title and picture.
  if (!has) {
    shownDetailPath_.clear();
    shownChips_.clear();
    shownImage_.clear();
    detailImage_->setPixmap({});
    detailImage_->setText(s.available ? "一覧からモデルを選ぶと、\nここにトリガーワードや説明が表示されます。"
                                      : "モデルカタログが使えるようになると、\nここにモデルの詳細が表示されます。");
    setLabelText(detailTitle_, "");
    return;
  }
  const ModelEntry& d = *s.detail;
  const bool lora = d.kind == ModelKind::Lora;
  // Follows a strength changed elsewhere; the blocked signal keeps the value from going back to
  // setLoraStrength.
  if (strength_->value() != s.loraStrength) {
    const QSignalBlocker block(strength_);
    strength_->setValue(s.loraStrength);
  }
  useCheckpoint_->setVisible(d.kind == ModelKind::Checkpoint);
  loraActions_->setVisible(lora);
  // The badge needs a definite NotListed; every other result of comfyListingOf hides it.
  notListed_->setVisible(comfyListingOf(d, s.comfyNames) == ComfyListing::NotListed);
  renderHash();

  // Texts are set once per model path. Doing it on each render would reset the scroll position and
  // text selection in the description. A value that can change while the same model stays selected
  // belongs outside this block, as the hash does.
  if (shownDetailPath_ != d.path) {
    shownDetailPath_ = d.path;
    setLabelText(detailTitle_, modelDisplayName(d));
    detailTitle_->setToolTip(toQString(modelDisplayName(d)));
    QStringList subtitle;
    if (!d.versionName.empty()) subtitle << toQString(d.versionName);
    subtitle << toQString(d.fileName);
    setLabelText(detailSubtitle_, subtitle.join("  ·  "));
    setLabelText(kindBadge_, catalogKindLabel(d.kind));
    // The training base stands in when no base model is recorded, and the badge is hidden when
    // both are empty.
    const std::string base = !d.baseModel.empty() ? d.baseModel : d.trainingBaseModel;
    setLabelText(baseBadge_, base);
    baseBadge_->setVisible(!base.empty());

    setLabelText(path_, d.path);
    path_->setToolTip(toQString(d.path));
    QStringList meta;
    meta << modelSizeText(d.size);
    if (d.modifiedMs > 0) meta << QDateTime::fromMSecsSinceEpoch(d.modifiedMs).toString("yyyy-MM-dd HH:mm");
    if (!d.resolution.empty()) meta << "解像度 " + toQString(d.resolution);
    if (!d.family.empty()) meta << "系統 " + toQString(d.family);
    // Listed separately just when it adds something: equal values would repeat the badge.
    if (!d.trainingBaseModel.empty() && d.trainingBaseModel != d.baseModel) meta << "学習 " + toQString(d.trainingBaseModel);
    setLabelText(meta_, meta.join("  ·  "));
    QStringList notes;
    for (const std::string& note : d.notes) notes << "⚠ " + toQString(note);
    setLabelText(notes_, notes.join('\n'));
    notes_->setVisible(!notes.isEmpty());

    description_->setPlainText(toQString(d.description));
    description_->setVisible(!d.description.empty());
    descriptionHeader_->setVisible(!d.description.empty());
    QStringList tags;
    // Each tag is HTML-escaped before its spaces become non-breaking ones. In the other order the
    // escaping would also hit the inserted entities, which would then show as text.
    for (std::size_t i = 0; i < d.topTags.size() && i < static_cast<std::size_t>(kMostTags); ++i) {
      // One tag and its count never break apart at the line's end.
      tags << toQString(d.topTags[i].tag).toHtmlEscaped().replace(' ', "&nbsp;") + "&nbsp;<span style='color:#6a6287'>" +
                  count(d.topTags[i].count) + "</span>";
    }
    tags_->setTextFormat(Qt::RichText);
    setLabelText(tags_, tags.join("  ·  "));
    tags_->setVisible(!tags.isEmpty());
    tagsHeader_->setVisible(!tags.isEmpty());
  }

  // Chips have their own check, on the words and not the path, so they are rebuilt if the words
  // change for the same model and kept when two models share them.
  if (shownChips_ != d.triggerWords) {
    shownChips_ = d.triggerWords;
    // A layout item does not own its widget, so both are deleted. takeAt returns null when the
    // layout is empty, which ends the loop.
    while (QLayoutItem* item = chipsLayout_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const std::string& word : d.triggerWords) {
      auto* chip = actionButton(toQString(word), chips_, "triggerChip");
      chip->setToolTip("「" + toQString(word) + "」をPositive Promptに追加");
      // The word is captured by value, since the chip may be clicked long after the loop's
      // reference and the state it points into have changed.
      connect(chip, &QPushButton::clicked, this, [this, word] { controller_->addTriggerWord(word); });
      chipsLayout_->addWidget(chip);
    }
  }
  chips_->setVisible(!d.triggerWords.empty());
  chipsCaption_->setVisible(!d.triggerWords.empty());
  noTriggers_->setVisible(d.triggerWords.empty());
  renderDetailImage();
}

// Called on each renderDetail, outside the check on the path, because the hash advances while the
// same model stays selected.
void ModelBrowserView::renderHash() {
  const ModelBrowserState& s = controller_->state();
  if (!s.detail) return;
  const ModelEntry& d = *s.detail;
  // The running computation may belong to a model selected earlier. In that case this model reads
  // as not computed and shows no bar.
  const bool hashing = s.hash.running && s.hash.path == d.path;
  if (!d.sha256.empty()) {
    // Adds characters 10 to 23 of the hash to the short form; the whole value is in the tooltip. A
    // non-empty hash must have at least 10 characters, because substr throws when the start lies
    // beyond the end.
    setLabelText(hash_, d.shortHash() + "  " + d.sha256.substr(10, 14) + "…");
    hash_->setToolTip(toQString(d.sha256));
  } else if (hashing) {
    // At least 1, so a total that is still 0 does not divide by zero. With 3 of 8 bytes done the
    // label reads 37%, as the division drops the fraction.
    const std::int64_t total = std::max<std::int64_t>(1, s.hash.progress.total);
    const int percent = static_cast<int>(std::min<std::int64_t>(100, s.hash.progress.done * 100 / total));
    setLabelText(hash_, "計算中… " + QString::number(percent) + "%");
    hash_->setToolTip({});
  } else {
    setLabelText(hash_, "未計算");
    hash_->setToolTip({});
  }
  computeHash_->setVisible(d.sha256.empty());
  // Disabled during any computation, also one for another model, so a second one cannot be started
  // from here.
  computeHash_->setEnabled(!s.hash.running);
  hashProgress_->setVisible(hashing);
  if (hashing) {
    // A thousand steps let the bar move more smoothly than the percent text: 3 of 8 gives 375.
    hashProgress_->setRange(0, 1000);
    const std::int64_t total = std::max<std::int64_t>(1, s.hash.progress.total);
    hashProgress_->setValue(static_cast<int>(std::min<std::int64_t>(1000, s.hash.progress.done * 1000 / total)));
  }
  // Unlike the compute button, this one is blocked just while the selected model itself is being
  // hashed.
  copyHash_->setEnabled(!hashing);
}

// Chooses between four displays: no preview recorded, the scaled picture, a failed load, or still
// loading. In the loading case the cache's ready or failedToLoad signal brings control back here.
void ModelBrowserView::renderDetailImage() {
  const ModelBrowserState& s = controller_->state();
  if (!s.detail) return;
  const ModelEntry& d = *s.detail;
  if (d.previewPath.empty()) {
    shownImage_.clear();
    detailImage_->setPixmap({});
    detailImage_->setText(QString::fromLatin1(catalogKindLabel(d.kind)) + "\nプレビュー画像はありません");
    return;
  }
  // The lookup uses the model's size and modification time besides the preview path, the same
  // three values that failed gets below.
  if (const QPixmap* pixmap = detailImages_->find(d.previewPath, d.size, d.modifiedMs)) {
    // Scaled once per picture and width, not on every render (progress renders often).
    const QString shown = toQString(d.previewPath) + '|' + QString::number(pixmap->cacheKey()) + '|' +
                          QString::number(detailImage_->width());
    // The second test guards against a label that has been switched to text since; its pixmap is
    // null then and has to be set again.
    if (shown == shownImage_ && !detailImage_->pixmap().isNull()) return;
    shownImage_ = shown;
    detailImage_->setText({});
    // The 8 pixels keep the picture off the label's edges: a pane of 400 allows a height of 225 -
    // 8 = 217.
    detailImage_->setPixmap(fitted(*pixmap, QSize(detailImage_->width() - 8, options_.detailPane * 9 / 16 - 8)));
    return;
  }
  // Forgets the last picture, since a text replaces it now, and the next one found has to be
  // drawn.
  shownImage_.clear();
  if (detailImages_->failed(d.previewPath, d.size, d.modifiedMs)) {
    detailImage_->setPixmap({});
    detailImage_->setText("プレビュー画像を読めませんでした");
  } else {
    detailImage_->setPixmap({});
    detailImage_->setText("読み込み中…");
  }
}

}  // namespace varnook::frontend
