/*
 * Turns two rows of fields into a grid request and follows the run that the generation controller
 * makes of it. Any edit to an axis calls render(), which builds a fresh request, counts its cells
 * and decides whether the start button is usable. Start builds the request once more from the
 * fields, so what runs is what they hold at the click. Progress and the finished grid are read
 * from the controller, whose state changes also call render(). Since render() touches nearly every
 * widget, it must not run until the constructor has made them all.
 */
#include "frontend/ui/generation/xy_grid_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// The value grammar, shown where the values are typed.
QString placeholderFor(GridAxisKind kind) {
  // There is no default case: a kind without its own example gets an empty placeholder.
  switch (kind) {
    case GridAxisKind::Checkpoint:
      return "例: a.safetensors, \"b, v2.safetensors\"";
    case GridAxisKind::Sampler:
      return "例: euler, dpmpp_2m, dpmpp_sde";
    case GridAxisKind::Scheduler:
      return "例: karras, normal, simple";
    case GridAxisKind::Steps:
      return "例: 20, 30 · 20-40 [5] · 20-40 (+5)";
    case GridAxisKind::Cfg:
      return "例: 4, 6.5 · 3-9 [4] · 3-9 (+1.5)";
    case GridAxisKind::Seed:
      return "例: 1, 2, 3 · 100-104";
    case GridAxisKind::Denoise:
      return "例: 0.4-1 [4] · 0.5, 0.75, 1";
    case GridAxisKind::LoraStrength:
      return "例: 0-1 (+0.25) · 0.4, 0.8, 1.2";
    case GridAxisKind::PromptReplace:
      return "例: red, blue, green (最初の語を置換)";
  }
  return {};
}

// Each entry carries its id as item data, and the code reads that id instead of the visible label.
// The "none" entry has empty data, which request() takes as no axis. Being added first, it is also
// the initial choice until the constructor selects another.
void fillKinds(QComboBox* box, bool optional) {
  if (optional) box->addItem("なし", QString());
  for (const GridAxisKindInfo& info : gridAxisKinds()) box->addItem(info.label, QString(info.id));
}

}  // namespace

XyGridCard::XyGridCard(GenerationController* controller, QWidget* parent)
    : CardWidget({}, "X/Y Grid", parent), controller_(controller) {
  setObjectName("xyGridCard");
  // The toggle button below serves as the heading, so the card's own title would be a second one.
  titleLabel()->hide();
  auto* head = new QHBoxLayout();
  toggle_ = new QToolButton(this);
  toggle_->setObjectName("sectionToggle");
  toggle_->setText("X/Yグリッド");
  toggle_->setCheckable(true);
  toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle_->setArrowType(Qt::RightArrow);
  count_ = makeLabel({}, "pill", this, false);
  head->addWidget(toggle_, 1);
  head->addWidget(count_);
  body()->addLayout(head);

  // This must exist before the buildAxis() calls, which use it as the parent of their fields.
  body_ = new QWidget(this);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(makeLabel("2つの設定を軸に並べ、セルごとに同じSeedで1枚ずつ順番に生成します。"
                              "最後にラベル付きのグリッド画像とmanifestを保存先へ書き出します。",
                              "muted", body_));
  const AxisFields x = buildAxis(layout, "X軸 (横)", false);
  xKind_ = x.kind;
  xLora_ = x.lora;
  xValues_ = x.values;
  const AxisFields y = buildAxis(layout, "Y軸 (縦)", true);
  yKind_ = y.kind;
  yLora_ = y.lora;
  yValues_ = y.values;
  layout->addWidget(makeLabel("値は , 区切り (\"カンマ, を含む値\" は引用符で)。数値は範囲も使えます: 20-40 [5] は5個を等間隔、"
                              "20-40 (+5) は5刻み。S/Rは最初の値を両方のプロンプトから探し、各値で置き換えます。最大100セル。",
                              "small", body_));
  summary_ = makeLabel({}, "mono", body_);
  layout->addWidget(summary_);

  progress_ = new QFrame(body_);
  progress_->setObjectName("subPanel");
  auto* progress = new QVBoxLayout(progress_);
  progress->setContentsMargins(12, 10, 12, 10);
  progressTitle_ = makeLabel({}, "strong", progress_);
  progressText_ = makeLabel({}, "muted", progress_);
  progress->addWidget(progressTitle_);
  progress->addWidget(progressText_);
  // Back to the grid in the output preview (a result card shows one cell there).
  showGrid_ = new QPushButton("グリッド画像を表示", progress_);
  showGrid_->setCursor(Qt::PointingHandCursor);
  connect(showGrid_, &QPushButton::clicked, this, [this] {
    // The current preview is copied so that its other fields stay as they are, and only the image
    // and prompt id are replaced by the grid's. The used seed is cleared because it belonged to
    // the image shown before. Without a finished grid the click does nothing.
    const auto& grid = controller_->output().grid;
    if (!grid) return;
    OutputFetchState preview = controller_->output().preview;
    preview.image = grid->image;
    preview.promptId = grid->image.promptId;
    preview.usedSeed.reset();
    controller_->showPreview(preview);
  });
  progress->addWidget(showGrid_, 0, Qt::AlignLeft);
  layout->addWidget(progress_);

  auto* buttons = new QHBoxLayout();
  start_ = new QPushButton("グリッド生成", body_);
  start_->setObjectName("primary");
  start_->setCursor(Qt::PointingHandCursor);
  connect(start_, &QPushButton::clicked, this, [this] { controller_->gridGenerate(request()); });
  stop_ = new QPushButton("現在のセル後に停止", body_);
  stop_->setObjectName("danger");
  connect(stop_, &QPushButton::clicked, controller_, &GenerationController::stopGridAfterCurrent);
  buttons->addWidget(start_, 1);
  buttons->addWidget(stop_, 1);
  layout->addLayout(buttons);
  body()->addWidget(body_);
  // The section starts closed, in line with the unchecked toggle and its right arrow.
  body_->setVisible(false);
  connect(toggle_, &QToolButton::toggled, this, [this](bool open) {
    toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    body_->setVisible(open);
  });

  // Steps × CFG to begin with: the grid people make first.
  xKind_->setCurrentIndex(xKind_->findData(QString("steps")));
  // Selecting an entry emits currentIndexChanged and so can call render() at once. Both selections
  // therefore come after the progress widgets and buttons are made; any earlier, render() would
  // use null pointers.
  yKind_->setCurrentIndex(yKind_->findData(QString("cfg")));
  connect(controller_, &GenerationController::stateChanged, this, &XyGridCard::render);
  render();
}

