/*
 * Shows the extraction result and the Vision node setup as one card and passes clicks to two
 * controllers. build() makes the fixed widgets once; render() copies the controllers' state into
 * them, first at the end of construction and then on their signals. Work is split by cost:
 * progress has its own signal, the result is redrawn only when it changed, and details are built
 * only while their section is open. Captions, pack ids and positions link the build methods to the
 * render methods, so a change on one side needs the other.
 */
#include "frontend/ui/extraction/extraction_panel.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/extraction/extraction_controller.h"
#include "frontend/extraction/vision_setup_controller.h"
#include "frontend/extraction/vision/vision_node_status.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// A read-only text that wraps anywhere and grows with its text up to a
// limit, then scrolls: long prompts and raw values never widen the column.
class TextBlockView final : public QPlainTextEdit {
 public:
  // The width policy is Ignored so that text cannot push the column wider, and the height is fixed
  // because fit() sets it. Click focus keeps these boxes out of the Tab order while their text can
  // still be selected with the mouse.
  TextBlockView(QWidget* parent, int maxHeight) : QPlainTextEdit(parent), maxHeight_(maxHeight) {
    setReadOnly(true);
    setObjectName("textBlock");
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(0);
    setFixedHeight(40);
  }
  void setText(const QString& text) {
    // Setting the same text again would reset the user's selection and scroll position, so an
    // unchanged text returns early.
    if (toPlainText() == text) return;
    setPlainText(text);
    fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fit();
  }

 private:
  // Adds up the laid-out heights of the text blocks and stops once the limit is reached, so a very
  // long prompt is not measured to its end. With a limit of 160, content of 48 and a frame of 12
  // the box is 60 high; content of 200 is held at 160 and scrolls. The lower bound of 34 keeps an
  // empty box visible.
  void fit() {
    qreal content = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && content < maxHeight_; b = b.next()) {
      content += blockBoundingRect(b).height();
    }
    const QMargins m = contentsMargins();
    const int frame = m.top() + m.bottom() + static_cast<int>(document()->documentMargin() * 2) + 2;
    const int height = std::clamp(static_cast<int>(content) + frame, 34, maxHeight_);
    // A new height causes another resizeEvent(), which calls fit() again. The comparison ends that
    // loop as soon as the height is settled.
    if (height != this->height()) setFixedHeight(height);
  }

  int maxHeight_;
};

// A collapsible section's header: an arrow that shows and hides the body.
QToolButton* makeSectionToggle(const QString& text, QWidget* body, QWidget* parent) {
  auto* toggle = new QToolButton(parent);
  toggle->setObjectName("sectionToggle");
  toggle->setText(text);
  toggle->setAccessibleName(text);
  toggle->setCheckable(true);
  toggle->setFocusPolicy(Qt::StrongFocus);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The body starts hidden to match the unchecked toggle and its right arrow; the slot below keeps
  // the three in step from then on.
  body->setVisible(false);
  QObject::connect(toggle, &QToolButton::toggled, body, [toggle, body](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    body->setVisible(open);
  });
  return toggle;
}

// The layout must stay a QVBoxLayout: the progress box, the setup guide and the diagnosis box
// fetch it with layout() and static_cast it to that type.
QFrame* makeSubPanel(QWidget* parent, const char* objectName = "subPanel") {
  auto* frame = new QFrame(parent);
  frame->setObjectName(objectName);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(6);
  return frame;
}

