#include "frontend/ui/common/elided_label_widget.h"

#include <algorithm>

#include <QResizeEvent>

namespace varnook::frontend {

ElidedLabel::ElidedLabel(const char* objectName, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), mode_(mode) {
  setObjectName(objectName);
  setWordWrap(false);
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
  QString shown = full_;
  if (room > 0) {
    // elidedText measures in fractions of a pixel; the whole-pixel width
    // drawn can round one pixel over (with hinted fonts on X11): cut again
    // a little shorter until it fits.
    const QFontMetrics metrics = fontMetrics();
    int target = room;
    shown = metrics.elidedText(full_, mode_, target);
    while (metrics.horizontalAdvance(shown) > room && target > 0) {
      target -= std::max(1, metrics.horizontalAdvance(shown) - room);
      shown = metrics.elidedText(full_, mode_, target);
    }
  }
  if (text() != shown) setText(shown);
}

}  // namespace varnook::frontend
