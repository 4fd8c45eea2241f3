/*
 * Shows a list of messages as a column of labels pinned to the parent's lower right corner. Each
 * render() throws the old labels away, builds new ones and repositions the stack. The widget
 * doesn't watch its parent, so a parent resize needs a reposition() call.
 */
#include "frontend/ui/shell/toast_stack_widget.h"

#include <QAccessible>
#include <QLabel>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

ToastStackWidget::ToastStackWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("toastStack");
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
  setFixedWidth(340);
  hide();
}

void ToastStackWidget::render(const std::vector<ToastMessage>& toasts) {
  // takeAt() hands over the layout item but not its widget, so both are deleted here.
  while (QLayoutItem* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const ToastMessage& t : toasts) {
    auto* label = new QLabel(text::toQString(t.message), this);
    label->setObjectName("toast");
    label->setProperty("tone", toastToneName(t.tone));
    label->setWordWrap(true);
    label->setAccessibleName(text::toQString(t.message));
    label->setAccessibleDescription(toastToneName(t.tone));
    layout_->addWidget(label);
    QAccessibleEvent event(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
  }
  setVisible(!toasts.empty());
  reposition();
  // Lifts the stack above its siblings, which could otherwise cover it.
  raise();
}

// A layout without wrapping content reports no height for a width, hence the fallback to the size
// hint. In a 1280 by 800 parent, a stack 60 high lands at 920, 720.
void ToastStackWidget::reposition() {
  if (!parentWidget()) return;
  const QSize size(width(), layout_->heightForWidth(width()) > 0 ? layout_->heightForWidth(width())
                                                                   : layout_->sizeHint().height());
  resize(size);
  move(parentWidget()->width() - size.width() - 20, parentWidget()->height() - size.height() - 20);
}

QStringList ToastStackWidget::shownMessages() const {
  QStringList list;
  for (int i = 0; i < layout_->count(); ++i) {
    if (auto* label = qobject_cast<QLabel*>(layout_->itemAt(i)->widget())) list << label->text();
  }
  return list;
}

}  // namespace varnook::frontend