// Builds one axis and returns its three widgets for the constructor to store. The layout passed in
// must be a QVBoxLayout, as the cast below does not check it.
XyGridCard::AxisFields XyGridCard::buildAxis(QLayout* into, const QString& caption, bool optional) {
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  AxisFields fields{new QComboBox(body_), new QComboBox(body_), new QLineEdit(body_)};
  fields.kind->setAccessibleName(caption);
  fillKinds(fields.kind, optional);
  for (const LoraSlotDefinition& slot : kLoraSlots) fields.lora->addItem(slot.label, QString(slot.id));
  fields.lora->setAccessibleName(caption + " LoRA");
  fields.values->setClearButtonEnabled(true);
  grid->addWidget(makeLabel(caption, "caption", body_, false), 0, 0);
  // The LoRA slot shows beside the setting only for a LoRA strength axis.
  auto* choice = new QHBoxLayout();
  choice->setSpacing(8);
  choice->addWidget(fields.kind, 1);
  choice->addWidget(fields.lora, 1);
  grid->addLayout(choice, 1, 0);
  grid->addWidget(fields.values, 2, 0);
  static_cast<QVBoxLayout*>(into)->addLayout(grid);
  // The signals are connected only after the boxes are filled. The first item added to an empty
  // combo box changes its index from -1 to 0, and a render() at that moment would find the axis
  // members still null.
  const auto changed = [this] { render(); };
  connect(fields.kind, &QComboBox::currentIndexChanged, this, changed);
  connect(fields.lora, &QComboBox::currentIndexChanged, this, changed);
  connect(fields.values, &QLineEdit::textChanged, this, changed);
  return fields;
}

GridRequest XyGridCard::request() const {
  const auto axis = [](QComboBox* kind, QComboBox* lora, QLineEdit* values) {
    GridAxisInput in;
    // The fallback to Steps covers an id that does not parse. The X box has no "none" entry, so X
    // always has a kind.
    in.kind = parseGridAxisKind(fromQString(kind->currentData().toString())).value_or(GridAxisKind::Steps);
    in.values = fromQString(values->text());
    // The slot is filled in for every kind, even while its box is hidden; it has a meaning only
    // for a LoRA strength axis.
    in.loraSlot = fromQString(lora->currentData().toString());
    return in;
  };
  GridRequest request;
  request.x = axis(xKind_, xLora_, xValues_);
  // With "none" chosen, y stays unset and any text left in the disabled Y field is ignored.
  if (!yKind_->currentData().toString().isEmpty()) request.y = axis(yKind_, yLora_, yValues_);
  return request;
}

