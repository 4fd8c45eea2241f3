#pragma once

#include <QFrame>
#include <QVBoxLayout>
#include <vector>

#include "frontend/common/notices.h"

namespace varnook::frontend {

// The notices in the window's lower right corner, oldest on top, at most
// 360 px wide. Each is announced to assistive technology as an alert.
class ToastStackWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToastStackWidget(QWidget* parent);
  void render(const std::vector<ToastMessage>& toasts);
  // Keeps the stack in the parent's lower right corner.
  void reposition();
  QStringList shownMessages() const;

 private:
  QVBoxLayout* layout_;
};

}  // namespace varnook::frontend
