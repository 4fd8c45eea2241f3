/*
 * Spreads three content columns over one, two or three scroll areas side by side. The contents,
 * scroll areas and frames are created once; setColumnCount() only moves contents and footers
 * between them. target_ records which frame each column currently belongs to, and placeFooter()
 * follows it.
 */
#include "frontend/ui/shell/workspace_view.h"

#include <QHBoxLayout>

namespace varnook::frontend {

WorkspaceView::WorkspaceView(QWidget* parent) : QWidget(parent) {
  setObjectName("workspace");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 16);
  row->setSpacing(16);
  const char* names[] = {"imageColumn", "promptColumn", "settingsColumn"};
  for (int i = 0; i < 3; ++i) {
    contents_[i] = new QWidget(this);
    contents_[i]->setObjectName(names[i]);
    contentLayouts_[i] = new QVBoxLayout(contents_[i]);
    contentLayouts_[i]->setContentsMargins(0, 0, 0, 0);
    contentLayouts_[i]->setSpacing(16);

    frames_[i] = new QWidget(this);
    frameLayouts_[i] = new QVBoxLayout(frames_[i]);
    frameLayouts_[i]->setContentsMargins(0, 0, 0, 0);
    frameLayouts_[i]->setSpacing(10);
    scrolls_[i] = new QScrollArea(frames_[i]);
    scrolls_[i]->setObjectName("columnScroll");
    scrolls_[i]->setWidgetResizable(true);
    scrolls_[i]->setFrameShape(QFrame::NoFrame);
    scrolls_[i]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below takes ownership.
    holders_[i] = new QWidget();
    holders_[i]->setObjectName("columnHolder");
    holderLayouts_[i] = new QVBoxLayout(holders_[i]);
    holderLayouts_[i]->setContentsMargins(0, 0, 4, 0);
    holderLayouts_[i]->setSpacing(16);
    scrolls_[i]->setWidget(holders_[i]);
    frameLayouts_[i]->addWidget(scrolls_[i], 1);
    row->addWidget(frames_[i]);
  }
  // The contents are in no layout until setColumnCount() places them.
  setColumnCount(3);
}

// Out-of-range counts are clamped, so 0 acts as 1 and 5 as 3. An unchanged count returns early and
// leaves the layout alone.
void WorkspaceView::setColumnCount(int count) {
  count = std::clamp(count, 1, 3);
  if (count == columnCount_) return;
  columnCount_ = count;
  // Which scroll area each column's content goes to.
  const std::array<int, 3> target = count == 3 ? std::array<int, 3>{0, 1, 2}
                                    : count == 2 ? std::array<int, 3>{0, 1, 1}
                                                 : std::array<int, 3>{0, 0, 0};
  // Empties all holders before refilling any. Deleting an item leaves its widget alive, and also
  // drops the old trailing stretch, which would otherwise pile up with each change.
  for (int i = 0; i < 3; ++i) {
    while (QLayoutItem* item = holderLayouts_[i]->takeAt(0)) delete item;
  }
  // Must be set before the loop below, as placeFooter() reads it.
  target_ = target;
  for (int i = 0; i < 3; ++i) {
    if (footers_[i]) placeFooter(i);
    contents_[i]->setParent(holders_[target[i]]);
    holderLayouts_[target[i]]->addWidget(contents_[i]);
    // setParent() hides a widget, so it has to be shown again.
    contents_[i]->show();
  }
  auto* row = static_cast<QHBoxLayout*>(layout());
  for (int i = 0; i < 3; ++i) {
    holderLayouts_[i]->addStretch(1);
    // Frames fill from the left. Their widths share out as 3:4:3 for three and 4:5 for two; a
    // hidden frame gets no stretch.
    const bool used = i < count;
    frames_[i]->setVisible(used);
    // The middle column is the widest.
    row->setStretch(i, !used ? 0 : (count == 3 ? (i == 1 ? 4 : 3) : (count == 2 ? (i == 0 ? 4 : 5) : 1)));
  }
}

// The footer sits in the frame below the scroll area, so it stays in view while the column
// scrolls. It must not be null, since placeFooter() uses it unchecked.
void WorkspaceView::setColumnFooter(Column c, QWidget* footer) {
  footers_[c] = footer;
  placeFooter(c);
}

// Does nothing if the footer is already in the right frame. With two columns, the footers of
// columns 1 and 2 share frame 1.
void WorkspaceView::placeFooter(int c) {
  QWidget* footer = footers_[c];
  QVBoxLayout* into = frameLayouts_[target_[c]];
  if (footer->parentWidget() == frames_[target_[c]] && into->indexOf(footer) >= 0) return;
  footer->setParent(frames_[target_[c]]);
  into->addWidget(footer);
  footer->show();
}

QList<QScrollArea*> WorkspaceView::visibleScrollAreas() const {
  QList<QScrollArea*> list;
  for (int i = 0; i < columnCount_; ++i) list << scrolls_[i];
  return list;
}

}  // namespace varnook::frontend
