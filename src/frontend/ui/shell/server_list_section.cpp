/*
 * Shows the servers and job queues held by a ServersController and turns clicks into calls on it;
 * the texts and states on display are read back from the controller. Its `changed` signal leads to
 * render(), which updates the server rows in place, and `queuesChanged` to renderQueues(), which
 * builds the queue list anew. Rows and cancel buttons name their server by index, so their order
 * has to stay that of the controller's lists. Showing or hiding the section is also reported to
 * the controller.
 */
#include "frontend/ui/shell/server_list_section.h"

#include <QHBoxLayout>
#include <QShowEvent>

#include "frontend/servers/server_texts.h"
#include "frontend/servers/servers_controller.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// The accessible name starts as the visible text; a caller with several equal buttons can replace
// it, as the queue's cancel buttons do.
QPushButton* smallButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName("smallButton");
  b->setAccessibleName(text);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Qt does not restyle a polished widget when a dynamic property changes, so the style is taken off
// and put on again for selectors on `status` to match anew. An unchanged tone returns early, which
// spares that work on each render().
void setStatus(QLabel* badge, const char* tone) {
  if (badge->property("status").toString() == tone) return;
  badge->setProperty("status", tone);
  badge->style()->unpolish(badge);
  badge->style()->polish(badge);
}

// A prompt id as the queue shows it: the first 8 characters of a long one.
QString shortId(const std::string& id) {
  const QString q = toQString(id);
  // Ids of up to 12 characters stay whole, so shortening always saves something: 13 characters
  // become 8 plus the ellipsis, 9 in all.
  return q.size() > 12 ? q.left(8) + "…" : q;
}

}  // namespace

// Builds the fixed parts once and leaves two empty layouts, one for rows and one for the queue,
// which hold their place until they are filled. `servers` must not be null: the closing render()
// reads it at once, so that the rows are there before the first `changed`. The queue shows only
// its hint until `queuesChanged` arrives.
ServerListSection::ServerListSection(ServersController* servers, QWidget* parent)
    : QFrame(parent), servers_(servers) {
  setObjectName("section");
  setAccessibleName("サーバー一覧");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(6);
  layout->addWidget(makeLabel("Servers", "eyebrow", this, false));
  layout->addWidget(makeLabel("サーバー", "sectionHeading", this, false));
  layout->addWidget(makeLabel("2台以上を有効にすると、生成と比較は空いているサーバーへ振り分けられます。", "muted", this));

  rowsLayout_ = new QVBoxLayout();
  rowsLayout_->setSpacing(6);
  layout->addLayout(rowsLayout_);

  auto* addRow = new QHBoxLayout();
  addRow->setSpacing(6);
  addUrl_ = new QLineEdit(this);
  addUrl_->setPlaceholderText("http://192.168.0.20:8188");
  addUrl_->setAccessibleName("追加するサーバーのURL");
  addName_ = new QLineEdit(this);
  addName_->setPlaceholderText("名前（任意）");
  addName_->setAccessibleName("追加するサーバーの名前");
  addName_->setMaximumWidth(120);
  add_ = smallButton("追加", this);
  addRow->addWidget(addUrl_, 1);
  addRow->addWidget(addName_);
  addRow->addWidget(add_);
  layout->addLayout(addRow);
  addRefusal_ = makeLabel({}, "warningSmall", this);
  addRefusal_->setAccessibleName("サーバー追加の結果");
  addRefusal_->hide();
  layout->addWidget(addRefusal_);
  connect(add_, &QPushButton::clicked, this, &ServerListSection::addServer);
  connect(addUrl_, &QLineEdit::returnPressed, this, &ServerListSection::addServer);

  auto* queueHead = new QHBoxLayout();
  auto* queueTitles = new QVBoxLayout();
  queueTitles->setSpacing(0);
  queueTitles->addWidget(makeLabel("Queue", "eyebrow", this, false));
  queueTitles->addWidget(makeLabel("キュー", "sectionHeading", this, false));
  queueHead->addLayout(queueTitles, 1);
  refreshQueue_ = smallButton("キューを更新", this);
  queueHead->addWidget(refreshQueue_, 0, Qt::AlignBottom);
  layout->addLayout(queueHead);
  queueStatus_ = makeLabel("「キューを更新」で各サーバーの実行中・待機中のジョブを表示します。", "muted", this);
  queueStatus_->setAccessibleName("キューの状態");
  layout->addWidget(queueStatus_);
  queueLayout_ = new QVBoxLayout();
  queueLayout_->setSpacing(4);
  layout->addLayout(queueLayout_);
  connect(refreshQueue_, &QPushButton::clicked, servers_, &ServersController::refreshQueues);

  connect(servers_, &ServersController::changed, this, &ServerListSection::render);
  connect(servers_, &ServersController::queuesChanged, this, &ServerListSection::renderQueues);
  render();
}

