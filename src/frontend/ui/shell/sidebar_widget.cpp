/*
 * Builds the sidebar's widgets once and then refreshes them in place from the texts, active mode
 * and collapsed flag handed to render(). Clicks leave as signals, and nothing here acts on them.
 * The constructor sorts widgets into lists that render() walks: the mode tabs, the cards whose
 * margins shrink, and the widgets that exist only in the wide form. Labels stay empty until the
 * first render(), so one call is needed before the sidebar shows anything useful.
 */
#include "frontend/ui/shell/sidebar_widget.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "base/text/unicode_text.h"
#include "frontend/ui/common/card_widget.h"

namespace varnook::frontend {

using text::toQString;

namespace {

// Makes a label that can be selected by object name in a stylesheet. Wrapping is on by default so
// long texts grow downwards in the narrow sidebar; the section titles turn it off.
QLabel* label(const QString& text, const char* objectName, QWidget* parent, bool wrap = true) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(objectName);
  l->setWordWrap(wrap);
  return l;
}

}  // namespace

// Stacks two areas in the outer layout: a scroll area holding the status cards, which takes all
// spare height through its stretch of 1, and the controls below it at their natural height.
SidebarWidget::SidebarWidget(QWidget* parent) : QFrame(parent) {
  setObjectName("sidebar");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 16, 12, 16);
  outer->setSpacing(12);
  // The status cards scroll when the window is short; the buttons stay put.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("sidebarScroll");
  // Lets the content follow the viewport's width. With the horizontal scroll bar switched off,
  // content of a fixed width could be cut off with no way to reach it.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* statusArea = new QWidget(scroll);
  statusArea->setObjectName("sidebarContent");
  auto* layout = new QVBoxLayout(statusArea);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  scroll->setWidget(statusArea);
  outer->addWidget(scroll, 1);

  // The parent given here is provisional: adding the label to the scrolled layout moves it under
  // statusArea. The cards below go the same way.
  auto* statusTitle = label("Status", "sectionTitle", this, false);
  layout->addWidget(statusTitle);
  expandedOnly_ << statusTitle;

  // Generation Mode card.
  auto* modeCard = new CardWidget("Generation Mode", {}, this);
  modeCard->setObjectName("sideCard");
  expandedOnly_ << modeCard->titleLabel();
  auto* tabs = new QGridLayout();
  tabsGrid_ = tabs;
  tabs->setSpacing(4);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  int index = 0;
  for (const GenerationModeInfo& info : generationModes()) {
    auto* tab = new QPushButton(toQString(info.shortLabel), modeCard);
    tab->setObjectName("modeTab");
    tab->setCheckable(true);
    tab->setToolTip(toQString(info.description));
    tab->setAccessibleName(toQString(info.label));
    tab->setAccessibleDescription(toQString(info.description));
    tab->setCursor(Qt::PointingHandCursor);
    group->addButton(tab);
    // Fills two tabs per row, so index 3 lands in row 1, column 1.
    tabs->addWidget(tab, index / 2, index % 2);
    // Copied out so that the lambda keeps a value of its own and doesn't depend on the loop's
    // reference.
    const GenerationMode mode = info.mode;
    // clicked comes from a press, not from setChecked(), so render() can change the checked tab
    // without sending modeChosen back out.
    connect(tab, &QPushButton::clicked, this, [this, mode] { emit modeChosen(mode); });
    // Keeps the order of generationModes(); modeTab() finds a button by that shared index.
    modeTabs_.push_back(tab);
    ++index;
  }
  modeCard->body()->addLayout(tabs);
  modeLine_ = label({}, "strong", modeCard);
  modeSummary_ = label({}, "muted", modeCard);
  mismatch_ = label({}, "warningText", modeCard);
  modeCard->body()->addWidget(modeLine_);
  modeCard->body()->addWidget(modeSummary_);
  modeCard->body()->addWidget(mismatch_);
  // mismatch_ is left out because its visibility also depends on whether there is a mismatch to
  // report; render() decides both together.
  expandedOnly_ << modeLine_ << modeSummary_;
  layout->addWidget(modeCard);
  cards_ << modeCard;

  // Connection card.
  auto* connection = new CardWidget({}, {}, this);
  connection->setObjectName("sideCard");
  connection->titleLabel()->hide();
  auto* statusRow = new QHBoxLayout();
  dot_ = new QLabel(connection);
  dot_->setObjectName("statusDot");
  dot_->setFixedSize(10, 10);
  status_ = label({}, "strong", connection);
  statusRow->addWidget(dot_);
  statusRow->addWidget(status_, 1);
  connection->body()->addLayout(statusRow);
  message_ = label({}, "muted", connection);
  connection->body()->addWidget(message_);
  auto* apiCaption = label("ローカルAPI", "caption", connection);
  apiUrl_ = label({}, "mono", connection);
  apiUrl_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* timeCaption = label("応答時間", "caption", connection);
  responseTime_ = label({}, "mono", connection);
  for (QWidget* w : {static_cast<QWidget*>(apiCaption), static_cast<QWidget*>(apiUrl_),
                     static_cast<QWidget*>(timeCaption), static_cast<QWidget*>(responseTime_)}) {
    connection->body()->addWidget(w);
  }
  // The dot is not in this list, so it remains in the collapsed sidebar as the one sign of the
  // connection state.
  expandedOnly_ << status_ << message_ << apiCaption << apiUrl_ << timeCaption << responseTime_;
  layout->addWidget(connection);
  cards_ << connection;

  // Guidance while not connected.
  guidance_ = new QWidget(this);
  auto* guidanceLayout = new QVBoxLayout(guidance_);
  guidanceLayout->setContentsMargins(0, 0, 0, 0);
  guidanceLayout->setSpacing(12);
  auto* firstRun = new CardWidget("ComfyUIを先に起動してください", "初回案内", guidance_);
  firstRun->setObjectName("guideCard");
  firstRun->body()->addWidget(label(
      "通常はComfyUIの標準ローカルアドレス (ポート8188) へ接続します。Stability Matrixをお使いの場合は、"
      "Stability MatrixからComfyUIを起動してから「再接続」を押してください。",
      "muted", firstRun));
  auto* vision = new CardWidget("追加nodeが必要です", "Vision解析", guidance_);
  vision->setObjectName("guideCard");
  vision->body()->addWidget(label("WD14 Tagger / JoyCaption / Florence2 / BLIPなどをComfyUIへ導入すると、"
                                  "metadataなし画像からタグやcaptionを抽出できます。",
                                  "muted", vision));
  guidanceLayout->addWidget(firstRun);
  guidanceLayout->addWidget(vision);
  layout->addWidget(guidance_);

  // Takes up the spare height, keeping the cards at the top when the window is tall.
  layout->addStretch(1);
  // From here on `layout` means the outer layout, so the controls land below the scroll area and
  // not inside it.
  layout = outer;

  auto* controlsTitle = label("Controls", "sectionTitle", this, false);
  layout->addWidget(controlsTitle);
  expandedOnly_ << controlsTitle;
  reconnect_ = new QPushButton("再接続", this);
  reconnect_->setObjectName("primary");
  reload_ = new QPushButton("再読み込み", this);
  exit_ = new QPushButton("終了", this);
  exit_->setObjectName("danger");
  for (QPushButton* b : {reconnect_, reload_, exit_}) {
    // Name and tooltip are taken from the full wording now. render() later swaps the button text
    // for a single symbol when collapsed, and these two keep the button understandable.
    b->setAccessibleName(b->text());
    b->setToolTip(b->text());
    b->setCursor(Qt::PointingHandCursor);
    layout->addWidget(b);
  }
  connect(reconnect_, &QPushButton::clicked, this, &SidebarWidget::reconnectClicked);
  connect(reload_, &QPushButton::clicked, this, &SidebarWidget::reloadClicked);
  connect(exit_, &QPushButton::clicked, this, &SidebarWidget::exitClicked);
}

