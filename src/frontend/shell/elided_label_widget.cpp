/*
 * Shows a single line of text shortened to the label's width, with the full text as tooltip. full_
 * keeps the original, so each resize shortens from that and not from an already cut string.
 */
#include "frontend/shell/elided_label_widget.h"

#include <QResizeEvent>

namespace varnook::frontend {

ElidedLabel::ElidedLabel(const char* objectName, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), mode_(mode) {
  setObjectName(objectName);
  setWordWrap(false);
  // Ignored lets a layout shrink the label below its text's width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setMinimumWidth(0);
}

void ElidedLabel::setFullText(const QString& text) {
  if (text == full_ && !text.isEmpty()) return;
  full_ = text;
  setToolTip(text);
  elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  const int room = contentsRect().width();
  // Without any width yet, the full text is set until a resize brings room.
  const QString shown = room > 0 ? fontMetrics().elidedText(full_, mode_, room) : full_;
  if (text() != shown) setText(shown);
}

}  // namespace varnook::frontend
