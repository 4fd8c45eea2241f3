#include "frontend/ui/common/scroll_wheel_widget.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QWheelEvent>

namespace varnook::frontend {

namespace {

// A field that changes its value with the wheel.
bool takesWheelForValue(const QObject* object) {
  return qobject_cast<const QAbstractSpinBox*>(object) || qobject_cast<const QComboBox*>(object) ||
         qobject_cast<const QAbstractSlider*>(object);
}

// The wheel must not give them the focus either.
void keepWheelFromFocusing(QWidget* field) {
  if (field->focusPolicy() == Qt::WheelFocus) field->setFocusPolicy(Qt::StrongFocus);
}

bool isValueField(const QObject* object) {
  // Scroll bars are sliders too, and the wheel is theirs.
  return takesWheelForValue(object) && !object->inherits("QScrollBar");
}

bool hasFocusWithin(const QWidget* field) {
  if (field->hasFocus()) return true;
  const QWidget* focused = QApplication::focusWidget();
  return focused && field->isAncestorOf(focused);
}

}  // namespace

bool ScrollWheelFilter::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Polish && type != QEvent::Wheel) return false;
  if (!isValueField(watched)) return false;
  auto* field = static_cast<QWidget*>(watched);
  if (type == QEvent::Polish) {
    keepWheelFromFocusing(field);
    return false;
  }
  if (hasFocusWithin(field)) return false;
  // Kept from the field but left unaccepted: the application hands it on to
  // the field's parents, up to the scroll area, as it does with any wheel
  // event a widget ignores.
  event->ignore();
  return true;
}

void installScrollWheelRule(QApplication& app) {
  const QString name = QStringLiteral("scrollWheelFilter");
  if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
  auto* filter = new ScrollWheelFilter(&app);
  filter->setObjectName(name);
  app.installEventFilter(filter);
  // Fields polished before now.
  for (QWidget* widget : QApplication::allWidgets()) {
    if (isValueField(widget)) keepWheelFromFocusing(widget);
  }
}

}  // namespace varnook::frontend