void ServerListSection::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  servers_->setListShown(true);
}

// Qt also sends show and hide events when the window is minimised or restored, so the controller
// can hear these calls many times in the section's life.
void ServerListSection::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  servers_->setListShown(false);
}

// An empty string from add() means the server was accepted. A refusal is shown under the fields,
// and what was typed stays there to be corrected.
void ServerListSection::addServer() {
  const std::string refusal = servers_->add(fromQString(addUrl_->text().trimmed()), fromQString(addName_->text().trimmed()));
  addRefusal_->setText(toQString(refusal));
  addRefusal_->setVisible(!refusal.empty());
  // The test below takes the new server to be the last one: with two servers before it, the size
  // is now 3 and index 2 is tested.
  if (refusal.empty()) {
    addUrl_->clear();
    addName_->clear();
    // A new server is checked at once, not at the next round.
    servers_->test(servers_->servers().size() - 1);
  }
}

// Makes an empty row; render() fills in the texts. The index is fixed in the button handlers for
// the row's whole life, which holds because rows are added and dropped only at the end.
ServerListSection::Row ServerListSection::makeRow(std::size_t index) {
  Row row{};
  row.frame = new QFrame(this);
  row.frame->setObjectName("serverRow");
  row.frame->setAccessibleName(QString("server%1").arg(index));
  auto* layout = new QVBoxLayout(row.frame);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(2);
  auto* head = new QHBoxLayout();
  head->setSpacing(8);
  row.badge = makeLabel({}, "statusBadge", row.frame, false);
  row.badge->setAccessibleName("状態");
  row.name = makeLabel({}, "strong", row.frame, false);
  row.url = makeClippedLabel({}, "monoSmall", row.frame, false);
  head->addWidget(row.badge, 0, Qt::AlignVCenter);
  head->addWidget(row.name, 0, Qt::AlignVCenter);
  head->addWidget(row.url, 1, Qt::AlignVCenter);
  layout->addLayout(head);
  row.detail = makeLabel({}, "muted", row.frame);
  row.detail->setAccessibleName("詳細");
  layout->addWidget(row.detail);
  row.message = makeLabel({}, "warningSmall", row.frame);
  layout->addWidget(row.message);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  row.enabled = new QCheckBox("有効", row.frame);
  row.enabled->setAccessibleName("有効");
  row.test = smallButton("テスト", row.frame);
  row.remove = smallButton("削除", row.frame);
  buttons->addWidget(row.enabled);
  buttons->addStretch(1);
  buttons->addWidget(row.test);
  buttons->addWidget(row.remove);
  layout->addLayout(buttons);
  connect(row.enabled, &QCheckBox::toggled, this, [this, index](bool on) { servers_->setEnabled(index, on); });
  connect(row.test, &QPushButton::clicked, this, [this, index] { servers_->test(index); });
  connect(row.remove, &QPushButton::clicked, this, [this, index] { servers_->remove(index); });
  rowsLayout_->addWidget(row.frame);
  return row;
}

