/*
 * Builds the five pages of the settings card once, in the constructor, and from then on brings
 * them up to date from the controllers' state. User input goes the other way: a widget's signal
 * calls a controller or a shell callback, and the change comes back through shell_.watch, which
 * runs render. A refresh must not pass for user input, so line edits and the autosave switch are
 * written with their signals blocked. Buttons, button ids and stack pages share one index, so all
 * three have to keep the same order.
 */
#include "frontend/ui/shell/settings_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStyle>

#include "base/text/unicode_text.h"
#include "frontend/comfy/config_controller.h"
#include "frontend/comfy/paths_controller.h"
#include "frontend/common/notices_controller.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/mode_controller.h"
#include "frontend/services/clipboard.h"
#include "frontend/shell/settings_view_model.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/widget_text.h"
#include "frontend/ui/generation/model_library_panel.h"
#include "frontend/ui/shell/server_list_section.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// A framed group inside a tab, with an optional title and a badge beside it.
QFrame* makeSection(const QString& title, QWidget* parent, QLabel** badge = nullptr) {
  auto* frame = new QFrame(parent);
  frame->setObjectName("section");
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(6);
  // An empty title gives a frame without a heading row, and then `*badge` is not written either: a
  // caller that wants a badge has to pass a title.
  if (!title.isEmpty()) {
    auto* head = new QHBoxLayout();
    head->addWidget(makeLabel(title, "sectionHeading", frame), 1);
    if (badge) {
      *badge = makeLabel({}, "badge", frame, false);
      head->addWidget(*badge, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    layout->addLayout(head);
  }
  return frame;
}

// The cast is unchecked and holds for frames from makeSection, which gives each one a QVBoxLayout.
// A section with another kind of layout must not be passed here.
QVBoxLayout* sectionLayout(QFrame* section) { return static_cast<QVBoxLayout*>(section->layout()); }

// The caption doubles as the accessible name, since the label above the field is not linked to it
// in any other way. Connecting the field's signals is left to the caller.
QLineEdit* makeField(const QString& caption, const QString& placeholder, QWidget* parent, QVBoxLayout* into) {
  into->addWidget(makeLabel(caption, "caption", parent, false));
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(placeholder);
  edit->setAccessibleName(caption);
  into->addWidget(edit);
  return edit;
}

// A null objectName leaves the button with the plain button style. The accessible name is fixed
// here, so a later setText, as on the connection test button, changes what is seen but not that
// name.
QPushButton* makeButton(const QString& text, const char* objectName, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  if (objectName) b->setObjectName(objectName);
  b->setAccessibleName(text);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Qt matches a style sheet's property selectors when a widget is polished. After a setProperty on
// a widget already shown, the old look would stay without this round trip.
void restyle(QWidget* w) {
  w->style()->unpolish(w);
  w->style()->polish(w);
}

// QLineEdit::setText moves the cursor to the end and clears the undo history. While the user
// types, each key goes to a controller and the same text comes back with the next render; the
// comparison makes that a no-op, so typing in the middle of a path keeps its place.
void setTextIfChanged(QLineEdit* edit, const std::string& value) {
  if (fromQString(edit->text()) == value) return;
  const QSignalBlocker block(edit);
  edit->setText(toQString(value));
}

QVBoxLayout* pageLayout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(10);
  return layout;
}

const char* toneClass(LogTone tone) { return logToneName(tone); }

}  // namespace

SettingsPanel::SettingsPanel(SettingsPanelAreas areas, SettingsPanelShell shell, QWidget* parent)
    : QFrame(parent), areas_(std::move(areas)), shell_(std::move(shell)) {
  setObjectName("card");
  setAccessibleName("ComfyUI設定");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 16);
  layout->setSpacing(10);

  auto* head = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  titles->addWidget(makeLabel("Settings", "eyebrow", this, false));
  titles->addWidget(makeLabel("ComfyUI設定", "cardTitle", this, false));
  head->addLayout(titles, 1);
  head->addWidget(makeLabel("v0.1.0", "badge", this, false), 0, Qt::AlignTop);
  layout->addLayout(head);

  auto* strip = new QFrame(this);
  strip->setObjectName("tabStrip");
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(3, 3, 3, 3);
  stripLayout->setSpacing(2);
  tabs_ = new QButtonGroup(this);
  // Exclusive: checking one button unchecks the others, and a click on the checked one cannot
  // leave the strip with no tab chosen.
  tabs_->setExclusive(true);
  stack_ = new QStackedWidget(this);
  int index = 0;
  for (const SettingsTab& tab : kSettingsPanelTabs) {
    auto* button = makeButton(QString::fromUtf8(tab.caption), "settingsTab", strip);
    button->setCheckable(true);
    button->setProperty("tabId", QString::fromUtf8(tab.id));
    tabs_->addButton(button, index);
    // Each tab keeps room for its caption; what is left is shared out.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stripLayout->addWidget(button);
    tabButtons_.push_back(button);
    // A string of its own for the lambda, which lives as long as the button does.
    const std::string id = tab.id;
    // A click only reports the choice. The page itself changes when render reads the new value
    // back from shell_.tab(), so a tab chosen elsewhere in the window takes the same path.
    connect(button, &QPushButton::clicked, this, [this, id] { shell_.chooseTab(id); });
    ++index;
  }
  layout->addWidget(strip);

  // The pages go in by the order of kSettingsPanelTabs: button i shows stack page i, and nothing
  // checks that they match. A tab added or moved there needs the same change here.
  stack_->addWidget(buildConnectionTab());
  stack_->addWidget(buildPathsTab());
  models_ = new ModelLibraryPanel(areas_.config, areas_.paths, areas_.mode, stack_);
  stack_->addWidget(models_);
  workflowPage_ = makePlaceholderCard("Workflow",
                                      "生成パネル (テンプレート、サンプラー、サイズ、Generate) とPresetがここに入ります。",
                                      stack_);
  stack_->addWidget(workflowPage_);
  stack_->addWidget(buildLogsTab());
  layout->addWidget(stack_);

  // Comes after every page is built, as render writes to their widgets without null checks. The
  // watch reports later changes only, so the direct call does the first fill.
  shell_.watch(this, [this] { render(); });
  render();
}

