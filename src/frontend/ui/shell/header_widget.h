#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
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
  // The image library's button; shown once the window has a library.
  QPushButton* libraryButton() const { return library_; }
  // The model browser's button; shown once the window has a model browser.
  QPushButton* modelsButton() const { return models_; }

 signals:
  void menuClicked();
  void libraryClicked();
  void modelsClicked();

 private:
  QToolButton* menu_;
  QPushButton* library_;
  QPushButton* models_;
  QLabel* status_;
};

}  // namespace varnook::frontend