void ServerListSection::render() {
  const std::vector<ServerSnapshot>& snapshots = servers_->snapshots();
  // Rows belong to positions, not to servers. If server 1 of 0, 1, 2 is removed, the last row goes
  // and row 1 then shows the former server 2, with its buttons still acting on index 1.
  // deleteLater() is needed because this may run inside a click on a button of that very row.
  while (rows_.size() > snapshots.size()) {
    rows_.back().frame->deleteLater();
    rows_.pop_back();
  }
  while (rows_.size() < snapshots.size()) rows_.push_back(makeRow(rows_.size()));
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const ServerSnapshot& s = snapshots[i];
    Row& row = rows_[i];
    const bool testing = servers_->testing(i);
    setLabelText(row.badge, testing ? std::string("確認中") : serverStateText(s));
    setStatus(row.badge, testing ? "manual" : serverStateTone(s));
    setLabelText(row.name, serverDisplayName(s.entry, i));
    setLabelText(row.url, s.entry.url);
    row.url->setToolTip(toQString(s.entry.url));
    const std::string detail = serverDetailText(s);
    setLabelText(row.detail, detail);
    row.detail->setVisible(!detail.empty());
    // A failure message is shown only for an enabled server, so switching a server off also clears
    // its warning.
    const bool down = s.entry.enabled && s.health.state == ServerHealth::State::Down;
    setLabelText(row.message, down ? s.health.message : std::string());
    row.message->setVisible(down && !s.health.message.empty());
    {
      // setChecked() emits `toggled` as a user's click does; unblocked, showing the state would
      // call setEnabled() on the controller from within its own update.
      const QSignalBlocker block(row.enabled);
      row.enabled->setChecked(s.entry.enabled);
    }
    // The first server is the API URL above: always on, edited there.
    row.enabled->setEnabled(i != 0);
    row.remove->setVisible(i != 0);
    row.test->setEnabled(!testing && s.entry.enabled);
  }
}

// While loading, only the status line and the button change, and the previous list stays visible.
// Afterwards the whole list is replaced.
void ServerListSection::renderQueues() {
  refreshQueue_->setEnabled(!servers_->queuesLoading());
  if (servers_->queuesLoading()) {
    setLabelText(queueStatus_, "キューを読み込み中です…");
    return;
  }
  const std::vector<ServerQueue>& queues = servers_->queues();
  std::size_t total = 0;
  for (const ServerQueue& q : queues) total += q.items.size();
  std::string status = "実行中・待機中 " + std::to_string(total) + " 件";
  if (!servers_->queueMessage().empty()) status += "　" + servers_->queueMessage();
  setLabelText(queueStatus_, status);
  // All labels and buttons of the list are children of this one widget, so dropping it drops them
  // together. Deletion is deferred since a cancel button inside it may have led here.
  if (queueBody_) queueBody_->deleteLater();
  queueBody_ = new QWidget(this);
  auto* body = new QVBoxLayout(queueBody_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(3);
  for (std::size_t qi = 0; qi < queues.size(); ++qi) {
    const ServerQueue& q = queues[qi];
    body->addWidget(makeLabel(toQString(q.serverName), "strong", queueBody_, false));
    // An unreachable server shows its error instead of a job list, so it is not mistaken for one
    // with no jobs.
    if (!q.reachable) {
      body->addWidget(makeLabel(toQString(q.error), "warningSmall", queueBody_));
      continue;
    }
    if (q.items.empty()) {
      body->addWidget(makeLabel("ジョブはありません", "muted", queueBody_, false));
      continue;
    }
    for (const QueueItem& item : q.items) {
      auto* line = new QHBoxLayout();
      // The three-argument arg() replaces all places in one pass, so a "%1" inside a prompt id
      // would stay as it is.
      auto* label = makeLabel(QString("%1  %2%3")
                                  .arg(item.running ? "実行中" : "待機中", shortId(item.promptId),
                                       item.ours ? "（このアプリ）" : "（他のクライアント）"),
                              "monoSmall", queueBody_, false);
      label->setToolTip(toQString(item.promptId));
      line->addWidget(label, 1);
      auto* cancel = smallButton("中止", queueBody_);
      cancel->setAccessibleName(toQString("中止 " + item.promptId));
      // Another client's running job is theirs to stop.
      cancel->setEnabled(!item.running || item.ours);
      // The item is captured by value, because `q.items` belongs to the controller and may be
      // replaced before the click.
      connect(cancel, &QPushButton::clicked, this, [this, qi, item] { servers_->cancel(qi, item); });
      line->addWidget(cancel);
      body->addLayout(line);
    }
  }
  queueLayout_->addWidget(queueBody_);
}

}  // namespace varnook::frontend
