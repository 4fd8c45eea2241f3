#pragma once

#include <QMainWindow>
#include <QSize>

namespace varnook::frontend {

inline const QSize kMainWindowInitialSize{1440, 920};
inline const QSize kMainWindowMinimumSize{1180, 760};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

// Loads the compiled-in style sheet and icon onto the application.
void applyApplicationTheme();

}  // namespace varnook::frontend
