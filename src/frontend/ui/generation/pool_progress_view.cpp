/*
 * Shows a run on several servers as one overall line and a row per server. The constructor makes
 * only the overall label and an empty column; render adds or drops rows at the end until their
 * number matches the servers, then writes each server into the row at its index. Rows are reused,
 * so a progress update changes texts and values without rebuilding widgets.
 */
#include "frontend/ui/generation/pool_progress_view.h"

#include <QGridLayout>
#include <cmath>

#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

PoolProgressView::PoolProgressView(QWidget* parent) : QFrame(parent) {
  setObjectName("poolProgress");
  setAccessibleName("サーバー別の進行");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 0);
  layout->setSpacing(4);
  overall_ = makeLabel({}, "small", this, false);
  overall_->setAccessibleName("全体の進行");
  layout->addWidget(overall_);
  lines_ = new QVBoxLayout();
  lines_->setSpacing(3);
  layout->addLayout(lines_);
}

void PoolProgressView::render(const PoolRunProgress& progress) {
  setLabelText(overall_, "Servers · " + poolOverallText(progress));
  while (shown_.size() > progress.servers.size()) {
    Line& l = shown_.back();
    l.name->deleteLater();
    l.state->deleteLater();
    l.bar->deleteLater();
    shown_.pop_back();
  }
  while (shown_.size() < progress.servers.size()) {
    auto* row = new QGridLayout();
    row->setHorizontalSpacing(8);
    Line l{makeClippedLabel({}, "detailValue", this, false), makeLabel({}, "monoSmall", this, false),
           new QProgressBar(this)};
    l.state->setAccessibleName(QString("serverProgress%1").arg(shown_.size()));
    l.bar->setTextVisible(false);
    l.bar->setFixedHeight(5);
    l.bar->setRange(0, 1000);
    row->addWidget(l.name, 0, 0);
    row->addWidget(l.state, 0, 1, Qt::AlignRight);
    row->addWidget(l.bar, 1, 0, 1, 2);
    row->setColumnStretch(0, 1);
    lines_->addLayout(row);
    shown_.push_back(l);
  }
  for (std::size_t i = 0; i < progress.servers.size(); ++i) {
    const PoolServerLine& s = progress.servers[i];
    setLabelText(shown_[i].name, s.serverName);
    shown_[i].name->setToolTip(text::toQString(s.serverUrl));
    setLabelText(shown_[i].state, poolServerStateText(s));
    // The bar's range is 0 to 1000, so a fraction of 0.375 becomes 375, and 1.2 is clamped to
    // 1000. A server with no item reads 0, whatever its fraction says, and its bar is disabled.
    shown_[i].bar->setValue(s.item ? static_cast<int>(std::lround(std::clamp(s.fraction, 0.0, 1.0) * 1000)) : 0);
    shown_[i].bar->setEnabled(s.item.has_value());
  }
}

}  // namespace varnook::frontend