bool SettingsPanel::copy(const std::string& text) const { return copyToClipboard(areas_.clipboard.get(), text); }

// The new page is inserted at the old one's index before that one is taken out, so the tabs after
// it keep their indexes. removeWidget does not delete, hence the deleteLater. A further call
// replaces, and deletes, the page set before.
void SettingsPanel::setWorkflowPage(QWidget* page) {
  const int index = stack_->indexOf(workflowPage_);
  stack_->insertWidget(index, page);
  stack_->removeWidget(workflowPage_);
  workflowPage_->deleteLater();
  workflowPage_ = page;
  // The new page still has its own size policy; selectTab gives it the one the stack's pages need.
  selectTab(stack_->currentIndex());
}

// Compares with the id stored on the button, not with its caption. An unknown id gives null.
QPushButton* SettingsPanel::tabButton(const std::string& id) const {
  for (QPushButton* b : tabButtons_) {
    if (b->property("tabId").toString() == toQString(id)) return b;
  }
  return nullptr;
}

// Reads the stack, not the shell, so it tells which page is shown even if the shell's choice has
// not been rendered yet. Empty when the index has no button.
QString SettingsPanel::currentTab() const {
  const int i = stack_->currentIndex();
  return i >= 0 && i < static_cast<int>(tabButtons_.size()) ? tabButtons_[i]->property("tabId").toString() : QString();
}

// Finds the button by id and takes the stack page at the same index, which is why the two orders
// must agree. Null for an unknown id.
QWidget* SettingsPanel::page(const std::string& id) const {
  for (std::size_t i = 0; i < tabButtons_.size(); ++i) {
    if (tabButtons_[i]->property("tabId").toString() == toQString(id)) return stack_->widget(static_cast<int>(i));
  }
  return nullptr;
}