void XyGridCard::renderAxis(QComboBox* kind, QComboBox* lora, QLineEdit* values) {
  const std::optional<GridAxisKind> k = parseGridAxisKind(fromQString(kind->currentData().toString()));
  // An empty optional never equals a value, so the slot box is hidden for "none" as well.
  lora->setVisible(k == GridAxisKind::LoraStrength);
  values->setEnabled(k.has_value());
  values->setPlaceholderText(k ? placeholderFor(*k) : QString("Y軸なし: 1行のグリッド"));
}

void XyGridCard::render() {
  renderAxis(xKind_, xLora_, xValues_);
  renderAxis(yKind_, yLora_, yValues_);
  const GridRequest req = request();
  const Result<int> cells = gridCellCount(req);
  // Untouched means that every axis in use is blank. With Y set to CFG, typing only "20, 30" for X
  // already ends this state, and the summary then comes from the controller. With Y set to "none",
  // X alone decides.
  const bool untouched = text::isBlank(req.x.values) && (!req.y || text::isBlank(req.y->values));
  setLabelText(count_, cells ? std::to_string(*cells) + " cells" : std::string("— cells"));
  // Nothing typed yet is not a problem to shout about.
  setLabelText(summary_, untouched ? std::string("値を入れるとセル数と所要時間の目安が出ます。") : controller_->gridSummary(req));
  // A problem reads in the warning colour.
  if (const QString name = untouched || cells ? "mono" : "warningText"; summary_->objectName() != name) {
    summary_->setObjectName(name);
    // Qt does not apply style sheet rules again when an object name changes, so the style is
    // removed and set anew. The name check above spares this work on renders where the colour
    // stays the same.
    summary_->style()->unpolish(summary_);
    summary_->style()->polish(summary_);
  }

  const GridProgress& gp = controller_->panel().gridProgress;
  progress_->setVisible(gp.status != GridRunStatus::Idle);
  // The run's own summary takes the title once there is one; until then the cell text stands in
  // for it.
  setLabelText(progressTitle_, gp.summary.empty() ? gridCellText(gp) : gp.summary);
  std::string detail = gridCellText(gp) + " · 成功 " + std::to_string(gp.completedCells) + " / 失敗 " +
                       std::to_string(gp.failedCells);
  if (gp.status == GridRunStatus::Stopping) detail += " · 現在のセルの完了後に停止します";
  // The grid's size is added only for a completed run, and its path only if the image has one, so
  // no blank line appears.
  if (const auto& grid = controller_->output().grid; grid && gp.status == GridRunStatus::Completed) {
    detail += "\nグリッド画像: " + std::to_string(grid->width) + " × " + std::to_string(grid->height) + " px" +
              (grid->image.save.fullPath.empty() ? "" : "\n" + grid->image.save.fullPath);
  }
  setLabelText(progressText_, detail);
  const auto& shownGrid = controller_->output().grid;
  const auto& previewImage = controller_->output().preview.image;
  showGrid_->setVisible(shownGrid.has_value() && gp.status == GridRunStatus::Completed);
  // The button is disabled only while the preview already shows the grid, which needs both the
  // prompt id and the file name to match. With no preview image, or with a single cell on show, it
  // stays usable.
  showGrid_->setEnabled(shownGrid && !(previewImage && previewImage->promptId == shownGrid->image.promptId &&
                                       previewImage->filename == shownGrid->image.filename));
  // Submitting counts as busy too, which closes the gap between the click and the moment the
  // controller reports that it is running.
  const bool busy = controller_->panel().status == PanelStatus::Submitting || controller_->running();
  start_->setEnabled(!busy && cells.ok());
  const bool active = gp.status == GridRunStatus::Running || gp.status == GridRunStatus::Stopping;
  stop_->setVisible(active);
  // Stop stays visible until the current cell ends but is disabled after the first request, so it
  // can't be asked for twice.
  stop_->setEnabled(active && !gp.stopRequested);
}

}  // namespace varnook::frontend