// Looks the mode up in generationModes() and returns the tab at the same index, or null when the
// mode isn't listed. This holds only while there is exactly one tab per entry, in the same order.
QPushButton* SidebarWidget::modeTab(GenerationMode mode) const {
  const auto& modes = generationModes();
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].mode == mode) return modeTabs_[i];
  }
  return nullptr;
}

// Applies a complete state, so it can be called repeatedly and in either direction between
// collapsed and expanded. Properties are set first and the styles re-polished at the end, once all
// of them have their new values.
void SidebarWidget::render(const SidebarTexts& t, GenerationMode activeMode, bool collapsed) {
  collapsed_ = collapsed;
  setProperty("collapsed", collapsed);
  setFixedWidth(collapsed ? kSidebarCollapsedWidth : kSidebarExpandedWidth);
  for (QWidget* w : expandedOnly_) w->setVisible(!collapsed);
  layout()->setContentsMargins(collapsed ? 6 : 12, 16, collapsed ? 6 : 12, 16);
  for (QFrame* card : cards_) {
    card->layout()->setContentsMargins(collapsed ? QMargins(4, 8, 4, 8) : QMargins(16, 14, 16, 16));
  }
  // Two tabs a row when there is room, one above the other when collapsed.
  for (std::size_t i = 0; i < modeTabs_.size(); ++i) {
    // Taking a tab out of the grid does not delete it; it is only placed again. Tab 3 goes to row
    // 3, column 0 when collapsed and back to row 1, column 1 when expanded.
    tabsGrid_->removeWidget(modeTabs_[i]);
    const int n = static_cast<int>(i);
    tabsGrid_->addWidget(modeTabs_[i], collapsed ? n : n / 2, collapsed ? 0 : n % 2);
  }

  for (QPushButton* tab : modeTabs_) tab->setChecked(false);
  if (QPushButton* active = modeTab(activeMode)) {
    // The button group is exclusive, so checking this tab releases the one checked before.
    active->setChecked(true);
  }
  modeLine_->setText(toQString(t.modeLine));
  modeSummary_->setText(toQString(t.modeSummary));
  mismatch_->setText(t.mismatchLine ? toQString(*t.mismatchLine) : QString());
  mismatch_->setVisible(!collapsed && t.mismatchLine.has_value());

  dot_->setProperty("status", toQString(t.statusKey));
  // Carries the status line and the message together, since both labels are hidden when collapsed.
  dot_->setToolTip(toQString(t.statusLine + "\n" + t.message));
  dot_->setAccessibleName(toQString(t.statusLine));
  status_->setText(toQString(t.statusLine));
  message_->setText(toQString(t.message));
  apiUrl_->setText(toQString(t.apiUrl));
  responseTime_->setText(toQString(t.responseTime));
  // Kept out of expandedOnly_ because it needs two conditions: guidance is wanted and there is
  // room for it.
  guidance_->setVisible(t.showGuidance && !collapsed);

  reconnect_->setEnabled(t.reconnectEnabled);
  reconnect_->setText(collapsed ? "⟳" : "再接続");
  reload_->setText(collapsed ? "↻" : "再読み込み");
  exit_->setText(collapsed ? "✕" : "終了");
  // Property-driven styles need a re-polish after a change, children too.
  QList<QWidget*> restyled{this, dot_};
  for (QPushButton* b : modeTabs_) restyled << b;
  restyled << reconnect_ << reload_ << exit_;
  for (QWidget* w : restyled) {
    w->style()->unpolish(w);
    w->style()->polish(w);
  }
}

}  // namespace varnook::frontend