void SettingsPanel::selectTab(int index) {
  // Only the shown page counts for the panel's height, so a short tab does
  // not leave the space of the longest one below it.
  for (int i = 0; i < stack_->count(); ++i) {
    // Pages take the column's width: a long path or name is clipped or
    // wrapped instead of widening the column past the window.
    stack_->widget(i)->setSizePolicy(QSizePolicy::Ignored, i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  }
  stack_->setCurrentIndex(index);
  // setChecked does not emit clicked, so showing a tab from here does not call chooseTab again.
  if (QAbstractButton* b = tabs_->button(index)) b->setChecked(true);
  // The layouts place the stack again: the panel's own, even when its size
  // stays the same, and those above it for the new height. (Resizing the
  // stack by hand to its size hint gave it no width, since the pages ignore
  // theirs, and left it blank until the window was resized.)
  stack_->updateGeometry();
  if (layout()) layout()->invalidate();
  updateGeometry();
}

void SettingsPanel::render() {
  const std::string tab = shell_.tab();
  // An id that matches no button, such as a stored one that no longer exists, falls back to the
  // first tab.
  int index = 0;
  for (std::size_t i = 0; i < tabButtons_.size(); ++i) {
    if (tabButtons_[i]->property("tabId").toString() == toQString(tab)) index = static_cast<int>(i);
  }
  // Both parts are needed. On the first render the stack already stands at 0 while no button is
  // checked, so the second test makes selectTab run and set the size policies. After a click the
  // button is checked before the page follows, so the first test catches that. Otherwise a refresh
  // skips the layout work.
  if (index != stack_->currentIndex() || !tabs_->button(index)->isChecked()) selectTab(index);
  // All pages are refreshed, hidden ones too, so a switch of tabs shows current content without a
  // render of its own.
  renderConnection();
  renderPaths();
  renderLogs();
}

// ---- 接続 ----------------------------------------------------------------

QWidget* SettingsPanel::buildConnectionTab() {
  auto* page = new QWidget(stack_);
  page->setObjectName("settingsPage");
  QVBoxLayout* layout = pageLayout(page);

  statusCard_ = new QFrame(page);
  statusCard_->setObjectName("statusCard");
  auto* statusLayout = new QVBoxLayout(statusCard_);
  statusLayout->setContentsMargins(12, 10, 12, 10);
  statusLayout->setSpacing(4);
  auto* statusRow = new QHBoxLayout();
  statusMark_ = makeLabel("✓", "statusMark", statusCard_, false);
  statusMessage_ = makeLabel({}, "strong", statusCard_);
  statusMessage_->setAccessibleName("接続状態");
  statusRow->addWidget(statusMark_, 0, Qt::AlignTop);
  statusRow->addWidget(statusMessage_, 1);
  statusLayout->addLayout(statusRow);
  statusTiming_ = makeLabel({}, "muted", statusCard_);
  statusLayout->addWidget(statusTiming_);
  layout->addWidget(statusCard_);

  apiUrl_ = makeField("API URL", kDefaultApiUrl, page, layout);
  // textEdited fires for the user's typing and not for setText, so a refresh does not write the
  // URL back to the configuration.
  connect(apiUrl_, &QLineEdit::textEdited, this, [this](const QString& t) { areas_.config->setApiUrl(fromQString(t)); });

  QFrame* origin = makeSection("Origin補助", page);
  // Filled in render: the recommendation follows the user's own host and port.
  originNote_ = makeLabel({}, "muted", origin);
  originNote_->setAccessibleName("Origin補助");
  sectionLayout(origin)->addWidget(originNote_);
  recommend_ = makeButton("推奨URLを入力", nullptr, origin);
  // The recommendation is worked out from the configured URL at the time of the click, the same
  // value the note above is made from.
  connect(recommend_, &QPushButton::clicked, this, [this] {
    areas_.config->setApiUrl(recommendedApiUrl(jsonText(areas_.config->document(), "comfyui_api_url")));
  });
  sectionLayout(origin)->addWidget(recommend_);
  layout->addWidget(origin);

  auto* buttons = new QGridLayout();
  buttons->setSpacing(8);
  test_ = makeButton("接続テスト", "primary", page);
  auto* save = makeButton("設定を保存", nullptr, page);
  auto* reload = makeButton("再読込", nullptr, page);
  auto* reset = makeButton("設定をリセット", "danger", page);
  buttons->addWidget(test_, 0, 0);
  buttons->addWidget(save, 0, 1);
  buttons->addWidget(reload, 1, 0);
  buttons->addWidget(reset, 1, 1);
  layout->addLayout(buttons);
  connect(test_, &QPushButton::clicked, areas_.config, &ConfigController::runConnectionTest);
  connect(save, &QPushButton::clicked, this, [this] { areas_.config->saveCurrent(/*silent=*/false); });
  connect(reload, &QPushButton::clicked, this, [this] { shell_.reloadConfig(); });
  connect(reset, &QPushButton::clicked, this, [this] { shell_.resetAll(); });

  QFrame* nodes = makeSection("ノード検証", page);
  // Four fixed lines, the first one as a heading. renderConnection fills them by position, and
  // their number caps how many validation lines can be seen.
  for (int i = 0; i < 4; ++i) {
    auto* line = makeLabel({}, i == 0 ? "strong" : "mono", nodes);
    line->setAccessibleName(QString("nodeLine%1").arg(i));
    sectionLayout(nodes)->addWidget(line);
    nodeLines_.push_back(line);
  }
  errorType_ = makeLabel({}, "small", nodes);
  missingNodes_ = makeLabel({}, "warningSmall", nodes);
  sectionLayout(nodes)->addWidget(errorType_);
  sectionLayout(nodes)->addWidget(missingNodes_);
  layout->addWidget(nodes);
  if (areas_.servers) layout->addWidget(new ServerListSection(areas_.servers, page));
  layout->addStretch(1);
  return page;
}

void SettingsPanel::renderConnection() {
  const AppConfig& config = areas_.config->document();
  const Json& connection = jsonMember(config, "connection");
  const ConnectionState status = connectionStateOf(connection);
  // The card's colour hangs on this property, so it has to be restyled after each write.
  statusCard_->setProperty("status", connectionStateName(status));
  restyle(statusCard_);
  statusMark_->setText(status == ConnectionState::Success   ? "✓"
                       : status == ConnectionState::Failure ? "✕"
                       : status == ConnectionState::Testing ? "…"
                                                            : "•");
  statusMessage_->setText(toQString(jsonText(connection, "message")));
  statusTiming_->setText(toQString(connectionTimingLine(connection)));

  const std::string url = jsonText(config, "comfyui_api_url");
  setTextIfChanged(apiUrl_, url);
  // Disabled once the URL already counts as recommended, when a click would have nothing to
  // improve.
  recommend_->setEnabled(!isRecommendedApiUrl(url));
  setLabelText(originNote_, "ComfyUIのOrigin制限を避けるため、 API URLは " + recommendedApiUrl(url) + " を推奨します。");
  const bool testing = status == ConnectionState::Testing;
  // The running test keeps its own button disabled, so a second one cannot be started from here
  // until the state leaves Testing.
  test_->setEnabled(!testing);
  test_->setText(testing ? "接続中..." : "接続テスト");

  const NodeValidationTexts nodes = nodeValidationTexts(connection);
  // Stops at the shorter of the two lists: with six texts and four labels, the last two texts are
  // not shown.
  for (std::size_t i = 0; i < nodeLines_.size() && i < nodes.lines.size(); ++i) {
    nodeLines_[i]->setText(toQString(nodes.lines[i]));
  }
  errorType_->setText(toQString(nodes.errorType));
  // An empty label would still take up a row and its spacing in the section, so both labels are
  // hidden while they have no text.
  errorType_->setVisible(!nodes.errorType.empty());
  missingNodes_->setText(toQString(nodes.missingNodes));
  missingNodes_->setVisible(!nodes.missingNodes.empty());
}

// ---- パス ----------------------------------------------------------------

QWidget* SettingsPanel::buildPathsTab() {
  auto* page = new QWidget(stack_);
  page->setObjectName("settingsPage");
  QVBoxLayout* layout = pageLayout(page);

  // The output folder and its switch first: the one thing on this tab every
  // user needs.
  QFrame* output = makeSection("生成画像の保存先", page, &autosaveBadge_);
  QVBoxLayout* out = sectionLayout(output);
  outputDir_ = makeField("保存先フォルダ", "未設定", output, out);
  // editingFinished comes with Enter or when the field loses focus, so a half-typed path is not
  // set as the output folder. Until then the field holds text the controller does not know;
  // renderPaths leaves it alone while it has focus.
  connect(outputDir_, &QLineEdit::editingFinished, this,
          [this] { areas_.paths->setOutputDirectory(fromQString(outputDir_->text())); });
  autosave_ = new QCheckBox("自動保存", output);
  autosave_->setAccessibleName("自動保存");
  out->addWidget(autosave_);
  out->addWidget(makeLabel("生成完了後、取得済み画像をこのフォルダへ保存します。", "small", output));
  outputWhere_ = makeClippedLabel({}, "small", output, false);
  outputWhere_->setAccessibleName("保存先の状態");
  out->addWidget(outputWhere_);
  // toggled also fires for setChecked from code, unlike clicked. renderPaths therefore has to
  // block the signal when it sets the box.
  connect(autosave_, &QCheckBox::toggled, areas_.paths, &PathsController::setAutosave);
  auto* folderButtons = new QHBoxLayout();
  chooseFolder_ = makeButton("フォルダ選択", nullptr, output);
  openFolder_ = makeButton("保存先を開く", nullptr, output);
  folderButtons->addWidget(chooseFolder_);
  folderButtons->addWidget(openFolder_);
  out->addLayout(folderButtons);
  connect(chooseFolder_, &QPushButton::clicked, areas_.paths, &PathsController::chooseOutputFolder);
  connect(openFolder_, &QPushButton::clicked, areas_.paths, &PathsController::openOutputFolder);
  layout->addWidget(output);

  // The files of __name__ wildcards in prompts.
  QFrame* wildcards = makeSection("ワイルドカード", page, nullptr);
  QVBoxLayout* wild = sectionLayout(wildcards);
  wildcardDir_ = makeField("ワイルドカードのフォルダ", "未設定", wildcards, wild);
  connect(wildcardDir_, &QLineEdit::editingFinished, this,
          [this] { areas_.paths->setWildcardFolder(fromQString(wildcardDir_->text())); });
  wild->addWidget(makeLabel("プロンプトの __name__ はこのフォルダの name.txt から1行を選びます。", "small", wildcards));
  auto* chooseWildcards = makeButton("フォルダ選択", nullptr, wildcards);
  chooseWildcards->setAccessibleName("ワイルドカードのフォルダ選択");
  wild->addWidget(chooseWildcards, 0, Qt::AlignLeft);
  connect(chooseWildcards, &QPushButton::clicked, this, [this] { areas_.paths->chooseWildcardFolder(); });
  layout->addWidget(wildcards);

  root_ = makeField("Stability Matrixルート", "例: E:\\\\StabilityMatrix", page, layout);
  // Unlike the two folders above, the root goes to the configuration with every key typed, so it
  // needs no focus check in renderPaths.
  connect(root_, &QLineEdit::textEdited, this, [this](const QString& t) { areas_.config->setRootPath(fromQString(t)); });

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  auto* detect = makeButton("自動検出", "primary", page);
  auto* rescan = makeButton("再スキャン", nullptr, page);
  auto* reset = makeButton("設定初期化", "danger", page);
  for (QPushButton* b : {detect, rescan, reset}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(detect, &QPushButton::clicked, areas_.paths, &PathsController::detectPaths);
  connect(rescan, &QPushButton::clicked, areas_.paths, &PathsController::detectPaths);
  connect(reset, &QPushButton::clicked, this, [this] { shell_.resetCurrent(); });

  QFrame* list = makeSection("検出パス", page);
  // The section's heading is item 0 of this layout and the detection rows follow from item 1;
  // renderPaths counts on that when it clears them.
  rowsLayout_ = sectionLayout(list);
  layout->addWidget(list);

  layout->addStretch(1);
  return page;
}

void SettingsPanel::renderPaths() {
  const AppConfig& config = areas_.config->document();
  setTextIfChanged(root_, jsonText(config, "stability_matrix_root_path"));
  std::vector<DetectionRow> rows = areas_.paths->detectionRows();
  // Without a detection result the rows are built from an empty one and the saved detected_paths,
  // so the list still has its rows and the user can enter paths by hand.
  if (rows.empty()) rows = buildDetectionRows(emptyDetectedPaths(), jsonMember(config, "detected_paths"));
  // Rows are rebuilt only when their number changes; otherwise they are updated in place, which
  // keeps the focus and cursor of a path being typed. Label and key are set only on building, so
  // an equal number must mean the same rows in the same order.
  if (rows_.size() != rows.size()) {
    // Takes item 1 again and again, since the items behind it move up, and ends with null when
    // only the heading at 0 is left.
    while (QLayoutItem* item = rowsLayout_->takeAt(1)) {
      if (QWidget* w = item->widget()) {
        w->hide();  // gone from the next paint, not only after the event loop
        // Not a plain delete: a render may be running inside the textEdited signal of one of these
        // very edits.
        w->deleteLater();
      }
      // takeAt hands over the layout item, and deleting that does not delete its widget, so the
      // two are disposed of separately.
      delete item;
    }
    rows_.clear();
    QWidget* parent = rowsLayout_->parentWidget();
    for (const DetectionRow& row : rows) {
      auto* box = new QWidget(parent);
      box->setObjectName("detectionRow");
      auto* v = new QVBoxLayout(box);
      v->setContentsMargins(0, 4, 0, 4);
      v->setSpacing(4);
      auto* head = new QHBoxLayout();
      head->addWidget(makeLabel(toQString(row.label), "strong", box), 1);
      auto* badge = makeLabel({}, "statusBadge", box, false);
      head->addWidget(badge);
      v->addLayout(head);
      auto* edit = new QLineEdit(box);
      edit->setPlaceholderText("未設定");
      edit->setAccessibleName(toQString(row.label + " path"));
      // `rows` ends with this call, so the handler keeps its own copy of the key.
      const std::string key = row.key;
      connect(edit, &QLineEdit::textEdited, this,
              [this, key](const QString& t) { areas_.paths->setManualPath(key, fromQString(t)); });
      v->addWidget(edit);
      rowsLayout_->addWidget(box);
      rows_.push_back({badge, edit});
    }
  }
  // rows_ has the size of `rows` here, either from before or from the rebuild above.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows_[i].badge->setText(toQString(rows[i].note));
    rows_[i].badge->setProperty("status", toQString(rows[i].status));
    restyle(rows_[i].badge);
    setTextIfChanged(rows_[i].path, rows[i].path);
  }

  autosaveBadge_->setText(areas_.paths->autosave() ? "自動保存ON" : "自動保存OFF");
  autosaveBadge_->setProperty("status", areas_.paths->autosave() ? "success" : "missing");
  restyle(autosaveBadge_);
  // While the field has focus it may hold text not yet committed, and a refresh for some unrelated
  // change would overwrite it with the old folder.
  if (!outputDir_->hasFocus()) setTextIfChanged(outputDir_, areas_.paths->outputDirectory());
  const OutputFolder folder = areas_.paths->outputFolder();
  // The default folder appears only as a placeholder, so it is not mistaken for a choice and not
  // sent back as one. A chosen folder, or none at all, gets the plain text.
  outputDir_->setPlaceholderText(folder.source == OutputFolderSource::Chosen || folder.directory.empty()
                                     ? QString("未設定")
                                     : "未設定 (既定: " + toQString(folder.directory) + ")");
  const std::string where = areas_.paths->autosave() ? outputFolderText(folder) : "自動保存OFF: 生成画像は保存されません。";
  setLabelText(outputWhere_, where);
  outputWhere_->setToolTip(toQString(folder.directory));
  {
    // Without the blocker, setChecked would emit toggled and call setAutosave from within the
    // refresh.
    const QSignalBlocker block(autosave_);
    autosave_->setChecked(areas_.paths->autosave());
  }
  chooseFolder_->setEnabled(!areas_.paths->choosingOutputFolder());
  openFolder_->setEnabled(!folder.directory.empty());
  if (!wildcardDir_->hasFocus()) setTextIfChanged(wildcardDir_, areas_.paths->wildcardDirectory());
  const std::string wildcardDefault = areas_.paths->defaultWildcardFolder();
  wildcardDir_->setPlaceholderText(wildcardDefault.empty() ? QString("未設定")
                                                           : "未設定 (既定: " + toQString(wildcardDefault) + ")");
}

// ---- ログ ----------------------------------------------------------------

QWidget* SettingsPanel::buildLogsTab() {
  auto* page = new QWidget(stack_);
  page->setObjectName("settingsPage");
  QVBoxLayout* layout = pageLayout(page);

  QFrame* workflow = makeSection("Workflowログ", page, &workflowCount_);
  // The entries get a layout of their own inside the section, so renderLogs can empty it
  // completely without touching the heading or the copy button.
  workflowEntries_ = new QVBoxLayout();
  workflowEntries_->setSpacing(6);
  sectionLayout(workflow)->addLayout(workflowEntries_);
  auto* copyLog = makeButton("Copy Log", nullptr, workflow);
  sectionLayout(workflow)->addWidget(copyLog, 0, Qt::AlignLeft);
  connect(copyLog, &QPushButton::clicked, this, [this] {
    std::string all;
    for (const WorkflowLogEntry& e : areas_.notices->workflowLog()) {
      // The copy has the stored time as it is, while the list on screen shows it in local time. A
      // detail follows on its own line.
      all += e.createdAt + " [" + logToneName(e.tone) + "] " + e.source + ": " + e.message + "\n";
      if (e.detail) all += *e.detail + "\n";
    }
    const bool ok = copy(all);
    areas_.notices->showToast(ok ? "Workflowログをコピーしました。" : "コピーに失敗しました。",
                           ok ? ToastTone::Success : ToastTone::Danger);
  });
  layout->addWidget(workflow);

  QLabel* sizeBadge = nullptr;
  QFrame* json = makeSection("Workflow JSON", page, &sizeBadge);
  jsonSize_ = sizeBadge;
  sectionLayout(json)->addWidget(makeLabel("Generate時に内部生成したJSON", "small", json));
  auto* jsonButtons = new QHBoxLayout();
  copyJson_ = makeButton("Copy JSON", nullptr, json);
  saveJson_ = makeButton("Save JSON", nullptr, json);
  jsonButtons->addWidget(copyJson_);
  jsonButtons->addWidget(saveJson_);
  jsonButtons->addStretch(1);
  sectionLayout(json)->addLayout(jsonButtons);
  jsonPreview_ = new QPlainTextEdit(json);
  jsonPreview_->setObjectName("codePreview");
  jsonPreview_->setReadOnly(true);
  jsonPreview_->setAccessibleName("Workflow JSON");
  jsonPreview_->setPlaceholderText("Generate後にWorkflow JSONをここで確認できます。");
  // A fixed height keeps a long workflow from stretching the tab; the text scrolls inside the
  // field.
  jsonPreview_->setFixedHeight(140);
  sectionLayout(json)->addWidget(jsonPreview_);
  connect(copyJson_, &QPushButton::clicked, this, [this] {
    const std::string& text = areas_.notices->lastWorkflowJson();
    // renderLogs disables the button while there is no JSON; this check also holds for a click
    // that comes before such a refresh.
    if (text.empty()) return areas_.notices->showToast("Workflow JSONはまだ生成されていません。", ToastTone::Warning);
    if (copy(text)) {
      areas_.notices->showToast("Workflow JSONをコピーしました。");
    } else {
      areas_.notices->showToast("Workflow JSONをコピーできませんでした。", ToastTone::Danger);
    }
  });
  connect(saveJson_, &QPushButton::clicked, areas_.notices, &NoticesController::saveWorkflowJson);
  layout->addWidget(json);

  QFrame* diagnostic = makeSection("診断ログ", page);
  diagnostic_ = makeLabel({}, "logText", diagnostic);
  diagnostic_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  diagnostic_->setAccessibleName("診断ログ");
  sectionLayout(diagnostic)->addWidget(diagnostic_);
  auto* copyDiagnostic = makeButton("Copy Log", nullptr, diagnostic);
  sectionLayout(diagnostic)->addWidget(copyDiagnostic, 0, Qt::AlignLeft);
  connect(copyDiagnostic, &QPushButton::clicked, this, [this] {
    std::string all;
    for (const std::string& line : areas_.notices->diagnosticLog()) all += line + "\n";
    const bool ok = copy(all);
    areas_.notices->showToast(ok ? "診断ログをコピーしました。" : "コピーに失敗しました。",
                           ok ? ToastTone::Success : ToastTone::Danger);
  });
  layout->addWidget(diagnostic);

  QFrame* library = makeSection("ライブラリログ", page);
  libraryLog_ = makeLabel({}, "logText", library);
  libraryLog_->setAccessibleName("ライブラリログ");
  sectionLayout(library)->addWidget(libraryLog_);
  sectionLayout(library)->addWidget(makeLabel("検出ログ", "caption", library, false));
  detectionCounts_ = makeLabel({}, "mono", library);
  sectionLayout(library)->addWidget(detectionCounts_);
  layout->addWidget(library);
  layout->addStretch(1);
  return page;
}

void SettingsPanel::renderLogs() {
  const NoticesController& notices = *areas_.notices;
  workflowCount_->setText(QString::number(notices.workflowLog().size()) + " 件");
  // The last shown log is kept for comparison, so the entries are rebuilt only when it changed.
  // The count covers the first render with an empty log: both lists are equal then, but the hint
  // has not been added. Once it is there the count is 1 and the rebuild is skipped.
  if (notices.workflowLog() != shownWorkflowLog_ || workflowEntries_->count() == 0) {
    shownWorkflowLog_ = notices.workflowLog();
    while (QLayoutItem* item = workflowEntries_->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();  // gone from the next paint, not only after the event loop
        w->deleteLater();
      }
      delete item;
    }
    // A nested layout has no widget of its own; parentWidget gives the one the outer layout sits
    // on, the section frame.
    QWidget* parent = workflowEntries_->parentWidget();
    if (notices.workflowLog().empty()) {
      workflowEntries_->addWidget(makeLabel("Validation、モデル名正規化、ComfyUI送信チェックの結果をここに表示します。",
                                            "muted", parent));
    }
    for (const WorkflowLogEntry& e : notices.workflowLog()) {
      auto* entry = new QFrame(parent);
      entry->setObjectName("logEntry");
      // Set before the entry is first shown, so it needs no restyle, unlike the badges that change
      // later.
      entry->setProperty("tone", toneClass(e.tone));
      auto* v = new QVBoxLayout(entry);
      v->setContentsMargins(10, 6, 10, 6);
      v->setSpacing(2);
      auto* head = makeLabel(toQString(std::string(logToneName(e.tone)) + " · " + e.source + " · " +
                                       localDateTimeText(e.createdAt)),
                             "logHead", entry, false);
      head->setProperty("tone", toneClass(e.tone));
      v->addWidget(head);
      v->addWidget(makeLabel(toQString(e.message), "strong", entry));
      if (e.detail && !e.detail->empty()) v->addWidget(makeLabel(toQString(*e.detail), "logText", entry));
      workflowEntries_->addWidget(entry);
    }
  }

  const std::string& json = notices.lastWorkflowJson();
  // Counts the QString's UTF-16 units rather than the bytes of the std::string: three kana count
  // as 3, though they take 9 bytes in UTF-8.
  jsonSize_->setText(json.empty() ? QString("未生成") : toQString(charsText(text::toQString(json).size())));
  copyJson_->setEnabled(!json.empty());
  saveJson_->setEnabled(!json.empty());
  // setPlainText would drop the user's selection and scroll position, so it runs only for a
  // different JSON.
  if (fromQString(jsonPreview_->toPlainText()) != json) jsonPreview_->setPlainText(toQString(json));

  QStringList lines;
  for (const std::string& line : notices.diagnosticLog()) lines << toQString(line);
  diagnostic_->setText(lines.isEmpty() ? QString("設定保存、パス検出、接続テストの結果をここに表示します。")
                                       : lines.join('\n'));

  // Held by value, because the ModelLibrary it is taken from is a temporary that ends with this
  // statement. The library is parsed anew on each render.
  const Json scan = ModelLibrary::fromJson(areas_.config->modelLibrary()).lastScan;
  QStringList scanLines;
  for (const std::string& line : jsonTextList(jsonMember(scan, "logs"))) scanLines << toQString(line);
  libraryLog_->setText(scanLines.isEmpty() ? QString("モデル再スキャンの結果をここに表示します。") : scanLines.join('\n'));
  QStringList counts;
  for (const std::string& line : scanCountLines(scan)) counts << toQString(line);
  detectionCounts_->setText(counts.join('\n'));
}

}  // namespace varnook::frontend
