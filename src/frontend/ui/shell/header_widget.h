#pragma once

#include <QFrame>
#include <QLabel>
#include <QToolButton>

namespace varnook::frontend {

// The main area's header: the menu button, the product title and the
// compact connection status.
class HeaderWidget : public QFrame {
  Q_OBJECT

 public:
  explicit HeaderWidget(QWidget* parent = nullptr);
  void render(const QString& statusText, const QString& statusKey, const QString& message);

  QToolButton* menuButton() const { return menu_; }
  QLabel* statusLabel() const { return status_; }

 signals:
  void menuClicked();

 private:
  QToolButton* menu_;
  QLabel* status_;
};

}  // namespace varnook::frontend