// Calls `onFocusOut` when the watched widget loses the keyboard focus.
class FocusOutFilter final : public QObject {
 public:
  // The parent owns the filter. Here it is the watched editor itself, so the two go away together.
  FocusOutFilter(QObject* parent, std::function<void()> onFocusOut)
      : QObject(parent), onFocusOut_(std::move(onFocusOut)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The callback runs before the widget handles the event. The event is then passed on, so the
    // editor still does its own focus-out work.
    if (event->type() == QEvent::FocusOut) onFocusOut_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onFocusOut_;
};

// The id is the key that links a pack's copy button, install button and saved caption, and it is
// what the setup controller receives on a click.
struct PackButtonText {
  const char* id;
  const char* copy;
  const char* install;
};
const PackButtonText kPackButtons[] = {
    {"wd14", "WD14導入コマンドをコピー", "WD14 Taggerを導入"},
    {"joycaption", "JoyCaption導入コマンドをコピー", "JoyCaptionを導入"},
    {"florence2", "Florence2導入コマンドをコピー", "Florence2を導入"},
    {"blip", "BLIP導入コマンドをコピー", "BLIPを導入"},
};

constexpr const char* kInstalling = "導入中...";

// Puts a line break between lines and none at the ends: "a" and "b" give "a\nb", and an empty list
// gives an empty string.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace

ExtractionPanel::ExtractionPanel(ExtractionController* controller, VisionSetupController* setup, QWidget* parent)
    : QWidget(parent), controller_(controller), setup_(setup) {
  setObjectName("extractionPanel");
  // Single shot and restarted by each edit, the timer fires once, 600 ms after the last change, so
  // typing a tag does not commit every letter.
  blocklistTimer_.setSingleShot(true);
  blocklistTimer_.setInterval(600);
  connect(&blocklistTimer_, &QTimer::timeout, this, &ExtractionPanel::commitBlocklist);
  // The widgets must exist before the signals are connected and before the first render(), because
  // the render methods use them without null checks. The call at the end shows the state the
  // controllers already have, without waiting for a signal.
  build();
  connect(controller_, &ExtractionController::stateChanged, this, &ExtractionPanel::render);
  connect(controller_, &ExtractionController::jobProgressChanged, this, &ExtractionPanel::renderProgress);
  connect(controller_, &ExtractionController::environmentChanged, this, &ExtractionPanel::render);
  connect(setup_, &VisionSetupController::stateChanged, this, &ExtractionPanel::render);
  render();
}

// Finds a button by its current caption and returns the first match, or null. renderActions()
// relies on this to enable buttons, so a caption changed in a build method must be changed there
// too. An install button shows another caption while its pack is being installed and is not found
// under its usual one during that time.
QPushButton* ExtractionPanel::button(const QString& text) const {
  for (QPushButton* b : buttons_) {
    if (b->text() == text) return b;
  }
  for (QPushButton* b : removedTagButtons_) {
    if (b->text() == text) return b;
  }
  for (const auto& [id, b] : requirementsButtons_) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

QPushButton* ExtractionPanel::modeChip(AnalysisMode mode) const {
  const auto it = modeChips_.find(mode);
  return it == modeChips_.end() ? nullptr : it->second;
}

QPushButton* ExtractionPanel::installButton(const std::string& packId) const {
  const auto it = installButtons_.find(packId);
  return it == installButtons_.end() ? nullptr : it->second;
}

QPushButton* ExtractionPanel::copyCommandButton(const std::string& packId) const {
  const auto it = copyButtons_.find(packId);
  return it == copyButtons_.end() ? nullptr : it->second;
}

QPushButton* ExtractionPanel::requirementsButton(const std::string& packId) const {
  const auto it = requirementsButtons_.find(packId);
  return it == requirementsButtons_.end() ? nullptr : it->second;
}

// Searches the lists in the order written here and returns the first value with a matching
// caption, so a caption used in two lists gives the earlier one. Lists whose box is hidden are
// skipped, and no match gives an empty string.
QString ExtractionPanel::lineValue(const QString& caption) const {
  if (caption == "Source") return source_->text();
  for (const LineList* list : {&vision_, &compact_, &visionDetails_, &refinement_}) {
    if (list->box->isHidden()) continue;
    for (const LineRow& row : list->shown) {
      if (!row.caption->isHidden() && row.caption->text() == caption) return row.value->text();
    }
  }
  return {};
}

// Looks only at blocks that renderDetails() has built. Until the section has been opened there are
// none, and the answer is an empty string even if the result has details.
QString ExtractionPanel::detailText(const QString& title) const {
  for (const auto& [blockTitle, view] : detailBlocks_) {
    if (blockTitle != title) continue;
    if (auto* text = qobject_cast<QPlainTextEdit*>(view)) return text->toPlainText();
    if (auto* label = qobject_cast<QLabel*>(view)) return label->text();
  }
  return {};
}

QPushButton* ExtractionPanel::addButton(const QString& text, QWidget* parent, const char* objectName) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(objectName);
  b->setAccessibleName(text);
  b->setCursor(Qt::PointingHandCursor);
  // With the Ignored policy a long caption is cut instead of widening the column; the tooltip then
  // shows it in full.
  b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  b->setToolTip(text);
  // Registers the button for lookup by caption. Buttons kept here live as long as the panel; those
  // rebuilt with each result go into their own containers, which are cleared on rebuild.
  buttons_.push_back(b);
  return b;
}

ExtractionPanel::LineList ExtractionPanel::makeLineList(QWidget* parent, const char* objectName) {
  LineList list;
  list.box = new QWidget(parent);
  list.box->setObjectName(objectName);
  list.rows = new QVBoxLayout(list.box);
  list.rows->setContentsMargins(0, 0, 0, 0);
  list.rows->setSpacing(3);
  // Stays hidden until setLines() gets at least one line, so an empty list takes no room in the
  // card.
  list.box->hide();
  return list;
}

void ExtractionPanel::setLines(LineList& list, const std::vector<LabeledValue>& lines) {
  list.box->setVisible(!lines.empty());
  // Visibility is set before this return, so it is right even when the lines are the same as
  // before.
  if (lines == list.lines) return;
  list.lines = lines;
  // Rows are reused; only missing ones are made, extra ones hidden.
  while (list.shown.size() < lines.size()) {
    auto* row = new QWidget(list.box);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    LineRow r;
    r.caption = makeLabel({}, "lineCaption", row, false);
    r.caption->setMinimumWidth(96);
    r.caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    r.value = makeClippedLabel({}, "lineValue", row);
    r.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    h->addWidget(r.caption, 0, Qt::AlignTop);
    h->addWidget(r.value, 1);
    list.rows->addWidget(row);
    list.shown.push_back(r);
  }
  // Going from five lines to two hides rows 2 to 4 and keeps them; going back to three shows row 2
  // again with new text. Hiding acts on the row widget, which is the parent of both labels, so the
  // spacing goes with it.
  for (std::size_t i = 0; i < list.shown.size(); ++i) {
    const bool shown = i < lines.size();
    list.shown[i].caption->parentWidget()->setVisible(shown);
    if (!shown) continue;
    setLabelText(list.shown[i].caption, lines[i].label);
    setLabelText(list.shown[i].value, lines[i].value);
    list.shown[i].value->setToolTip(toQString(lines[i].value));
  }
}

// ---------------------------------------------------------------------------

void ExtractionPanel::build() {
  // The order of the addWidget calls below is the order on screen. Sections that depend on the
  // result start hidden and are switched on by the render methods. The card's own title is hidden
  // because buildHeader() draws a title row with the badge beside it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* card = new CardWidget({}, {}, this);
  card->setAccessibleName("Prompt抽出");
  card->titleLabel()->hide();
  layout->addWidget(card);
  QVBoxLayout* body = card->body();
  body->setSpacing(10);

  body->addWidget(buildHeader(card));

  // Mode chips.
  auto* chips = new QWidget(card);
  chips->setObjectName("modeChips");
  chips->setAccessibleName("Prompt analysis mode");
  auto* chipRow = new QHBoxLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(6);
  modes_ = new QButtonGroup(chips);
  modes_->setExclusive(true);
  const std::pair<AnalysisMode, const char*> modes[] = {
      {AnalysisMode::Auto, "Auto"}, {AnalysisMode::Metadata, "Metadata"}, {AnalysisMode::ComfyuiVision, "ComfyUI Vision"}};
  for (const auto& [mode, label] : modes) {
    auto* chip = new QPushButton(label, chips);
    chip->setObjectName("modeChip");
    chip->setCheckable(true);
    chip->setAccessibleName(QString("Prompt analysis mode: ") + label);
    chip->setCursor(Qt::PointingHandCursor);
    // Each chip gets its caption's width first; what is left is shared.
    chip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    modes_->addButton(chip);
    chipRow->addWidget(chip, 1);
    modeChips_[mode] = chip;
    const AnalysisMode m = mode;
    // Connected to clicked, which setChecked() does not emit, so render() can move the check mark
    // without changing the mode again. The comparison drops a click on the chip that is already
    // chosen.
    connect(chip, &QPushButton::clicked, this, [this, m] {
      if (controller_->state().mode != m) controller_->setMode(m);
    });
  }
  body->addWidget(chips);

  body->addWidget(buildProgressBox(card));

  noneText_ = makeLabel(
      "この画像には生成情報が見つかりません。Vision解析にはWD14 Tagger / JoyCaption / Florence2 / "
      "BLIPなどのComfyUI追加nodeが必要です。",
      "noticeText", card);
  body->addWidget(noneText_);

  body->addWidget(buildSetupGuide(card));

  vision_ = makeLineList(card, "visionSummary");
  body->addWidget(vision_.box);
  compact_ = makeLineList(card, "settingsList");
  body->addWidget(compact_.box);
  body->addWidget(buildChecks(card));
  visionDetails_ = makeLineList(card, "visionDetails");
  body->addWidget(visionDetails_.box);
  refinement_ = makeLineList(card, "refinementList");
  body->addWidget(refinement_.box);
  body->addWidget(buildRefinedCards(card));
  body->addWidget(buildBlocklistSection(card));

  warningsBox_ = new QWidget(card);
  warningsList_ = new QVBoxLayout(warningsBox_);
  warningsList_->setContentsMargins(0, 0, 0, 0);
  warningsList_->setSpacing(4);
  warningsBox_->hide();
  body->addWidget(warningsBox_);

  body->addWidget(buildDetailsSection(card));
  body->addWidget(buildActions(card));
}

QWidget* ExtractionPanel::buildHeader(QWidget* parent) {
  auto* header = new QWidget(parent);
  auto* v = new QVBoxLayout(header);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* top = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  titles->addWidget(makeLabel("Analysis", "eyebrow", header, false));
  titles->addWidget(makeLabel("Prompt抽出", "cardTitle", header, false));
  top->addLayout(titles, 1);
  badge_ = makeLabel({}, "extractionBadge", header, false);
  badge_->setAccessibleName("抽出状態");
  top->addWidget(badge_, 0, Qt::AlignTop);
  v->addLayout(top);

  auto* summary = new QHBoxLayout();
  summary->setSpacing(8);
  summary->addWidget(makeLabel("Source", "lineCaption", header, false));
  source_ = makeClippedLabel({}, "sourceValue", header, false);
  summary->addWidget(source_, 1);
  v->addLayout(summary);
  imageName_ = makeClippedLabel({}, "imageName", header, false);
  v->addWidget(imageName_);
  return header;
}

QFrame* ExtractionPanel::buildProgressBox(QWidget* parent) {
  progressBox_ = makeSubPanel(parent, "analysisProgress");
  auto* layout = static_cast<QVBoxLayout*>(progressBox_->layout());
  auto* head = new QHBoxLayout();
  progressHeadline_ = makeClippedLabel({}, "strong", progressBox_);
  stop_ = addButton("解析を中止", progressBox_, "danger");
  // Replaces the Ignored policy from addButton(): next to a stretching headline the button would
  // otherwise be squeezed instead of keeping its caption's width.
  stop_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(stop_, &QPushButton::clicked, controller_, &ExtractionController::stopAnalysis);
  head->addWidget(progressHeadline_, 1);
  head->addWidget(stop_);
  layout->addLayout(head);
  progressBar_ = new QProgressBar(progressBox_);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(6);
  progressBar_->setAccessibleName("解析の進行状況");
  layout->addWidget(progressBar_);
  progressDetail_ = makeClippedLabel({}, "small", progressBox_);
  layout->addWidget(progressDetail_);
  progressSteps_ = makeClippedLabel({}, "stepLog", progressBox_);
  layout->addWidget(progressSteps_);
  // renderProgress() decides when the box appears, and also whether the bar shows a value or runs
  // as a busy bar.
  progressBox_->hide();
  return progressBox_;
}

QFrame* ExtractionPanel::buildSetupGuide(QWidget* parent) {
  guide_ = makeSubPanel(parent, "setupGuide");
  guide_->setAccessibleName("対応Vision解析ノード未導入");
  auto* layout = static_cast<QVBoxLayout*>(guide_->layout());
  layout->setSpacing(8);
  layout->addWidget(makeLabel("対応Vision解析ノード未導入", "guideTitle", guide_));
  layout->addWidget(makeLabel(
      "現在のComfyUIには、画像からPromptを抽出できる対応Vision解析ノードが見つかりません。 "
      "CLIPVisionEncode / CLIPVisionLoader などはIPAdapter等の特徴量抽出用であり、caption/tagsは返しません。 "
      "Prompt抽出には WD14 Tagger / JoyCaption / Florence2 / BLIP 系の導入が必要です。",
      "muted", guide_));

  // Each call adds a separate grid of name and note below the previous one. The name keeps its
  // width, and the note takes the rest and wraps.
  auto pairs = [&](const std::vector<std::pair<const char*, const char*>>& items) {
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(3);
    int row = 0;
    for (const auto& [name, note] : items) {
      grid->addWidget(makeLabel(name, "strongSmall", guide_, false), row, 0, Qt::AlignTop);
      grid->addWidget(makeClippedLabel(note, "small", guide_), row, 1);
      ++row;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
  };
  pairs({{"WD14 Tagger系", "anime / tag extraction向け"},
         {"JoyCaption系", "natural caption / detailed description向け"},
         {"Florence2系", "general vision caption向け"},
         {"BLIP系", "basic caption向け"}});
  pairs({{"アニメ/二次元画像中心", "WD14 Tagger + JoyCaption"}, {"汎用画像も扱う", "Florence2"}, {"軽量構成", "BLIP"}});

  auto* paths = new QGridLayout();
  paths->setHorizontalSpacing(10);
  paths->setVerticalSpacing(3);
  paths->addWidget(makeLabel("ComfyUI root", "lineCaption", guide_, false), 0, 0);
  rootValue_ = makeClippedLabel({}, "pathValue", guide_, false);
  rootValue_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  paths->addWidget(rootValue_, 0, 1);
  paths->addWidget(makeLabel("custom_nodes", "lineCaption", guide_, false), 1, 0);
  customNodesValue_ = makeClippedLabel({}, "pathValue", guide_, false);
  customNodesValue_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  paths->addWidget(customNodesValue_, 1, 1);
  paths->setColumnStretch(1, 1);
  layout->addLayout(paths);

  auto* actions = new QGridLayout();
  actions->setSpacing(6);
  openFolder_ = addButton("custom_nodesフォルダを開く", guide_);
  connect(openFolder_, &QPushButton::clicked, setup_, &VisionSetupController::openCustomNodes);
  diagnose_ = addButton("インストール状態診断", guide_);
  connect(diagnose_, &QPushButton::clicked, setup_, &VisionSetupController::diagnoseVisionInstall);
  // The captions are long: one button per row, so none is cut in a narrow column.
  actions->addWidget(openFolder_, 0, 0, 1, 2);
  actions->addWidget(diagnose_, 1, 0, 1, 2);
  managerToggle_ = addButton("ComfyUI Managerで導入する手順を表示", guide_);
  managerToggle_->setCheckable(true);
  actions->addWidget(managerToggle_, 2, 0, 1, 2);
  int cell = 0;
  for (const PackButtonText& p : kPackButtons) {
    QPushButton* copy = addButton(p.copy, guide_);
    const std::string id = p.id;
    connect(copy, &QPushButton::clicked, this, [this, id] { setup_->copyVisionInstallCommand(id); });
    // Rows 0 to 2 hold the buttons above, the four packs take rows 3 to 6, and the redetect button
    // is placed at row 7. A fifth pack would land on row 7 as well, so that number must grow with
    // the table.
    actions->addWidget(copy, 3 + cell, 0, 1, 2);
    copyButtons_[id] = copy;
    ++cell;
  }
  redetect_ = addButton("再検出", guide_);
  connect(redetect_, &QPushButton::clicked, setup_, &VisionSetupController::redetectVisionNodes);
  actions->addWidget(redetect_, 7, 0, 1, 2);
  layout->addLayout(actions);

  auto* installers = new QGridLayout();
  installers->setSpacing(6);
  cell = 0;
  for (const PackButtonText& p : kPackButtons) {
    QPushButton* install = addButton(p.install, guide_);
    const std::string id = p.id;
    connect(install, &QPushButton::clicked, this, [this, id] { setup_->installVisionNode(id); });
    // Fills two columns row by row: wd14 at 0,0, joycaption at 0,1, florence2 at 1,0 and blip at
    // 1,1.
    installers->addWidget(install, cell / 2, cell % 2);
    installButtons_[id] = install;
    // Keeps the normal caption, because renderGuide() overwrites the button's text during an
    // install and needs it to restore the button afterwards.
    installLabels_[id] = p.install;
    ++cell;
  }
  layout->addLayout(installers);
  // A clone or a diagnosis may take a while: say so until it reports.
  setupProgress_ = new QWidget(guide_);
  auto* progress = new QVBoxLayout(setupProgress_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(4);
  setupProgressText_ = makeClippedLabel({}, "small", setupProgress_);
  installBar_ = new QProgressBar(setupProgress_);
  // Equal minimum and maximum make a busy bar; a clone or a diagnosis reports no percentage here.
  installBar_->setRange(0, 0);
  installBar_->setTextVisible(false);
  installBar_->setFixedHeight(6);
  installBar_->setAccessibleName("Vision nodeセットアップの進行状況");
  progress->addWidget(setupProgressText_);
  progress->addWidget(installBar_);
  setupProgress_->hide();
  layout->addWidget(setupProgress_);
  layout->addWidget(makeLabel(
      "導入ボタンは確認後にgit cloneのみ実行します。追加依存が必要な場合はComfyUI Managerまたは各READMEを確認してください。 "
      "ComfyUI起動ログで ImportError / ModuleNotFoundError が出ていないかも確認してください。",
      "small", guide_));

  diagnosisBox_ = makeSubPanel(guide_, "diagnosisBox");
  diagnosisList_ = static_cast<QVBoxLayout*>(diagnosisBox_->layout());
  // This heading must stay the layout's first item: renderDiagnosis() removes everything from
  // index 1 on and leaves index 0.
  diagnosisList_->addWidget(makeLabel("インストール状態診断", "sectionHeader", diagnosisBox_, false));
  diagnosisBox_->hide();
  layout->addWidget(diagnosisBox_);

  managerSteps_ = new QWidget(guide_);
  managerSteps_->setObjectName("managerSteps");
  auto* steps = new QVBoxLayout(managerSteps_);
  steps->setContentsMargins(0, 0, 0, 0);
  steps->setSpacing(3);
  steps->addWidget(makeLabel("ComfyUI Managerが入っている場合", "strongSmall", managerSteps_));
  int n = 1;
  for (const char* step : {"ManagerからCustom Nodes Managerを開く", "検索欄で WD14 / JoyCaption / Florence2 / BLIP を検索",
                           "Install後にComfyUIを再起動", "このアプリ側で「再検出」を押す"}) {
    steps->addWidget(makeLabel(QString::number(n++) + ". " + step, "small", managerSteps_));
  }
  managerSteps_->hide();
  layout->addWidget(managerSteps_);
  // The steps open and close through the button alone. No render method touches them, so they stay
  // as the user left them.
  connect(managerToggle_, &QPushButton::toggled, managerSteps_, &QWidget::setVisible);
  return guide_;
}

QFrame* ExtractionPanel::buildChecks(QWidget* parent) {
  checks_ = new QFrame(parent);
  checks_->setObjectName("checkStrip");
  checks_->setAccessibleName("Prompt extraction QA summary");
  auto* grid = new QGridLayout(checks_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  // renderResult() pairs these cells with the entries of summarizeExtraction() by index, not by
  // name. The order here must match that function's order, or a state appears under the wrong
  // label.
  const char* labels[] = {"Positive", "Negative", "Seed", "Steps", "CFG", "Size", "Sampler", "Scheduler", "Checkpoint"};
  int i = 0;
  for (const char* label : labels) {
    auto* cell = new QFrame(checks_);
    cell->setObjectName("checkCell");
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(8, 4, 8, 4);
    v->setSpacing(0);
    auto* name = makeLabel(label, "checkLabel", cell, false);
    auto* state = makeLabel({}, "checkState", cell, false);
    v->addWidget(name);
    v->addWidget(state);
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(cell, i / 3, i % 3);
    checkCells_.emplace_back(name, state);
    ++i;
  }
  checks_->hide();
  return checks_;
}

QWidget* ExtractionPanel::buildRefinedCards(QWidget* parent) {
  refinedCards_ = new QWidget(parent);
  auto* v = new QVBoxLayout(refinedCards_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  // Both cards are built the same way, and the view is returned through the reference. It must
  // remain a TextBlockView, because renderResult() casts the plain pointer back to that type,
  // which only this source file knows.
  auto card = [&](const char* title, QPlainTextEdit*& view) {
    QFrame* frame = makeSubPanel(refinedCards_, "refinedCard");
    frame->setAccessibleName(title);
    frame->layout()->addWidget(makeLabel(title, "sectionHeader", frame, false));
    auto* text = new TextBlockView(frame, 160);
    text->setAccessibleName(title);
    frame->layout()->addWidget(text);
    view = text;
    v->addWidget(frame);
  };
  card("Refined Positive", refinedPositive_);
  card("Refined Negative", refinedNegative_);
  refinedCards_->hide();
  return refinedCards_;
}

QWidget* ExtractionPanel::buildBlocklistSection(QWidget* parent) {
  auto* section = new QWidget(parent);
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  blocklistBody_ = new QWidget(section);
  auto* body = new QVBoxLayout(blocklistBody_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(4);
  blocklistToggle_ = makeSectionToggle("Prompt整形設定", blocklistBody_, section);
  v->addWidget(blocklistToggle_);
  body->addWidget(makeLabel("Blocklist", "lineCaption", blocklistBody_, false));
  blocklist_ = new QPlainTextEdit(blocklistBody_);
  blocklist_->setObjectName("blocklistEditor");
  blocklist_->setAccessibleName("Blocklist");
  blocklist_->setTabChangesFocus(true);
  blocklist_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  blocklist_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  blocklist_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Room for three lines of text in the current font, plus 22 pixels for what surrounds them. More
  // lines scroll.
  blocklist_->setFixedHeight(blocklist_->fontMetrics().lineSpacing() * 3 + 22);
  // Each edit restarts the wait. When render() fills the field it blocks the field's signals, so
  // its own text does not start a commit.
  connect(blocklist_, &QPlainTextEdit::textChanged, this, [this] { blocklistTimer_.start(); });
  // Leaving the field takes what was typed at once and shows it tidied.
  blocklist_->installEventFilter(new FocusOutFilter(blocklist_, [this] {
    // A pending edit is committed first, so that the stored list is up to date. The marker then
    // replaces the remembered list: render() rewrites the field only when the stored list differs
    // from blocklistShown_, and without the marker an edit that leaves the stored list unchanged,
    // such as an extra comma, could stay in the field as typed.
    if (blocklistTimer_.isActive()) commitBlocklist();
    blocklistShown_ = {"\x01"};  // show the stored list again
    render();
  }));
  body->addWidget(blocklist_);
  body->addWidget(makeLabel("カンマまたは改行で区切ります。整形時にこれらのタグを除外します。", "small", blocklistBody_));
  v->addWidget(blocklistBody_);
  return section;
}

QWidget* ExtractionPanel::buildDetailsSection(QWidget* parent) {
  detailsSection_ = new QWidget(parent);
  auto* v = new QVBoxLayout(detailsSection_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  detailsBody_ = new QWidget(detailsSection_);
  detailsList_ = new QVBoxLayout(detailsBody_);
  detailsList_->setContentsMargins(0, 0, 0, 0);
  detailsList_->setSpacing(8);
  detailsToggle_ = makeSectionToggle("詳細metadata / Vision結果 / 長文Prompt", detailsBody_, detailsSection_);
  // Opening the section builds blocks that were put off while it was closed. The toggle's own slot
  // was connected first, so the body is already visible at this point. Closing keeps the blocks,
  // and opening again without a new result costs nothing.
  connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
    if (open) renderDetails();
  });
  v->addWidget(detailsToggle_);
  v->addWidget(detailsBody_);
  detailsSection_->hide();
  return detailsSection_;
}

QWidget* ExtractionPanel::buildActions(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("extractionActions");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 4, 0, 0);
  v->setSpacing(6);
  noAnalyzer_ = makeLabel("実行可能な画像→テキスト解析ノードがありません。", "warningText", box);
  noAnalyzer_->hide();
  v->addWidget(noAnalyzer_);

  auto* grid = new QGridLayout();
  grid->setSpacing(6);
  QPushButton* analyse = addButton("Prompt抽出", box, "primary");
  connect(analyse, &QPushButton::clicked, this, [this] { controller_->runAnalysis(); });
  QPushButton* vision = addButton("Vision解析", box);
  connect(vision, &QPushButton::clicked, this, [this] {
    // The mode is switched first, so the chips show what is being run. The analysis also receives
    // the mode as an argument and does not depend on the chip.
    if (controller_->state().mode != AnalysisMode::ComfyuiVision) controller_->setMode(AnalysisMode::ComfyuiVision);
    controller_->runAnalysis(AnalysisMode::ComfyuiVision);
  });
  grid->addWidget(analyse, 0, 0);
  grid->addWidget(vision, 0, 1);
  QPushButton* apply = addButton("Prompt欄へ反映", box);
  connect(apply, &QPushButton::clicked, controller_, &ExtractionController::applyExtractedPrompts);
  QPushButton* settings = addButton("設定も反映", box);
  connect(settings, &QPushButton::clicked, controller_, &ExtractionController::applyExtractedSettings);
  grid->addWidget(apply, 1, 0);
  grid->addWidget(settings, 1, 1);
  QPushButton* refine = addButton("整形", box);
  connect(refine, &QPushButton::clicked, controller_, &ExtractionController::refineCurrentResult);
  QPushButton* applyRefined = addButton("整形Promptを反映", box);
  // Goes through the panel and not straight to the controller, because the user may first have to
  // choose which prompts to replace.
  connect(applyRefined, &QPushButton::clicked, this, &ExtractionPanel::onApplyRefined);
  grid->addWidget(refine, 2, 0);
  grid->addWidget(applyRefined, 2, 1);
  v->addLayout(grid);

  chooseApply_ = addButton("反映方法を選択", box);
  chooseApply_->setCheckable(true);
  connect(chooseApply_, &QPushButton::clicked, this, [this] {
    // choicesOpen_ is the truth for whether the choices are open. The click has already flipped
    // the button's check mark, and render() sets it again from this flag, closing it if a choice
    // no longer applies.
    choicesOpen_ = !choicesOpen_;
    render();
  });
  v->addWidget(chooseApply_);
  choices_ = new QFrame(box);
  choices_->setObjectName("applyChoices");
  choices_->setAccessibleName("整形Promptの反映方法");
  auto* choiceGrid = new QGridLayout(choices_);
  choiceGrid->setContentsMargins(10, 8, 10, 8);
  choiceGrid->setSpacing(6);
  const std::pair<const char*, const char*> choices[] = {
      {"両方上書き", "both"}, {"Positiveのみ", "positive"}, {"Negativeのみ", "negative"}, {"キャンセル", "cancel"}};
  int cell = 0;
  for (const auto& [label, scope] : choices) {
    QPushButton* b = addButton(label, choices_);
    const std::string s = scope;
    connect(b, &QPushButton::clicked, this, [this, s] {
      // Cleared before the controller is called, so a render started by that call already shows
      // the choices closed. The render() at the end covers a call that emits nothing. The cancel
      // button takes the same path with its own scope word.
      choicesOpen_ = false;
      controller_->applyRefinedPrompt(s);
      render();
    });
    choiceGrid->addWidget(b, cell / 2, cell % 2);
    ++cell;
  }
  choices_->hide();
  v->addWidget(choices_);

  auto* copies = new QGridLayout();
  copies->setSpacing(6);
  QPushButton* copyRefined = addButton("整形Promptをコピー", box);
  connect(copyRefined, &QPushButton::clicked, controller_, &ExtractionController::copyRefinedPrompt);
  QPushButton* copyResult = addButton("抽出結果をコピー", box);
  connect(copyResult, &QPushButton::clicked, controller_, &ExtractionController::copyExtractionResult);
  copies->addWidget(copyRefined, 0, 0);
  copies->addWidget(copyResult, 0, 1);
  QPushButton* clear = addButton("クリア", box, "danger");
  connect(clear, &QPushButton::clicked, controller_, &ExtractionController::clearExtraction);
  copies->addWidget(clear, 1, 0, 1, 2);
  v->addLayout(copies);
  QPushButton* fromImage = addButton("この画像から生成", box);
  fromImage->setToolTip("この画像を元画像にしてimg2imgを選び、抽出したPromptをPrompt欄に入れます。");
  connect(fromImage, &QPushButton::clicked, this, [this] {
    // Read at the moment of the click, so the signal carries the prompts of the current result and
    // not those known when the button was built.
    const ExtractionResult& r = controller_->state().result;
    emit generateFromImageRequested(r.positivePrompt, r.negativePrompt);
  });
  v->addWidget(fromImage);
  return box;
}

// ---------------------------------------------------------------------------

void ExtractionPanel::render() {
  // May run at any time and any number of times. Nearly every step below compares before it
  // writes, so a signal that changes nothing here causes no new layout and does not disturb a
  // selection.
  const ExtractionState& s = controller_->state();
  const ExtractionBadge b = extractionBadge(s.result.status, s.busy);
  setLabelText(badge_, b.label);
  setStyleProperty(badge_, "tone", toQString(b.tone));

  setLabelText(source_, extractionSourceLabel(s.result.metadataSource, s.result.status, s.busy));
  // An empty path hides the label and leaves its old text in place, which is replaced before it is
  // shown again. Only the file name is displayed; the tooltip holds the full path.
  imageName_->setVisible(!s.imagePath.empty());
  if (!s.imagePath.empty()) {
    const QString path = toQString(s.imagePath);
    setLabelText(imageName_, QFileInfo(path).fileName());
    if (imageName_->toolTip() != path) imageName_->setToolTip(path);
  }
  for (const auto& [mode, chip] : modeChips_) {
    const bool chosen = mode == s.mode;
    if (chip->isChecked() != chosen) {
      // Blocked so that bringing the chip into line with the state is not announced as a toggle.
      // The exclusive group refuses to uncheck its checked chip; the old one goes off when the
      // chosen one is turned on, so the order of the map does not matter.
      const QSignalBlocker block(chip);
      chip->setChecked(chosen);
    }
    // One Tab stop for the group, on the chosen chip; the arrow keys move between chips.
    const Qt::FocusPolicy policy = chosen ? Qt::StrongFocus : Qt::ClickFocus;
    if (chip->focusPolicy() != policy) chip->setFocusPolicy(policy);
  }
  renderProgress();
  noneText_->setVisible(s.result.status == ExtractionStatus::None);
  renderGuide(s);
  // shownResult_ is empty at first, so the first render always draws the result. Afterwards an
  // equal result is skipped, which keeps scroll positions and open texts while other parts of the
  // state change.
  if (!shownResult_ || *shownResult_ != s.result) {
    renderResult(s.result);
    shownResult_ = s.result;
  }

  // The blocklist field follows the stored list unless the user is typing in it.
  const std::vector<std::string>& stored = controller_->environment().blocklist;
  // All three tests are needed. The first avoids needless writes, the second leaves the field
  // alone while the user is in it, and the third protects an edit still waiting for its commit,
  // which would otherwise be overwritten by the older stored list.
  if (stored != blocklistShown_ && !blocklist_->hasFocus() && !blocklistTimer_.isActive()) {
    blocklistShown_ = stored;
    std::string joined;
    for (const std::string& tag : stored) joined += (joined.empty() ? "" : ", ") + tag;
    // Without the block, textChanged would start the timer, and the stored list would be committed
    // back 600 ms later as if the user had typed it.
    const QSignalBlocker block(blocklist_);
    if (blocklist_->toPlainText() != toQString(joined)) blocklist_->setPlainText(toQString(joined));
  }
  renderActions(s);
}

void ExtractionPanel::renderProgress() {
  const AnalysisProgressView view = analysisProgressView(controller_->state());
  progressBox_->setVisible(view.visible);
  // A hidden box keeps its old texts; they are refreshed before it is seen again, since visibility
  // and texts are set in the same call.
  if (!view.visible) return;
  setLabelText(progressHeadline_, view.headline);
  setLabelText(progressDetail_, view.detail);
  setLabelText(progressSteps_, joinedLines(view.steps));
  progressSteps_->setVisible(!view.steps.empty());
  if (view.determinate) {
    // The bar counts in thousandths: a value of 250 is a quarter. A maximum of 0 marks the busy
    // bar, so the range is written only when the bar changes from one kind to the other.
    if (progressBar_->maximum() != 1000) progressBar_->setRange(0, 1000);
    progressBar_->setValue(view.value);
  } else if (progressBar_->maximum() != 0) {
    progressBar_->setRange(0, 0);  // busy
  }
}

void ExtractionPanel::renderGuide(const ExtractionState& s) {
  const bool shown = s.result.status == ExtractionStatus::UnsupportedNode;
  guide_->setVisible(shown);
  // The rest is skipped while the guide is hidden. It catches up when the status changes, because
  // render() calls this method each time.
  if (!shown) return;
  const ExtractionEnvironment& env = controller_->environment();
  const VisionInstallPaths paths = resolveVisionInstallPaths(env.config, env.detection);
  setLabelText(rootValue_, paths.comfyRoot.empty() ? std::string("未検出") : paths.comfyRoot);
  rootValue_->setToolTip(toQString(paths.comfyRoot));
  setLabelText(customNodesValue_,
               paths.customNodesDirectory.empty() ? std::string("未解決") : paths.customNodesDirectory);
  customNodesValue_->setToolTip(toQString(paths.customNodesDirectory));
  // The copy buttons are enabled only when a custom_nodes folder was resolved; the label above
  // shows a placeholder text otherwise.
  for (const auto& [id, copy] : copyButtons_) copy->setEnabled(!paths.customNodesDirectory.empty());

  const ExtractionActionRules rules = extractionActionRules(s, setup_->state());
  // Redetection follows the same rule as starting an analysis. The recommendation is shown in
  // three ways: as a style property for the eye, as an accessible description for screen readers
  // and as a tooltip.
  redetect_->setEnabled(rules.analyse);
  setStyleProperty(redetect_, "recommended", setup_->state().rescanRecommended ? "true" : "false");
  redetect_->setAccessibleDescription(setup_->state().rescanRecommended ? "推奨: ComfyUIの再起動後に押してください" : "");
  redetect_->setToolTip(setup_->state().rescanRecommended ? "推奨: ComfyUIの再起動後に押してください" : "再検出");
  for (const auto& [id, install] : installButtons_) {
    // Only the pack being installed changes its caption, while rules.install enables or disables
    // all install buttons together. The accessible name keeps the pack's name in front, since the
    // busy caption alone does not say which pack it means.
    const bool running = setup_->state().installingPack && *setup_->state().installingPack == id;
    const QString label = running ? QString(kInstalling) : installLabels_[id];
    if (install->text() != label) install->setText(label);
    install->setAccessibleName(running ? installLabels_[id] + " " + kInstalling : label);
    install->setEnabled(rules.install);
  }
  diagnose_->setEnabled(!setup_->state().diagnosing);
  // One bar serves both jobs. If both are under way, the text names the install, because that case
  // is tested first.
  setupProgress_->setVisible(setup_->state().installingPack.has_value() || setup_->state().diagnosing);
  if (setup_->state().installingPack) {
    // An id missing from the pack table is shown as it is, so the line is never without a name.
    const VisionPackInfo* pack = findVisionPack(*setup_->state().installingPack);
    setLabelText(setupProgressText_, (pack ? pack->shortLabel : *setup_->state().installingPack) + "をgit cloneしています...");
  } else if (setup_->state().diagnosing) {
    setLabelText(setupProgressText_, "インストール状態を診断しています...");
  }
  renderDiagnosis(s.result);
}

void ExtractionPanel::renderDiagnosis(const ExtractionResult& result) {
  const std::vector<DiagnosisPackView> packs = diagnosisPackViews(result);
  diagnosisBox_->setVisible(!packs.empty());
  // Called from both renderGuide() and renderResult(); this comparison makes the second call of
  // the same render cheap and keeps the requirements buttons, and their focus, while the diagnosis
  // is unchanged.
  if (packs == diagnosisShown_) return;
  diagnosisShown_ = packs;
  // Everything after the heading is rebuilt.
  while (diagnosisList_->count() > 1) {
    // Always index 1, because the remaining items move up after each removal. takeAt() hands over
    // the layout item but not its widget, so each is disposed of separately. The widget is hidden
    // at once and deleted later, as a click on one of its buttons may still be running.
    QLayoutItem* item = diagnosisList_->takeAt(1);
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // These pointers refer to buttons that are about to be deleted, and button() searches this map,
  // so it must be emptied before the new buttons are made.
  requirementsButtons_.clear();
  // Start of the Tab chain: the requirements buttons are created late and would otherwise come
  // after everything else. Each new one is placed after the last, so focus goes from the BLIP
  // install button to the first pack's button and on to the next.
  QWidget* previous = installButtons_["blip"];
  for (const DiagnosisPackView& pack : packs) {
    auto* block = new QFrame(diagnosisBox_);
    block->setObjectName("diagnosisPack");
    block->setProperty("status", toQString(pack.status));
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(2);
    auto* head = new QHBoxLayout();
    head->addWidget(makeClippedLabel(toQString(pack.label), "strongSmall", block, false), 1);
    auto* status = makeLabel(toQString(pack.status), "packStatus", block, false);
    status->setProperty("status", toQString(pack.status));
    head->addWidget(status);
    v->addLayout(head);
    v->addWidget(makeClippedLabel(toQString(pack.message), "small", block));
    for (const std::string& line : pack.lines) v->addWidget(makeClippedLabel(toQString(line), "monoSmall", block));
    if (pack.hasRequirements) {
      auto* req = new QPushButton("requirementsを導入", block);
      req->setObjectName("small");
      req->setAccessibleName(toQString(pack.label) + " requirementsを導入");
      req->setCursor(Qt::PointingHandCursor);
      const std::string id = pack.id;
      connect(req, &QPushButton::clicked, this, [this, id] { setup_->installVisionRequirements(id); });
      v->addWidget(req, 0, Qt::AlignLeft);
      requirementsButtons_[pack.id] = req;
      if (previous) QWidget::setTabOrder(previous, req);
      previous = req;
    }
    diagnosisList_->addWidget(block);
  }
}

void ExtractionPanel::renderResult(const ExtractionResult& r) {
  setLines(vision_, visionSummaryLines(r));
  setLines(compact_, compactSettingsList(r.extractedSettings));

  // Before the first analysis the strip would show nine missing values, so it is left out while
  // the status is Idle.
  checks_->setVisible(r.status != ExtractionStatus::Idle);
  const std::vector<ExtractionCheck> checks = summarizeExtraction(r);
  // Stops at the shorter of the two lists, so a difference in length cannot read past either end;
  // cells without an entry keep their old state.
  for (std::size_t i = 0; i < checkCells_.size() && i < checks.size(); ++i) {
    QLabel* state = checkCells_[i].second;
    setLabelText(state, checks[i].extracted ? "OK" : "未抽出");
    QWidget* cell = state->parentWidget();
    // Both the cell and its state label carry the property, so the style sheet can colour the
    // frame and the text separately.
    setStyleProperty(cell, "extracted", checks[i].extracted ? "true" : "false");
    setStyleProperty(state, "extracted", checks[i].extracted ? "true" : "false");
    const QString tip = toQString(checks[i].value);
    if (cell->toolTip() != tip) cell->setToolTip(tip);
    cell->setAccessibleName(toQString(checks[i].label) + (checks[i].extracted ? " OK" : " 未抽出"));
  }

  setLines(visionDetails_, visionDetailLines(r));
  setLines(refinement_, refinementLines(r));
  const bool refined = resultHasRefinedPrompt(r);
  refinedCards_->setVisible(refined);
  if (refined) {
    // The cast holds because buildRefinedCards() stores only TextBlockView objects in these two
    // members. When just one of the prompts exists, the other box is emptied so that it does not
    // keep the text of an earlier result.
    static_cast<TextBlockView*>(refinedPositive_)->setText(toQString(r.refinedPositivePrompt.value_or("")));
    static_cast<TextBlockView*>(refinedNegative_)->setText(toQString(r.refinedNegativePrompt.value_or("")));
  }

  // The labels are rebuilt only when the warnings differ. takeAt(0) returns null once the layout
  // is empty, which ends the loop.
  if (r.warnings != warningsShown_) {
    warningsShown_ = r.warnings;
    while (QLayoutItem* item = warningsList_->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    for (const std::string& warning : r.warnings) {
      warningsList_->addWidget(makeClippedLabel(toQString(warning), "warningLine", warningsBox_));
    }
  }
  warningsBox_->setVisible(!r.warnings.empty());

  detailsSection_->setVisible(hasExtractionDetails(r));
  // Marked before the check, so that a closed section remembers it is out of date and rebuilds
  // when opened.
  detailsDirty_ = true;
  // Visibility is asked relative to the section: the answer is whether the toggle has the body
  // open, even if the panel or its window is not on screen at the moment.
  if (detailsBody_->isVisibleTo(detailsSection_)) renderDetails();
  renderDiagnosis(r);
}

void ExtractionPanel::renderDetails() {
  // Reached from the toggle and from renderResult(); the flag lets whichever comes first do the
  // work and makes the other return.
  if (!detailsDirty_) return;
  detailsDirty_ = false;
  // A focused "+ Blocklist" button keeps the focus on its successor row.
  const bool hadFocus = detailsBody_->isAncestorOf(QApplication::focusWidget());
  // The focus is noted before this loop, because hiding the focused button moves the focus
  // elsewhere and the question could no longer be answered. Deletion is deferred: a click on a
  // blocklist button can lead here while that button's slot is still running.
  while (QLayoutItem* item = detailsList_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // Both lists point into the widgets just removed, and detailText() and button() read them, so
  // they are emptied before the new blocks are added.
  detailBlocks_.clear();
  removedTagButtons_.clear();
  // Taken from the controller and not from shownResult_, which render() updates only after
  // renderResult() has returned; during that call it still holds the previous result.
  const ExtractionResult& r = controller_->state().result;
  QWidget* previous = detailsToggle_;
  for (const DetailBlock& d : extractionDetailBlocks(r)) {
    auto* block = new QWidget(detailsBody_);
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addWidget(makeClippedLabel(toQString(d.title), "detailTitle", block, false), 1);
    if (!d.badge.empty()) head->addWidget(makeLabel(toQString(d.badge), "pill", block, false));
    v->addLayout(head);
    QWidget* content = nullptr;
    // Long texts get a box that grows to 180 pixels and then scrolls; short ones get a plain
    // label. An empty long text shows "--", so the block does not look as if it failed to load.
    if (d.longText) {
      auto* text = new TextBlockView(block, 180);
      text->setAccessibleName(toQString(d.title));
      text->setText(toQString(d.text.empty() ? std::string("--") : d.text));
      content = text;
    } else {
      auto* label = makeClippedLabel(toQString(d.text), "lineValue", block);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      content = label;
    }
    v->addWidget(content);
    detailsList_->addWidget(block);
    // detailText() tells the two kinds of content apart by their Qt type, so a new kind of widget
    // here also needs a branch there.
    detailBlocks_.emplace_back(toQString(d.title), content);

    // The removed tags are attached to one block, found by its exact title. If
    // extractionDetailBlocks() names it differently, the buttons below are not built.
    if (d.title == "Prompt refinement categories") {
      auto* removed = new QWidget(detailsBody_);
      auto* rv = new QVBoxLayout(removed);
      rv->setContentsMargins(0, 0, 0, 0);
      rv->setSpacing(4);
      rv->addWidget(makeLabel("removed tags", "detailTitle", removed, false));
      const std::vector<std::string> tags = removedRefinementTags(r);
      if (tags.empty()) rv->addWidget(makeLabel("--", "lineValue", removed, false));
      auto* grid = new QGridLayout();
      grid->setSpacing(4);
      int cell = 0;
      for (const std::string& tag : tags) {
        const QString label = toQString(tag) + " + Blocklist";
        auto* b = new QPushButton(label, removed);
        b->setObjectName("small");
        b->setAccessibleName(label);
        b->setToolTip(label);
        b->setCursor(Qt::PointingHandCursor);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The tag is captured by value: adding it can replace the result and rebuild this list,
        // and the text must outlive both.
        connect(b, &QPushButton::clicked, this, [this, tag] { controller_->addBlocklistTag(tag); });
        // Two buttons per row: the third tag goes to row 1, column 0.
        grid->addWidget(b, cell / 2, cell % 2);
        removedTagButtons_.push_back(b);
        // Chains the buttons behind the section's toggle in Tab order, since widgets created later
        // would otherwise be reached last.
        QWidget::setTabOrder(previous, b);
        previous = b;
        ++cell;
      }
      rv->addLayout(grid);
      detailsList_->addWidget(removed);
    }
  }
  // The button that had the focus is gone, so the focus goes to the section's toggle. The rebuilt
  // tag buttons come next in the Tab order, which leaves a keyboard user close to where they were.
  if (hadFocus) detailsToggle_->setFocus();
}

void ExtractionPanel::renderActions(const ExtractionState& s) {
  // The rules are worked out in one place from the extraction state and the setup state, so a
  // running install or analysis can affect all buttons consistently.
  const ExtractionActionRules rules = extractionActionRules(s, setup_->state());
  noAnalyzer_->setVisible(showsNoExecutableAnalyzerNotice(s.mode, s.result));
  // A caption that matches no button is passed over silently, so a misspelt one shows up only as a
  // button whose state does not change.
  auto enable = [this](const char* text, bool on) {
    if (QPushButton* b = button(text)) b->setEnabled(on);
  };
  enable("Prompt抽出", rules.analyse);
  enable("Vision解析", rules.analyse);
  enable("Prompt欄へ反映", rules.applyPrompts);
  enable("設定も反映", rules.applySettings);
  enable("整形", rules.refine);
  enable("整形Promptを反映", rules.applyRefined);
  enable("整形Promptをコピー", rules.copyRefined);
  enable("抽出結果をコピー", rules.copyResult);
  // Needs an image and an idle controller but no finished extraction, so the prompts sent along
  // may be empty.
  enable("この画像から生成", !s.imagePath.empty() && !s.busy);

  const bool choiceApplies =
      rules.applyRefined && refinedApplyNeedsChoice(controller_->environment().positivePrompt, controller_->environment().negativePrompt);
  // Resets the flag and does not merely hide the choices, or they would spring open by themselves
  // the next time a choice applies.
  if (!choiceApplies) choicesOpen_ = false;
  chooseApply_->setVisible(choiceApplies);
  {
    // The check mark is set from the flag without announcing a toggle; only a real click may
    // change the flag.
    const QSignalBlocker block(chooseApply_);
    chooseApply_->setChecked(choicesOpen_);
  }
  choices_->setVisible(choicesOpen_);
}

void ExtractionPanel::onApplyRefined() {
  // The same test as in renderActions(), so the choices opened here are not closed again by the
  // render() that follows, as long as the refined prompt can be applied. When no choice is needed,
  // both prompts are applied at once.
  if (refinedApplyNeedsChoice(controller_->environment().positivePrompt, controller_->environment().negativePrompt)) {
    choicesOpen_ = true;
    render();
    // Comes after render(), which makes the choices visible, so that a keyboard user lands on the
    // first of them.
    if (QPushButton* first = button("両方上書き")) first->setFocus();
    return;
  }
  controller_->applyRefinedPrompt("both");
}

void ExtractionPanel::commitBlocklist() {
  // Stopped first, so a commit made on leaving the field is not repeated when the timer would have
  // run out. render() also treats an active timer as an unsaved edit, and it may run during the
  // call below.
  blocklistTimer_.stop();
  controller_->setBlocklistFromText(fromQString(blocklist_->toPlainText()));
}

}  // namespace varnook::frontend
