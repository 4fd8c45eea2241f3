#pragma once

// Small helpers every panel uses to make and update its texts.

#include <QLabel>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <string>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

// A label with a style-sheet name, word-wrapped unless told otherwise.
inline QLabel* makeLabel(const QString& text, const char* objectName, QWidget* parent, bool wrap = true) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(objectName);
  l->setWordWrap(wrap);
  return l;
}

// A label for paths, node names and ids, which have no break points: it is
// cut at the column's edge instead of widening the column.
inline QLabel* makeClippedLabel(const QString& text, const char* objectName, QWidget* parent, bool wrap = true) {
  QLabel* l = makeLabel(text, objectName, parent, wrap);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  l->setMinimumWidth(0);
  return l;
}

// Sets the text only when it changed, so an unchanged render relays nothing out.
inline void setLabelText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}
inline void setLabelText(QLabel* label, const std::string& text) { setLabelText(label, text::toQString(text)); }
inline void setLabelText(QLabel* label, const char* text) { setLabelText(label, QString::fromUtf8(text)); }

// Sets a dynamic property the style sheet selects on, and re-applies the
// style sheet when it changed.
inline void setStyleProperty(QWidget* w, const char* name, const QString& value) {
  if (w->property(name).toString() == value) return;
  w->setProperty(name, value);
  w->style()->unpolish(w);
  w->style()->polish(w);
}

}  // namespace varnook::frontend
